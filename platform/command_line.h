#pragma once
// What the programs' command lines share.
#include <optional>
#include <string_view>

namespace platform {

// A TCP port given on a command line: decimal digits only, 0 to 65535 (0: any free port); nothing
// for anything else ("abc", "-1", "70000", "").
std::optional<int> ParsePortArgument(std::string_view text);

// What a program says of a --port value that ParsePortArgument refuses.
inline constexpr const char* kPortArgumentError = "--port needs a port number from 0 to 65535";

}  // namespace platform
