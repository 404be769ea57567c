/*
 * Decides whether an upgrade request is served: its Host must name the service, and its Origin, if
 * present, must be a well-formed site origin that the stored decisions allow; otherwise it is
 * refused or, when undecided, left to be put to the user. It also holds the installed asker behind
 * a mutex, builds the CP936 question text, and reads the origin back out of it.
 */
#include "service/peer_policy.h"

#include <algorithm>
#include <mutex>

#include "platform/text.h"

namespace service {
namespace {

// A scheme, a host name of up to 253 characters and a port.
constexpr size_t kMaxOriginLength = 300;
// QuestionOrigin splits a question at these same two pieces, so changing them changes both
// directions.
constexpr char kQuestionBefore[] = "网站 ";
constexpr char kQuestionAfter[] = " 请求使用本机的证书服务，是否允许？";

std::mutex& AskerMutex() {
  static std::mutex mutex;
  return mutex;
}

// CurrentOriginAsker returns a copy, so callers use it without holding the mutex.
OriginAsker& Asker() {
  static OriginAsker asker;
  return asker;
}

// scheme "://" host [":" port], in the characters a serialised origin uses. "null" (an opaque
// origin: a sandboxed frame, a data: URL) is no site at all, so the user cannot decide about it.
bool IsSiteOrigin(std::string_view origin) {
  if (origin.empty() || origin.size() > kMaxOriginLength) return false;
  size_t sep = origin.find("://");
  if (sep == 0 || sep == std::string_view::npos) return false;
  if (origin.find('/', sep + 3) != std::string_view::npos) return false;
  return std::all_of(origin.begin(), origin.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("+-.:/[]_~%").find(c) != std::string_view::npos;
  });
}

}  // namespace

const char* const kAllowButtonUtf8 = "允许";
const char* const kDenyButtonUtf8 = "拒绝";

// The port is stripped only when it is the service's own: with port 8080, "localhost:8080" passes
// and "localhost:9" does not.
bool HostNamesService(std::string_view host, int port) {
  std::string lower = platform::AsciiLower(host);
  std::string withPort = ":" + std::to_string(port);
  if (lower.size() > withPort.size() && lower.ends_with(withPort)) lower.resize(lower.size() - withPort.size());
  return lower == "127.0.0.1" || lower == "[::1]" || lower == "localhost";
}

void SetOriginAsker(OriginAsker asker) {
  std::lock_guard lock(AskerMutex());
  Asker() = std::move(asker);
}

OriginAsker CurrentOriginAsker() {
  std::lock_guard lock(AskerMutex());
  return Asker();
}

std::string OriginQuestion(std::string_view origin) {
  return platform::Gbk(kQuestionBefore) + std::string(origin) + platform::Gbk(kQuestionAfter);
}

std::string_view OriginHost(std::string_view origin) {
  size_t start = origin.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  bool bracketed = origin.substr(start, 1) == "[";
  size_t end = bracketed ? origin.find(']', start) : origin.find(':', start);
  if (bracketed && end != std::string_view::npos) ++end;
  return origin.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string QuestionOrigin(std::string_view question) {
  std::string before = platform::Gbk(kQuestionBefore), after = platform::Gbk(kQuestionAfter);
  if (question.size() < before.size() + after.size() || !question.starts_with(before) || !question.ends_with(after))
    return {};
  return std::string(question.substr(before.size(), question.size() - before.size() - after.size()));
}

int CheckPeer(const HandshakeRequest& request, int port) {
  constexpr int kForbidden = 403;
  // The Host check comes first, so even a request without an Origin is refused when its Host does
  // not name the service.
  if (!HostNamesService(request.host, port)) return kForbidden;
  if (!request.origin) return 0;
  const std::string& origin = *request.origin;
  if (!IsSiteOrigin(origin)) return kForbidden;
  switch (LookupOrigin(origin)) {
    case OriginDecision::Allow: return 0;
    case OriginDecision::Deny: return kForbidden;
    case OriginDecision::Undecided: break;
  }
  return kAskUser;
}

}  // namespace service
