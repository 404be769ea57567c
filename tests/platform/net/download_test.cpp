// Downloads against a local server (Python's http.server on 127.0.0.1, port chosen by the system).
#include "platform/net/download.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/http_server.h"
#include "tests/support/support.h"

using platform::Download;
using platform::DownloadLimits;
using platform::DownloadStatus;
using testsupport::HttpServer;

namespace {

// The body every successful fetch of desc.ini must return byte for byte. It ends in CRLF, so a
// transfer that changed line ends would fail the comparisons.
const std::string kDescription = "[EXE_FILE]\r\nVerNum=2.0.0.11\r\n";

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    // The served root is rebuilt for each test, because every fixture gets a fresh dir_.
    std::filesystem::create_directory(dir_ / "www");
    testsupport::WriteFile(dir_ / "www" / "desc.ini", kDescription);
  }

  struct Fetched {
    platform::DownloadResult result;
    std::string body;
  };

  // Builds the whole body by appending each piece the sink receives. Because the sink always
  // returns true, it never stops the transfer itself. The default DownloadLimits{} applies unless
  // a test passes its own.
  static Fetched Fetch(const std::string& url, DownloadLimits limits = {}) {
    Fetched fetched;
    Download download(std::move(limits));
    fetched.result = download.Fetch(url, [&](std::string_view piece) {
      fetched.body += piece;
      return true;
    });
    return fetched;
  }

  testsupport::TempDir dir_;
};

// A short total time for the cases that must time out; the rest keep the defaults.
DownloadLimits Quick() {
  DownloadLimits limits;
  limits.total = std::chrono::seconds(2);
  return limits;
}

}  // namespace

TEST_F(Downloads, WhatTheServerSends) {
  HttpServer server(dir_ / "www");
  struct Case {
    const char* what;
    std::string url;
    DownloadStatus status;
    long httpStatus;
    std::string body;
  } cases[] = {
      {"with Content-Length", server.Url("file/desc.ini"), DownloadStatus::Ok, 200, kDescription},
      {"chunked", server.Url("chunked/desc.ini"), DownloadStatus::Ok, 200, kDescription},
      {"redirected", server.Url("redirect/redirect/file/desc.ini"), DownloadStatus::Ok, 200, kDescription},
      {"empty, 204", server.Url("status/204/none"), DownloadStatus::Ok, 204, ""},
      {"a 404 page", server.Url("file/missing.ini"), DownloadStatus::HttpError, 404, ""},
      {"a 500 page that looks like a description", server.Url("status/500/desc.ini"), DownloadStatus::HttpError, 500,
       ""},
      {"a 304 answer", server.Url("status/304/desc.ini"), DownloadStatus::HttpError, 304, ""},
      {"redirects without end", server.Url("loop"), DownloadStatus::Network, 302, ""},
      {"redirected to a file", server.Url("redirect-to/file:///etc/passwd"), DownloadStatus::BadAddress, 302, ""},
      {"redirected to ftp", server.Url("redirect-to/ftp://127.0.0.1/x"), DownloadStatus::BadAddress, 302, ""},
  };
  // Each case goes through Fetch with a new Download object, so no state carries over from one
  // case to the next.
  for (const Case& c : cases) {
    Fetched fetched = Fetch(c.url);
    EXPECT_EQ(fetched.result.status, c.status) << c.what << ": " << fetched.result.detail;
    EXPECT_EQ(fetched.result.httpStatus, c.httpStatus) << c.what;
    EXPECT_EQ(fetched.body, c.body) << c.what;
  }
  // Every redirect of the loop was followed up to the limit, no further.
  auto requests = server.Requests();
  // The loop URL is requested once at the start and once more for each redirect followed. With
  // maxRedirects at N, the server sees exactly N+1 requests for "/loop", and the fetch ends as
  // Network with the last status, 302.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/loop"), DownloadLimits{}.maxRedirects + 1);
}

TEST_F(Downloads, AddressesOtherThanHttpAreNotFetched) {
  // The empty string, other schemes, a missing scheme, a malformed separator and a missing host
  // must all be refused as BadAddress. No server runs here, so an attempted connection would
  // surface as a different status.
  for (const char* url :
       {"", "ftp://127.0.0.1/desc.ini", "file:///etc/passwd", "127.0.0.1/desc.ini", "http//x", "http://"}) {
    Fetched fetched = Fetch(url);
    EXPECT_EQ(fetched.result.status, DownloadStatus::BadAddress) << url << ": " << fetched.result.detail;
  }
}

TEST_F(Downloads, EveryTransferEnds) {
  HttpServer server(dir_ / "www");
  // A server that accepts and never answers.
  EXPECT_EQ(Fetch(server.Url("hang"), Quick()).result.status, DownloadStatus::Timeout);
  // A body without end is cut at the size limit.
  DownloadLimits small;
  // The endless body must stop at this cap as TooLarge. The sink never receives more than maxBytes
  // in total.
  small.maxBytes = 100000;
  Fetched endless = Fetch(server.Url("endless"), small);
  EXPECT_EQ(endless.result.status, DownloadStatus::TooLarge);
  EXPECT_LE(endless.body.size(), small.maxBytes);
  // Nobody listens: a port that was free a moment ago.
  int port;
  {
    // The server is destroyed when this block ends, leaving a port that was just in use.
    // Connecting to it is expected to be refused and reported as Network.
    HttpServer gone(dir_ / "www");
    port = gone.port();
  }
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(port) + "/file/desc.ini").result.status,
            DownloadStatus::Network);
  // A sink that cannot take the data ends the transfer.
  Download download;
  // A sink that returns false must end the transfer as WriteFailed rather than Ok.
  EXPECT_EQ(download.Fetch(server.Url("file/desc.ini"), [](std::string_view) { return false; }).status,
            DownloadStatus::WriteFailed);
}

TEST_F(Downloads, AbortEndsARunningTransfer) {
  HttpServer server(dir_ / "www");
  Download download;  // the default limits: two minutes in all
  // The fetch runs on another thread so that Abort can be called from this one while the transfer
  // is blocked.
  auto fetch = std::async(std::launch::async,
                          [&] { return download.Fetch(server.Url("hang"), [](std::string_view) { return true; }); });
  // Waiting until the server has logged the request makes Abort land during the transfer, not
  // before it starts.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !server.Requests().empty(); }));
  download.Abort();
  // Thirty seconds is well under the default two-minute total, so a ready future shows that Abort
  // ended the fetch, not the timeout.
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(fetch.get().status, DownloadStatus::Aborted);
  // And every later fetch of the same object.
  EXPECT_EQ(download.Fetch(server.Url("file/desc.ini"), [](std::string_view) { return true; }).status,
            DownloadStatus::Aborted);
}

TEST_F(Downloads, ProxyFromTheEnvironment) {
  HttpServer proxy(dir_ / "www");
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  // The host's .invalid suffix never resolves in DNS, so Ok can only mean the request went through
  // the proxy.
  Fetched fetched = Fetch("http://update.ketravo.invalid/file/desc.ini");
  EXPECT_EQ(fetched.result.status, DownloadStatus::Ok) << fetched.result.detail;
  EXPECT_EQ(fetched.body, kDescription);
  // Through a proxy, the request target is the absolute URL rather than a bare path.
  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"http://update.ketravo.invalid/file/desc.ini"});
}

TEST_F(Downloads, CertificatesAreVerified) {
  auto made = testsupport::RunCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      testsupport::ShellQuote((dir_ / "key.pem").string()) + " -out " +
      testsupport::ShellQuote((dir_ / "cert.pem").string()) + " 2>/dev/null");
  ASSERT_EQ(made.exitCode, 0);
  HttpServer server(dir_ / "www", dir_ / "cert.pem", dir_ / "key.pem");
  // A certificate nobody vouches for fails ...
  Fetched untrusted = Fetch(server.Url("file/desc.ini"));
  // Failed verification is reported as Network, and no body bytes reach the sink.
  EXPECT_EQ(untrusted.result.status, DownloadStatus::Network) << untrusted.result.detail;
  EXPECT_TRUE(untrusted.body.empty());
  // ... and the same one passes once trusted.
  DownloadLimits trusting;
  trusting.caFile = (dir_ / "cert.pem").string();
  Fetched trusted = Fetch(server.Url("file/desc.ini"), trusting);
  EXPECT_EQ(trusted.result.status, DownloadStatus::Ok) << trusted.result.detail;
  EXPECT_EQ(trusted.body, kDescription);
}
