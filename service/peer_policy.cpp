#include "service/peer_policy.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace service {
namespace {

constexpr size_t kMaxOriginLength = 256;

std::mutex& AskerMutex() {
  static std::mutex mutex;
  return mutex;
}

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

struct Entry {
  bool allow;
  std::string origin;
};

std::vector<Entry> ReadDecisions() {
  std::vector<Entry> entries;
  std::vector<uint8_t> bytes;
  std::string path = OriginDecisionsPath();
  if (path.empty() || platform::ReadWholeFile(path, bytes, 1 << 20) != platform::FileError::None) return entries;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view verdict = line.substr(0, space);
    if (verdict == "allow" || verdict == "deny")
      entries.push_back({verdict == "allow", platform::AsciiLower(line.substr(space + 1))});
  }
  return entries;
}

}  // namespace

const char* const kAllowButtonUtf8 = "允许";
const char* const kDenyButtonUtf8 = "拒绝";

bool HostNamesService(std::string_view host, int port) {
  std::string lower = platform::AsciiLower(host);
  std::string withPort = ":" + std::to_string(port);
  if (lower.size() > withPort.size() && lower.ends_with(withPort)) lower.resize(lower.size() - withPort.size());
  return lower == "127.0.0.1" || lower == "localhost";
}

std::string OriginDecisionsPath() {
  std::optional<std::string> dir = platform::DataDirectory();
  return dir ? *dir + "/service_origins" : std::string();
}

OriginDecision LookupOrigin(std::string_view origin) {
  std::string key = platform::AsciiLower(origin);
  OriginDecision decision = OriginDecision::Undecided;
  for (const Entry& entry : ReadDecisions())
    if (entry.origin == key) decision = entry.allow ? OriginDecision::Allow : OriginDecision::Deny;
  return decision;
}

bool RememberOrigin(std::string_view origin, bool allow) {
  std::string key = platform::AsciiLower(origin);
  std::string text;
  for (const Entry& entry : ReadDecisions())
    if (entry.origin != key) text += (entry.allow ? "allow " : "deny ") + entry.origin + "\n";
  text += (allow ? "allow " : "deny ") + key + "\n";
  std::optional<std::string> dir = platform::DataDirectory();
  return dir && platform::MakeFolders(*dir) &&
         platform::WriteWholeFile(*dir + "/service_origins", text.data(), text.size(), 0600);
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
  return platform::Gbk("网站 ") + std::string(origin) + platform::Gbk(" 请求使用本机的证书服务，是否允许？");
}

int CheckPeer(const HandshakeRequest& request, int port) {
  constexpr int kForbidden = 403;
  if (!HostNamesService(request.host, port)) return kForbidden;
  if (!request.origin) return 0;
  const std::string& origin = *request.origin;
  if (!IsSiteOrigin(origin)) return kForbidden;
  switch (LookupOrigin(origin)) {
    case OriginDecision::Allow:
      return 0;
    case OriginDecision::Deny:
      return kForbidden;
    case OriginDecision::Undecided:
      break;
  }
  return kAskUser;
}

}  // namespace service
