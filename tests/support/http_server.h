#pragma once
// The local HTTP(S) server of the download tests (tests/support/http_server.py), on 127.0.0.1 at a
// port of the system's choice, serving the files of a folder; see the script for its paths.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class HttpServer {
 public:
  // Serves `root`; over TLS with `certFile` and `keyFile` when given. Throws when it cannot start.
  explicit HttpServer(const std::filesystem::path& root, const std::filesystem::path& certFile = {},
                      const std::filesystem::path& keyFile = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/PATH" (https with TLS); `path` without its leading "/".
  std::string Url(const std::string& path) const;
  // The paths of the requests read so far, in order.
  std::vector<std::string> Requests() const;

 private:
  std::filesystem::path log_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
