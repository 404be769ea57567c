#pragma once
// Downloads over HTTP and HTTPS (libcurl): redirects followed up to a limit and only to http or
// https, certificates verified, the system's proxy settings (http_proxy, https_proxy, no_proxy)
// honoured, time and size limited, and abortable from another thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct DownloadLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds total = std::chrono::seconds(120);
  // The transfer ends when less than a byte a second arrives for this long.
  std::chrono::seconds stall = std::chrono::seconds(30);
  size_t maxBytes = 1024 * 1024;
  long maxRedirects = 5;
  // PEM file of the certificates to trust; empty: the system's.
  std::string caFile;
};

enum class DownloadStatus {
  Ok,
  BadAddress,  // empty, malformed, or a scheme other than http and https (redirects included)
  Network,     // no connection, a TLS failure, too many redirects
  HttpError,   // a final status other than 2xx
  Timeout,
  TooLarge,
  WriteFailed,  // the sink refused a piece
  Aborted,
};

struct DownloadResult {
  DownloadStatus status = DownloadStatus::Network;
  long httpStatus = 0;  // the final response's status, when one came
  std::string detail;   // libcurl's words, for a log or a test
  bool ok() const { return status == DownloadStatus::Ok; }
};

class Download {
 public:
  explicit Download(DownloadLimits limits = {});
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Fetches `url` (CP936; sent as UTF-8), handing the body to `sink` piece by piece; a sink that
  // returns false ends the transfer. Blocks until the end. One Fetch at a time per object.
  DownloadResult Fetch(std::string_view url, const std::function<bool(std::string_view piece)>& sink);

  // From any thread: the running Fetch, and every later one, ends at once as Aborted.
  void Abort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
