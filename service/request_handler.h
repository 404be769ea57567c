#pragma once
// The request handler: one request message in, one call of the signing library, one reply out.
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The server's callback. Event 2 carries one request message; the reply goes back through the
// CSocketTcpS in `user`. Other events need nothing. Returns 0.
int OnSocketEvent(int event, int error, const char* data, int length, void* user);

// The reply (CP936) to one request message (UTF-8) of `origin` (none: a local program): the row
// of its FuncCode reads its parameters and calls its export with the origin's library state
// (rows/origin_state.h); a message that cannot be read, a code without a row or a parameter of the
// wrong type gets "Not Found".
std::string HandleRequest(std::string_view message, const std::optional<std::string>& origin = std::nullopt);

}  // namespace service
