/*
 * Turns the command-line words into Options: "hidden" starts the window in the tray, "--port"
 * takes the next word as the service port, any other word beginning with "-" is an error, and
 * other plain words are ignored.
 */
#include "manager/app/options.h"

#include <charconv>

namespace ketravo {

std::optional<Options> ParseArguments(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "hidden") {
      options.hidden = true;
    } else if (argument == "--port") {
      int port = -1;
      // The ++i consumes the number so it is not read as an argument of its own; when "--port" is
      // the last word the value stays empty and is refused below.
      const std::string value = i + 1 < arguments.size() ? arguments[++i] : std::string();
      auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), port);
      // from_chars must use the whole word: "80x" stops before "x" and is refused, "-1" and
      // "70000" fall outside the range, and "0" is accepted.
      if (value.empty() || failure != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        error = "--port needs a port number from 0 to 65535";
        return std::nullopt;
      }
      options.servicePort = port;
    } else if (argument.starts_with("-")) {
      error = "unknown option " + argument;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace ketravo
