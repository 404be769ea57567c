#pragma once
// Which peers the service serves. Every page in every browser on the machine can reach the
// service, so an upgrade request is served only when
// - its Host header names the service (127.0.0.1, [::1] or localhost, with or without the port):
//   this stops DNS rebinding, where a foreign site's name resolves to a loopback address;
// - it has no Origin header (a local program, which runs with the user's rights already), or its
//   Origin is one the user trusts. An origin not yet decided is put to the user (by the server,
//   without holding it: origin_questions.h); the answer, allow or deny, is kept per user and
//   applies from then on. With no way to ask, it is refused.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/handshake.h"

namespace service {

bool HostNamesService(std::string_view host, int port);

enum class OriginDecision { Undecided, Allow, Deny };

// The user's decisions, kept in the file "service_origins" in the per-user data directory
// (platform::DataDirectory), one line each: "allow <origin>" or "deny <origin>" (the verb in any
// case, blanks and tabs between, a "#" comment after, CRLF taken; the last line about an origin
// decides; blank lines, "#" comments and every other line are kept as they are). The path is
// ANSI, empty when there is no data directory. Decisions about origins on a loopback address
// (127.0.0.0/8, localhost, [::1]) hold for the run alone and never enter the file; so does an
// answer when the file cannot be read whole (it is then left as it is) or written: RememberOrigin
// then returns false and says why on standard error.
std::string OriginDecisionsPath();
OriginDecision LookupOrigin(std::string_view origin);
bool RememberOrigin(std::string_view origin, bool allow);
// A "service_origins" that another account can change is not obeyed, as ssh treats its files:
// when the file, or a folder from its own up to the data directory, belongs to neither this user
// nor root, or its group or others may write it, every origin in it is undecided (asked again),
// answers hold for the run and nothing is written to it. The user is told once per run, on
// standard error and through `notice` (a UTF-8 text; none: standard error alone).
void SetOriginsFileNotice(std::function<void(const std::string& text)> notice);
// Forgets the answers kept for the run and that the user was told, as a new run starts (for tests).
void ForgetAnswersOfTheRun();

enum class OriginAnswer {
  Allow,   // kept
  Deny,    // kept
  NotNow,  // Esc, the close box, no answer in time, or no way to ask: refused, not kept
};

// Puts a question (CP936) to the user with the buttons kAllowButton and kDenyButton without
// waiting for it: `answered` is called once, from any thread, with the answer. Returns what takes
// the question down (callable from any thread); an answer that comes after it is ignored.
using OriginAsker =
    std::function<std::function<void()>(const std::string& question, std::function<void(OriginAnswer)> answered)>;
void SetOriginAsker(OriginAsker asker);
// The asker installed now; empty when there is none.
OriginAsker CurrentOriginAsker();

// "网站 %s 请求使用本机的证书服务，是否允许？" for the origin, and the two buttons, in CP936.
std::string OriginQuestion(std::string_view origin);
// The origin that OriginQuestion put into `question`; empty for another text.
std::string QuestionOrigin(std::string_view question);
// The host of an origin: after "://" up to the port, an IPv6 address with its brackets.
std::string_view OriginHost(std::string_view origin);
extern const char* const kAllowButtonUtf8;
extern const char* const kDenyButtonUtf8;

// CheckPeer's answer for an origin that the user has not decided about yet.
inline constexpr int kAskUser = -1;

// 0 to serve the upgrade request, kAskUser when its origin is to be put to the user, else 403.
int CheckPeer(const HandshakeRequest& request, int port);

}  // namespace service
