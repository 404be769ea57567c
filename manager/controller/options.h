#pragma once
// The program's command line: "hidden" (the word the autostart entry adds) starts it in the tray;
// "--port N" moves the local signing service off 26748 (0: any free port).
#include <optional>
#include <string>
#include <vector>

namespace ketravo {

struct Options {
  bool hidden = false;
  int servicePort = 26748;
};

// The arguments after the program's name. "hidden" counts only as a whole argument, exactly so
// written. Other words are passed over, as the system always did; an unknown option or a bad port
// gives nothing and `error` says why.
std::optional<Options> ParseArguments(const std::vector<std::string>& arguments, std::string& error);

}  // namespace ketravo
