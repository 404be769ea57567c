/*
 * Runs tests/support/http_server.py under python3 as a child process, learns its port from the
 * first line the child prints, and kills the child when the object goes. Requests reads back the
 * .requests file in the served folder, whose path is passed to the script, one entry per line.
 */
#include "tests/support/http_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "tests/support/support.h"

extern char** environ;

namespace testsupport {

HttpServer::HttpServer(const std::filesystem::path& root, const std::filesystem::path& certFile,
                       const std::filesystem::path& keyFile)
    : log_(root / ".requests"), tls_(!certFile.empty()) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string script = std::string(KETRAVO_SOURCE_DIR) + "/tests/support/http_server.py";
  std::vector<std::string> args = {"/usr/bin/python3", script, root.string(), log_.string()};
  if (tls_) {
    args.push_back(certFile.string());
    args.push_back(keyFile.string());
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int spawned = ::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("/usr/bin/python3 cannot be started");
  }
  // The first line is the port; a server that does not give it within the deadline has failed.
  std::string line = ReadFirstLine(out[0]);
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  // A port of 0 or an unreadable line means the child printed nothing usable; it is killed and
  // reaped before the throw, because the destructor does not run for a constructor that throws.
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the test HTTP server did not start");
  }
}

HttpServer::~HttpServer() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string HttpServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> HttpServer::Requests() const {
  std::vector<std::string> paths;
  std::istringstream lines(ReadFile(log_));
  for (std::string line; std::getline(lines, line);) paths.push_back(line);
  return paths;
}

}  // namespace testsupport
