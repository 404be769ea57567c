/*
 * Parses a port argument from text that must be decimal digits only and name a port from 0 to
 * 65535.
 */
#include "platform/command_line.h"

#include <charconv>

namespace platform {

std::optional<int> ParsePortArgument(std::string_view text) {
  // The digit check comes first because from_chars accepts a leading "-": without it "-1" would
  // parse.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int port = -1;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
  // A digit run too long for int, such as "99999999999", fails here as out of range.
  if (failure != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return port;
}

}  // namespace platform
