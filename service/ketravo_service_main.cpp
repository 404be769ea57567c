// ketravo-service: the local signing service on its own, until Ketravo's main window runs it.
// Serves 127.0.0.1 (port 26748, or --port N) until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/command_line.h"
#include "platform/ui/ui_bridge.h"
#include "service/socket_server.h"
#include "service/ui/origin_prompt.h"

int main(int argc, char** argv) {
  int port = service::CSocketTcpS::kServicePort;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      std::optional<int> given = platform::ParsePortArgument(argv[++i]);
      if (!given) {
        std::fprintf(stderr, "ketravo-service: %s\nusage: %s [--port N]\n", platform::kPortArgumentError, argv[0]);
        return 2;
      }
      port = *given;
    } else {
      std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
      return 2;
    }
  }
  // The signals are taken by sigwait below; no other thread sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  service::InstallOriginPrompt();
  service::CSocketTcpS server;
  server.SetCancelHook(platform::ui::CancelAllDialogs);
  if (!server.StartServer("127.0.0.1", port)) {
    std::fprintf(stderr, "加密服务器创建失败: 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("ketravo-service: 127.0.0.1:%d\n", server.Port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  return 0;
}
