// Fuzz target for the upgrade and frame parsing of a connection: the input is cut into reads at
// points the input itself chooses, a whole request is answered, and the connection must stay
// within its rules whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/frame_codec.h"
#include "service/ws_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using service::WsConnection;
  if (size < 1) return 0;
  size_t step = 1 + data[0] % 64;  // read size
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  WsConnection c([&](const service::HandshakeRequest& request) {
    if (request.key.size() != 24) std::abort();
    return data[0] & 0x80 ? 403 : 0;
  });
  size_t replies = 0;
  while (!input.empty()) {
    size_t n = std::min(step, input.size());
    c.Feed(input.substr(0, n));
    input.remove_prefix(n);
    if (c.phase() == WsConnection::Phase::Ready) {
      if (c.request().size() > service::kMaxMessageBytes || ++replies > 1) std::abort();
      c.Reply("ok");
    }
  }
  c.Abandon();
  if (c.phase() != WsConnection::Phase::Done) std::abort();
  return 0;
}
