#include "service/request_handler.h"

#include <optional>

#include "platform/ui/ui_bridge.h"
#include "service/request.h"
#include "service/rows/origin_state.h"
#include "service/rows/row.h"
#include "service/socket_server.h"
#include "signing/frame/errors.h"

namespace service {
namespace {

std::string RcText(int rc) { return rc == 0 ? "0" : "-1"; }

std::string Reply(const Row& row, int rc, std::string out) {
  switch (row.reply) {
    case ReplyKind::Rc: return RcText(rc);
    case ReplyKind::Text: return out;
    case ReplyKind::Decimal: return std::to_string(rc);
    case ReplyKind::Empty: return std::string();
    case ReplyKind::TextOrRc: return out.empty() ? RcText(rc) : out;
  }
  return std::string(kNotFound);
}

// A request refused before its export is called: the row's failure, and the reason as the
// origin's last error, for codes 7 and 8.
std::string Refuse(OriginState& state, const Row& row, int32_t code) {
  state.lastErrorCode = code;
  sablin::ErrorMessage message = sablin::MessageForCode(code);
  if (message.kind == sablin::ErrorMessage::Kind::Text) state.lastErrorMessage = message.text;
  return Reply(row, -1, std::string());
}

// Reads the row's parameters in order; any that cannot be read throws. A text that CP936 cannot
// hold throws TextNotGbk once the others have been read: an unreadable request stays "Not Found".
Args ReadArgs(const Request& request, std::string_view params) {
  Args args;
  bool notGbk = false;
  for (size_t n = 0; n < params.size(); ++n) {
    int i = static_cast<int>(n);
    try {
      switch (params[n]) {
        case 'i': args.ints[n] = request.Int(i); break;
        case 's': args.texts[n] = request.Text(i); break;
        case 'p': args.texts[n] = request.Text(i, true); break;
        case 'c': args.texts[n] = request.CString(i); break;
        case 'f': args.texts[n] = request.CString(i, true); break;
      }
    } catch (const TextNotGbk&) {
      notGbk = true;
    }
  }
  if (notGbk) throw TextNotGbk();
  return args;
}

}  // namespace

std::string HandleRequest(std::string_view message, const std::optional<std::string>& origin) {
  try {
    std::optional<Request> request = Request::Parse(message);
    if (!request) return std::string(kNotFound);
    const Row* row = FindRow(request->FuncCode());
    if (!row) return std::string(kNotFound);
    Args args;
    try {
      args = ReadArgs(*request, row->params);
    } catch (const TextNotGbk&) {
      return Refuse(StateOf(origin), *row, sablin::err::kTextNotGbk);
    }
    std::string out;
    int rc = CallAsOrigin(StateOf(origin), *row, args, out);
    return Reply(*row, rc, std::move(out));
  } catch (const std::exception&) {
    // A JSON member of the wrong type, a root that is not an object, a text holding a NUL.
  }
  return std::string(kNotFound);
}

int OnSocketEvent(int event, int /*error*/, const char* data, int length, void* user) {
  if (event != kEventData || !user) return 0;
  auto* server = static_cast<CSocketTcpS*>(user);
  // The request's dialogs end when its page goes (OnRequestLeft); one that has gone is not served.
  platform::ui::DialogGroup dialogs(server->ServingJob());
  if (server->ServingLeft()) return 0;
  std::string reply =
      HandleRequest(std::string_view(data, length > 0 ? static_cast<size_t>(length) : 0), server->ServingOrigin());
  server->SendText(reply.data(), static_cast<int>(reply.size()));
  return 0;
}

void OnRequestLeft(uint64_t job) { platform::ui::CancelDialogGroup(job); }

}  // namespace service
