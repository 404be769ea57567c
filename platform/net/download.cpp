/*
 * Fetches one address per call through a multi handle kept by the object: Fetch makes an easy
 * handle, sets its limits, adds it and loops between curl_multi_perform and curl_multi_poll until
 * libcurl reports the transfer done or the shared aborted flag is seen. Abort sets that flag and
 * wakes the poll, so it works from another thread. OnBody receives each body piece through a
 * Transfer, checks status and size before handing it to the sink, and leaves flags that Fetch uses
 * to name the cause of a write error.
 */
#include "platform/net/download.h"

#include <curl/curl.h>
#include <time.h>

#include <cstdio>
#include <mutex>

#include "platform/text.h"

namespace platform {
namespace {

// call_once runs curl_global_init a single time even when several Downloads are built at once on
// different threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Milliseconds since the machine started, as a 32-bit count that wraps.
uint32_t TickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // The millisecond product is cut to 32 bits: 5,000,000 seconds of uptime gives 5,000,000,000 ms,
  // which becomes 705,032,704.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// Lives on Fetch's stack for one transfer; OnBody reaches it through CURLOPT_WRITEDATA.
struct Transfer {
  CURL* easy = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  size_t received = 0;
  size_t maxBytes = 0;
  bool tooLarge = false;
  bool badStatus = false;
  bool refused = false;
};

// Returning anything but n makes libcurl end the transfer with CURLE_WRITE_ERROR, and the flag set
// first tells Fetch which cause it was.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!IsSuccess(status)) {
    t->badStatus = true;
    return 0;
  }
  // Written as a subtraction so that received + n cannot overflow; received stays at most
  // maxBytes. With 1,048,576 allowed and 1,048,000 received, a 1,000-byte piece exceeds the 576
  // left.
  if (n > t->maxBytes - t->received) {
    t->tooLarge = true;
    return 0;
  }
  t->received += n;
  if (!(*t->sink)(std::string_view(data, n))) {
    t->refused = true;
    return 0;
  }
  return n;
}

// The header list must outlive the easy handle; it is declared after the handle's cleanup point in
// Fetch, so it is freed only when Fetch returns.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void Add(const char* line) { list = curl_slist_append(list, line); }
};

}  // namespace

struct Download::Impl {
  DownloadLimits limits;
  CURLM* multi = nullptr;
  std::atomic<bool> aborted = false;
};

Download::Download(DownloadLimits limits) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->limits = std::move(limits);
  impl_->multi = curl_multi_init();
}

Download::~Download() {
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

void Download::Abort() {
  impl_->aborted = true;
  // Wakes a curl_multi_poll that is waiting, so the loop sees the flag at once instead of after
  // its 1000 ms wait.
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

DownloadResult Download::Fetch(std::string_view url, const std::function<bool(std::string_view)>& sink) {
  DownloadResult result;
  // The flag is never cleared, so once Abort is called every later Fetch returns here.
  if (impl_->aborted) {
    result.status = DownloadStatus::Aborted;
    return result;
  }
  std::string address = GbkToUtf8(url);
  std::string lower = AsciiLower(address.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    result.status = DownloadStatus::BadAddress;
    result.detail = "only http and https addresses are fetched";
    return result;
  }
  CURL* easy = curl_easy_init();
  if (!impl_->multi || !easy) {
    if (easy) curl_easy_cleanup(easy);
    result.detail = "libcurl could not be started";
    return result;
  }
  const DownloadLimits& limits = impl_->limits;
  Transfer transfer{easy, &sink, 0, limits.maxBytes};
  char errors[CURL_ERROR_SIZE] = {};
  char agent[32];
  std::snprintf(agent, sizeof agent, "Agent%u", TickCount());
  SList headers;
  headers.Add("Accept: */*");
  headers.Add("Pragma: no-cache");
  headers.Add("Cache-Control: no-cache");

  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, limits.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  // Refuses a body early when its announced length is too large; OnBody enforces the same limit
  // when no length is announced.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  // Makes a status of 400 or more end the transfer as CURLE_HTTP_RETURNED_ERROR.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);

  CURLcode code = CURLE_OK;
  bool aborted = false;
  if (curl_multi_add_handle(impl_->multi, easy) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
  } else {
    int running = 1;
    while (true) {
      if (curl_multi_perform(impl_->multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(impl_->multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
        }
        break;
      }
      if (impl_->aborted) {
        aborted = true;
        break;
      }
      curl_multi_poll(impl_->multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(impl_->multi, easy);
  }
  // Read before cleanup; it stays 0 when no response arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  curl_easy_cleanup(easy);

  result.detail = errors[0] ? errors : curl_easy_strerror(code);
  if (aborted) {
    result.status = DownloadStatus::Aborted;
    result.detail = "aborted";
    return result;
  }
  switch (code) {
    // A transfer can succeed at libcurl's level with a non-2xx status, such as a 3xx response that
    // carries no Location header; that case is reported as HttpError.
    case CURLE_OK: result.status = IsSuccess(result.httpStatus) ? DownloadStatus::Ok : DownloadStatus::HttpError; break;
    case CURLE_HTTP_RETURNED_ERROR: result.status = DownloadStatus::HttpError; break;
    case CURLE_OPERATION_TIMEDOUT: result.status = DownloadStatus::Timeout; break;
    case CURLE_FILESIZE_EXCEEDED: result.status = DownloadStatus::TooLarge; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: result.status = DownloadStatus::BadAddress; break;
    case CURLE_WRITE_ERROR:
      result.status = transfer.tooLarge    ? DownloadStatus::TooLarge
                      : transfer.badStatus ? DownloadStatus::HttpError
                                           : DownloadStatus::WriteFailed;
      break;
    default: result.status = DownloadStatus::Network; break;
  }
  return result;
}

}  // namespace platform
