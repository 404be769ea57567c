// The user's decisions about origins. Those about pages on a loopback address are kept in memory
// for the run alone: a loopback port is served by whichever program takes it next, so an allowed
// "http://127.0.0.1:26750" must not pass to it. The others go to the file, one line each. The user
// may edit the file: its lines are read leniently, and an answer changes only the line of its
// origin (or adds one), so that comments and lines the service does not understand stay where they
// are. A file that cannot be read whole is never written over: the answer is then kept for the
// run, and standard error says why. A file that another account can change is not obeyed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Whether an address in dotted form is 127.0.0.0/8 or 0.0.0.0, both of which reach this machine.
bool IsLoopbackV4(std::string_view host) {
  if (host.empty() || host.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  return host.starts_with("127.") || host == "0.0.0.0";
}

// Every host a page may be served from on this machine: 127.0.0.0/8 and 0.0.0.0, "localhost" and
// its sub-domains (with or without the final dot of a fully qualified name), [::1], [::] and the
// IPv6 forms of the IPv4 ones ([::ffff:7f00:1], as browsers write [::ffff:127.0.0.1]).
bool IsLoopback(std::string_view origin) {
  std::string host = platform::AsciiLower(OriginHost(origin));
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost") || IsLoopbackV4(host)) return true;
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inner = std::string_view(host).substr(1, host.size() - 2);
  if (inner == "::1" || inner == "::") return true;
  constexpr std::string_view kMapped = "::ffff:";
  if (!inner.starts_with(kMapped)) return false;
  std::string_view v4 = inner.substr(kMapped.size());
  if (v4.find('.') != std::string_view::npos) return IsLoopbackV4(v4);
  // Two groups of hexadecimal digits: the first holds the address's first two bytes.
  size_t colon = v4.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 4) return false;
  std::string_view high = v4.substr(0, colon), low = v4.substr(colon + 1);
  if (low.empty() || low.size() > 4 || high.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
      low.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  unsigned long first = std::stoul(std::string(high), nullptr, 16);
  return (first >> 8) == 0x7f || (first == 0 && std::stoul(std::string(low), nullptr, 16) == 0);
}

struct Entry {
  bool allow;
  std::string origin;  // lower case
  size_t verbAt;       // where the line's verb stands in the file
  size_t verbSize;
};

struct Decisions {
  std::vector<Entry> entries;
  std::string unreadable;  // why the file cannot be read whole; empty when it can or is missing
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The fields of a line, split at runs of blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (true) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) return fields;
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
}

// The decision of one line, `at` its place in the file: a verb ("allow" or "deny", in any case)
// and an origin, apart by blanks, maybe a "#" comment after them, maybe a CR at the end (a file
// saved on Windows). Nothing for a blank line, a comment, a loopback origin (held for the run
// alone) and whatever else the line holds.
std::optional<Entry> ParseLine(std::string_view line, size_t at) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < 2 || fields[0].starts_with('#')) return std::nullopt;
  if (fields.size() > 2 && !fields[2].starts_with('#')) return std::nullopt;
  std::string verb = platform::AsciiLower(fields[0]);
  if (verb != "allow" && verb != "deny") return std::nullopt;
  std::string origin = platform::AsciiLower(fields[1]);
  if (IsLoopback(origin)) return std::nullopt;
  return Entry{verb == "allow", std::move(origin), at + static_cast<size_t>(fields[0].data() - line.data()),
               fields[0].size()};
}

// The decisions of the file, and in `text` (when given) the file as it is.
Decisions ReadDecisions(const std::string& path, std::string* text = nullptr) {
  Decisions decisions;
  if (path.empty()) {
    decisions.unreadable = "there is no data folder";
    return decisions;
  }
  std::vector<uint8_t> bytes;
  switch (platform::ReadWholeFile(path, bytes, kMaxDecisionsSize)) {
    case platform::FileError::None: break;
    case platform::FileError::Open:
      if (!platform::FileExists(path)) return decisions;
      decisions.unreadable = "it cannot be opened";
      return decisions;
    case platform::FileError::TooLarge: decisions.unreadable = "it is larger than 16 MiB"; return decisions;
    default: decisions.unreadable = "it cannot be read"; return decisions;
  }
  std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (size_t at = 0; at < all.size();) {
    size_t end = std::min(all.find('\n', at), all.size());
    if (std::optional<Entry> entry = ParseLine(all.substr(at, end - at), at))
      decisions.entries.push_back(std::move(*entry));
    at = end + 1;
  }
  if (text) text->assign(all);
  return decisions;
}

// The file with `key` decided: the verb of the line that decided it changes, or a line is added
// (its lines ending as the file's last line break does). Every other byte stays as it was.
std::string Decide(std::string text, const Decisions& decisions, const std::string& key, bool allow) {
  const char* verb = allow ? "allow" : "deny";
  for (auto entry = decisions.entries.rbegin(); entry != decisions.entries.rend(); ++entry)
    if (entry->origin == key) return text.replace(entry->verbAt, entry->verbSize, verb);
  size_t lastBreak = text.rfind('\n');
  const char* newline = lastBreak != std::string::npos && lastBreak > 0 && text[lastBreak - 1] == '\r' ? "\r\n" : "\n";
  if (!text.empty() && !text.ends_with('\n')) text += newline;
  return text + verb + " " + key + newline;
}

// The decisions as last read, kept while the file keeps its size and time of change: a page opens a
// connection per request, and the file may hold many thousand lines.
struct FileSeen {
  std::string path;
  uintmax_t size = 0;
  std::filesystem::file_time_type changed;
  Decisions decisions;
  bool valid = false;
};

FileSeen& LastRead() {
  static FileSeen last;
  return last;
}

const Decisions& CachedDecisions(const std::string& path) {
  FileSeen& last = LastRead();
  std::optional<std::string> native = path.empty() ? std::nullopt : platform::FsPath(path);
  std::error_code sizeError, timeError;
  uintmax_t size = native ? std::filesystem::file_size(*native, sizeError) : 0;
  std::filesystem::file_time_type changed =
      native ? std::filesystem::last_write_time(*native, timeError) : std::filesystem::file_time_type();
  bool known = native && !sizeError && !timeError;
  if (known && last.valid && last.path == path && last.size == size && last.changed == changed) return last.decisions;
  last = {path, size, changed, ReadDecisions(path), false};
  last.valid = known && last.decisions.unreadable.empty();
  return last.decisions;
}

// Keeps the answer for the run, and says why it is not in the file.
void KeepForTheRun(const std::string& origin, bool allow, const std::string& path, const std::string& why) {
  RunAnswers()[origin] = allow;
  std::fprintf(stderr, "ketravo: %s: %s; the answer about %s holds until the service ends\n",
               platform::GbkToUtf8(path).c_str(), why.c_str(), origin.c_str());
}

// Why another account could change the file at `path` (ANSI) or what it says: the file (when it
// exists) or a folder from its own up to `dataDir` (the whole way to "/" for a file that lies
// elsewhere once links are followed) belongs to neither this user nor root, or its group or others
// may write it. Empty when no other account can.
std::string OpenToOthers(const std::string& path, const std::string& dataDir) {
  std::optional<std::string> file = platform::FsPath(path), top = platform::FsPath(dataDir);
  if (!file || !top) return std::string();
  auto real = [](const std::string& p) -> std::optional<std::string> {
    char resolved[PATH_MAX];
    if (!::realpath(p.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
  };
  std::optional<std::string> realTop = real(*top);
  if (!realTop) return std::string();  // no data folder yet: nothing to obey
  std::optional<std::string> realFile = real(*file);
  std::string at = realFile ? *realFile : *realTop + "/service_origins";
  auto unsafe = [](const std::string& p, const struct stat& st) -> std::string {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return p + " belongs to uid " + std::to_string(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return p + " may be written by its group or others";
    return std::string();
  };
  struct stat st;
  if (realFile && ::stat(at.c_str(), &st) == 0)
    if (std::string why = unsafe(at, st); !why.empty()) return why;
  while (at.size() > 1) {
    at = at.substr(0, std::max<size_t>(at.rfind('/'), 1));
    if (::stat(at.c_str(), &st) != 0) return at + " cannot be examined";
    if (std::string why = unsafe(at, st); !why.empty()) return why;
    if (at == *realTop) break;
  }
  return std::string();
}

std::function<void(const std::string&)>& FileNotice() {
  static std::function<void(const std::string&)> notice;
  return notice;
}

// Whether the user was told in this run that the file is not obeyed.
bool& Told() {
  static bool told = false;
  return told;
}

// Whether the file may be obeyed; the first time it may not in a run, the user is told why.
bool Trusted(const std::string& path) {
  std::optional<std::string> dir = platform::DataDirectory();
  std::string why = dir && !path.empty() ? OpenToOthers(path, *dir) : std::string();
  if (why.empty()) return true;
  if (!Told()) {
    Told() = true;
    std::string shown = platform::GbkToUtf8(path);
    std::fprintf(stderr,
                 "ketravo: %s is not used: %s, so another account could change which pages may use the "
                 "service; every page is asked again and no answer is written to it\n",
                 shown.c_str(), why.c_str());
    if (FileNotice())
      FileNotice()("网站授权记录 " + shown +
                   " 可被其他账户修改，其中记住的“允许”和“拒绝”本次不予采用：每个网站都将再次询问，"
                   "回答也不会写入该文件。请使该文件及其所在文件夹只有您自己可写（例如 chmod go-w）。");
  }
  return false;
}

}  // namespace

void SetOriginsFileNotice(std::function<void(const std::string& text)> notice) {
  std::lock_guard lock(DecisionsMutex());
  FileNotice() = std::move(notice);
}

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
  std::string path = OriginDecisionsPath();
  if (!Trusted(path)) return OriginDecision::Undecided;
  OriginDecision decision = OriginDecision::Undecided;
  for (const Entry& entry : CachedDecisions(path).entries)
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
  if (!Trusted(path)) {
    RunAnswers()[key] = allow;  // the user has been told
    return false;
  }
  std::string text;
  Decisions decisions = ReadDecisions(path, &text);
  if (!decisions.unreadable.empty()) {
    KeepForTheRun(key, allow, path, decisions.unreadable + ", so it is left as it is");
    return false;
  }
  text = Decide(std::move(text), decisions, key, allow);
  std::string dir = path.substr(0, path.rfind('/'));
  if (!platform::MakeFolders(dir) || !platform::WriteWholeFile(path, text.data(), text.size(), 0600)) {
    KeepForTheRun(key, allow, path, "it cannot be written");
    return false;
  }
  RunAnswers().erase(key);
  LastRead().valid = false;  // a rewrite may keep the size within the clock's granularity
  return true;
}

void ForgetAnswersOfTheRun() {
  std::lock_guard lock(DecisionsMutex());
  RunAnswers().clear();
  Told() = false;
  LastRead().valid = false;
}

}  // namespace service
