#include "service/request_handler.h"

#include <optional>

#include "service/rows/origin_state.h"
#include "service/request.h"
#include "service/rows/row.h"
#include "service/socket_server.h"

namespace service {
namespace {

std::string RcText(int rc) { return rc == 0 ? "0" : "-1"; }

// Reads the row's parameters in order; any that cannot be read throws.
Args ReadArgs(const Request& request, std::string_view params) {
  Args args;
  for (size_t n = 0; n < params.size(); ++n) {
    int i = static_cast<int>(n);
    switch (params[n]) {
      case 'i': args.ints[n] = request.Int(i); break;
      case 's': args.texts[n] = request.Text(i); break;
      case 'p': args.texts[n] = request.Text(i, true); break;
      case 'c': args.texts[n] = request.CString(i); break;
      case 'f': args.texts[n] = request.CString(i, true); break;
    }
  }
  return args;
}

// A path with a control character in it is no path: the page sent a Windows path with bare
// backslashes that happen to form JSON escapes ("C:\temp\new.txt").
bool PathsHoldControlCharacters(const Args& args, std::string_view params) {
  for (size_t n = 0; n < params.size(); ++n) {
    if (params[n] != 'p' && params[n] != 'f') continue;
    for (unsigned char c : args.texts[n])
      if (c < 0x20) return true;
  }
  return false;
}

}  // namespace

std::string HandleRequest(std::string_view message, const std::optional<std::string>& origin) {
  try {
    std::optional<Request> request = Request::Parse(message);
    if (!request) return std::string(kNotFound);
    const Row* row = FindRow(request->FuncCode());
    if (!row) return std::string(kNotFound);
    Args args = ReadArgs(*request, row->params);
    if (!request->legacy() && PathsHoldControlCharacters(args, row->params)) {
      std::optional<Request> legacy = Request::ParseLegacy(message);
      try {
        if (legacy) args = ReadArgs(*legacy, row->params);
      } catch (const std::exception&) {
        // keep what the JSON said
      }
    }
    std::string out;
    int rc = CallAsOrigin(StateOf(origin), *row, args, out);
    switch (row->reply) {
      case ReplyKind::Rc: return RcText(rc);
      case ReplyKind::Text: return out;
      case ReplyKind::Decimal: return std::to_string(rc);
      case ReplyKind::Empty: return std::string();
      case ReplyKind::TextOrRc: return out.empty() ? RcText(rc) : out;
    }
  } catch (const std::exception&) {
    // A JSON member of the wrong type, a root that is not an object, a text holding a NUL.
  }
  return std::string(kNotFound);
}

int OnSocketEvent(int event, int /*error*/, const char* data, int length, void* user) {
  if (event != kEventData || !user) return 0;
  auto* server = static_cast<CSocketTcpS*>(user);
  std::string reply =
      HandleRequest(std::string_view(data, length > 0 ? static_cast<size_t>(length) : 0), server->ServingOrigin());
  server->SendText(reply.data(), static_cast<int>(reply.size()));
  return 0;
}

}  // namespace service
