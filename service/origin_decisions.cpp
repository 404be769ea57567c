// The user's decisions about origins. Those about pages on a loopback address are kept in memory
// for the run alone: a loopback port is served by whichever program takes it next, so an allowed
// "http://127.0.0.1:26750" must not pass to it. The others go to the file, one line each. A file
// that cannot be read whole is never written over: the answer is then kept for the run, and
// standard error says why.
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "service/peer_policy.h"

namespace service {
namespace {

// Far above the many thousand decisions a user may gather.
constexpr uint64_t kMaxDecisionsSize = 16u << 20;

// One reader and writer of the decisions at a time.
std::mutex& DecisionsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Answers kept for this run only, by lower-case origin.
std::map<std::string, bool>& RunAnswers() {
  static std::map<std::string, bool> answers;
  return answers;
}

// 127.0.0.0/8, "localhost" and its sub-domains, and [::1].
bool IsLoopback(std::string_view origin) {
  std::string_view host = OriginHost(origin);
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

struct Entry {
  bool allow;
  std::string origin;
};

struct Decisions {
  std::vector<Entry> entries;
  std::string unreadable;  // why the file cannot be read whole; empty when it can or is missing
};

Decisions ReadDecisions(const std::string& path) {
  Decisions decisions;
  if (path.empty()) {
    decisions.unreadable = "there is no data folder";
    return decisions;
  }
  std::vector<uint8_t> bytes;
  switch (platform::ReadWholeFile(path, bytes, kMaxDecisionsSize)) {
    case platform::FileError::None:
      break;
    case platform::FileError::Open:
      if (!platform::FileExists(path)) return decisions;
      decisions.unreadable = "it cannot be opened";
      return decisions;
    case platform::FileError::TooLarge:
      decisions.unreadable = "it is larger than 16 MiB";
      return decisions;
    default:
      decisions.unreadable = "it cannot be read";
      return decisions;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view verdict = line.substr(0, space);
    std::string origin = platform::AsciiLower(line.substr(space + 1));
    if ((verdict == "allow" || verdict == "deny") && !IsLoopback(origin))
      decisions.entries.push_back({verdict == "allow", std::move(origin)});
  }
  return decisions;
}

// Keeps the answer for the run, and says why it is not in the file.
void KeepForTheRun(const std::string& origin, bool allow, const std::string& path, const std::string& why) {
  RunAnswers()[origin] = allow;
  std::fprintf(stderr, "ketravo: %s: %s; the answer about %s holds until the service ends\n",
               platform::GbkToUtf8(path).c_str(), why.c_str(), origin.c_str());
}

}  // namespace

std::string OriginDecisionsPath() {
  std::optional<std::string> dir = platform::DataDirectory();
  return dir ? *dir + "/service_origins" : std::string();
}

OriginDecision LookupOrigin(std::string_view origin) {
  std::string key = platform::AsciiLower(origin);
  std::lock_guard lock(DecisionsMutex());
  if (auto answer = RunAnswers().find(key); answer != RunAnswers().end())
    return answer->second ? OriginDecision::Allow : OriginDecision::Deny;
  if (IsLoopback(key)) return OriginDecision::Undecided;
  OriginDecision decision = OriginDecision::Undecided;
  for (const Entry& entry : ReadDecisions(OriginDecisionsPath()).entries)
    if (entry.origin == key) decision = entry.allow ? OriginDecision::Allow : OriginDecision::Deny;
  return decision;
}

bool RememberOrigin(std::string_view origin, bool allow) {
  std::string key = platform::AsciiLower(origin);
  std::lock_guard lock(DecisionsMutex());
  if (IsLoopback(key)) {
    RunAnswers()[key] = allow;
    return true;
  }
  std::string path = OriginDecisionsPath();
  Decisions decisions = ReadDecisions(path);
  if (!decisions.unreadable.empty()) {
    KeepForTheRun(key, allow, path, decisions.unreadable + ", so it is left as it is");
    return false;
  }
  std::string text;
  for (const Entry& entry : decisions.entries)
    if (entry.origin != key) text += (entry.allow ? "allow " : "deny ") + entry.origin + "\n";
  text += (allow ? "allow " : "deny ") + key + "\n";
  std::string dir = path.substr(0, path.rfind('/'));
  if (!platform::MakeFolders(dir) || !platform::WriteWholeFile(path, text.data(), text.size(), 0600)) {
    KeepForTheRun(key, allow, path, "it cannot be written");
    return false;
  }
  RunAnswers().erase(key);
  return true;
}

void ForgetAnswersOfTheRun() {
  std::lock_guard lock(DecisionsMutex());
  RunAnswers().clear();
}

}  // namespace service
