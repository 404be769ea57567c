/*
 * Opens `count` raw connections to `port` on a background thread, sends `upgrade` once on each,
 * then polls them all in rounds of up to 100 ms. A connection that polls readable, hung up or in
 * error and then yields no bytes is replaced by a new one that sends `upgrade` again, adding one
 * to `reconnects_`. The destructor stops and joins the thread, and `reconnects()` may be read from
 * another thread while it runs.
 */
#pragma once
// Clients that upgrade, say nothing, and reconnect as soon as the server closes them: what a
// program that keeps reopening idle connections does to the service's slots.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/raw_client.h"

namespace servicetest {

class IdleClients {
 public:
  IdleClients(int port, int count, std::string upgrade) {
    thread_ = std::thread([this, port, count, upgrade] {
      std::vector<std::unique_ptr<RawClient>> clients;
      for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->Send(upgrade);
      }
      std::vector<pollfd> fds;
      // `stop_` is checked only between rounds, so the destructor can wait up to one poll timeout
      // plus any reconnects in progress.
      while (!stop_) {
        fds.clear();
        for (auto& c : clients) fds.push_back({c->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 100);
        for (size_t i = 0; i < clients.size(); ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char buffer[4096];
          // Received bytes are discarded and the connection kept; zero (the server closed) or a
          // failed read replaces it.
          if (::recv(clients[i]->fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
          clients[i] = std::make_unique<RawClient>(port);
          clients[i]->Send(upgrade);
          ++reconnects_;
        }
      }
    });
  }
  ~IdleClients() {
    stop_ = true;
    thread_.join();
  }
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;

  long reconnects() const { return reconnects_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

}  // namespace servicetest
