/*
 * Reads the arguments once, setting hidden and the port and skipping other words. It stops at the
 * first unknown option that starts with a dash, or at a bad port.
 */
#include "manager/controller/options.h"

#include "platform/command_line.h"

namespace ketravo {

std::optional<Options> ParseArguments(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "hidden") {
      options.hidden = true;
    } else if (argument == "--port") {
      // The next argument is taken as the port value and skipped by the loop; a trailing --port
      // with nothing after it passes an empty string instead.
      std::optional<int> port = platform::ParsePortArgument(i + 1 < arguments.size() ? arguments[++i] : "");
      if (!port) {
        error = platform::kPortArgumentError;
        return std::nullopt;
      }
      options.servicePort = *port;
    } else if (argument.starts_with("-")) {
      error = "unknown option " + argument;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace ketravo
