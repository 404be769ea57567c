// ketravo-service: the local signing service on its own, until Ketravo's main window runs it.
// Serves 127.0.0.1 and [::1] (port 26748, or --port N) until SIGINT, SIGTERM or SIGHUP.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/command_line.h"
#include "platform/net/sockets.h"
#include "platform/process/stop_signals.h"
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
  if (!platform::CatchStopSignals()) {
    std::perror("ketravo-service: stop signals");
    return 1;
  }
  service::InstallOriginPrompt();
  service::CSocketTcpS server;
  server.SetCancelHook(platform::ui::CancelAllDialogs);
  if (!server.StartServer("127.0.0.1", port)) {
    std::string holder = platform::net::AnotherAccountListens(server.ListenFailure());
    std::fprintf(stderr, "加密服务器创建失败: %s\n", (holder.empty() ? server.ListenFailure() : holder).c_str());
    return 1;
  }
  std::printf("ketravo-service: 127.0.0.1:%d\n", server.Port());
  std::fflush(stdout);
  platform::WaitForStopSignal();
  server.Stop();
  // The dialogs' GUI thread ends here, before the static objects of Qt that it may still use.
  platform::ui::EndOwnGuiThread();
  return 0;
}
