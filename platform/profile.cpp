/*
 * Reads and writes INI-style profile files held as raw bytes. SplitLines cuts the text into Line
 * spans, ParseLine classes each line as section, entry or other, and FindEntry walks them
 * comparing names with GBK case folding. WriteProfileString rewrites the whole file, changing an
 * entry in place or inserting a new one. LayeredProfile searches a list of paths in order and the
 * first hit wins. It either reads the files on every call or uses the per-file indexes that
 * Snapshot built once.
 */
#include "platform/profile.h"

#include <sys/stat.h>

#include <cstdint>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text) { return TrimBlanks(text); }

// One line of a profile text: its content without the line break, and where the next line starts.
struct Line {
  size_t begin = 0;
  size_t end = 0;   // the content ends here ("\r\n" or "\n" follows, or the text ends)
  size_t next = 0;  // the next line starts here
};

// "a\r\nb" gives {0,1,3} and {3,4,4}. A final "\n" adds no empty last line, and empty text gives
// no lines.
std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t newline = bytes.find('\n', at);
    Line line{at, newline == std::string_view::npos ? bytes.size() : newline, 0};
    line.next = newline == std::string_view::npos ? bytes.size() : newline + 1;
    // Only one "\r" just before the "\n" (or the end of the text) is dropped.
    if (line.end > line.begin && bytes[line.end - 1] == '\r') --line.end;
    lines.push_back(line);
    at = line.next;
  }
  return lines;
}

// What a line of a profile file is.
struct Parsed {
  enum class Kind { Other, Section, Entry } kind = Kind::Other;
  std::string_view name;   // the section's or the key's name, trimmed
  std::string_view value;  // an entry's value, trimmed, quotes not yet stripped
};

Parsed ParseLine(std::string_view line) {
  std::string_view text = Trim(line);
  // Blank lines and lines starting with ";" are Other and are never matched.
  if (text.empty() || text.front() == ';') return {};
  if (text.front() == '[') {
    text.remove_prefix(1);
    size_t close = text.find(']');
    // Without a "]" the rest of the line is the name: "[abc" names section "abc".
    return {Parsed::Kind::Section, Trim(text.substr(0, close)), {}};
  }
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  // The split is at the first "=", so the value may hold more: "a = b=c" gives name "a" and value
  // "b=c".
  return {Parsed::Kind::Entry, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1))};
}

std::string Unquote(std::string_view value) {
  // The value ends at its first NUL. Quotes go only when both ends hold the same mark: 'x' gives
  // x, but "x' stays as it is.
  value = value.substr(0, value.find('\0'));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// The line that holds the key: the first among all sections of that name.
std::optional<Line> FindEntry(std::string_view bytes, const std::vector<Line>& lines, std::string_view section,
                              std::string_view key) {
  // inSection is set again at every header, so a later section of the same name is searched too;
  // the first match in file order wins.
  bool inSection = false;
  for (const Line& line : lines) {
    Parsed parsed = ParseLine(bytes.substr(line.begin, line.end - line.begin));
    if (parsed.kind == Parsed::Kind::Section) {
      inSection = GbkEqualNoCase(parsed.name, section);
    } else if (inSection && parsed.kind == Parsed::Kind::Entry && GbkEqualNoCase(parsed.name, key)) {
      return line;
    }
  }
  return std::nullopt;
}

enum class ReadOutcome { Read, Missing, Unreadable };

ReadOutcome ReadProfileBytes(std::string_view ansiPath, std::string& bytes) {
  bytes.clear();
  std::vector<uint8_t> data;
  // kMaxProfileFileSize caps the read, and any error other than Open counts as Unreadable.
  switch (ReadWholeFile(ansiPath, data, kMaxProfileFileSize)) {
    case FileError::None: bytes.assign(data.begin(), data.end()); return ReadOutcome::Read;
    // A failed open is split into Missing, which a write may create, and Unreadable, for a file
    // that exists but cannot be opened.
    case FileError::Open: return FileExists(ansiPath) ? ReadOutcome::Unreadable : ReadOutcome::Missing;
    default: return ReadOutcome::Unreadable;
  }
}

bool FitsOnALine(std::string_view text) {
  // The length 3 keeps the NUL in the set; a view built from the literal alone would stop at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Reads like atoi with hex: leading blanks, a sign, an optional "0x", then digits up to the first
// non-digit. "  -0x1F" gives -31, "12abc" gives 12, and "4294967297" wraps to 1.
int ParseProfileInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint32_t value = 0;  // unsigned: overflow wraps as the 32-bit original does, without undefined behaviour
  for (; i < text.size(); ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    value = value * base + digit;
  }
  // Negating in unsigned arithmetic gives the two's-complement value.
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

std::optional<std::string> FindProfileValue(std::string_view bytes, std::string_view section, std::string_view key) {
  auto line = FindEntry(bytes, SplitLines(bytes), section, key);
  if (!line) return std::nullopt;
  return Unquote(ParseLine(bytes.substr(line->begin, line->end - line->begin)).value);
}

std::string GetProfileString(std::string_view ansiPath, std::string_view section, std::string_view key,
                             std::string_view fallback) {
  std::string bytes;
  if (ReadProfileBytes(ansiPath, bytes) != ReadOutcome::Read) return std::string(fallback);
  auto value = FindProfileValue(bytes, section, key);
  return value ? *value : std::string(fallback);
}

ProfileWriteError WriteProfileString(std::string_view ansiPath, std::string_view section, std::string_view key,
                                     std::string_view value) {
  // Names are refused when they would not read back the same. A "]" would end the header early, a
  // key starting "[" or ";" would read as a section or a comment, an "=" would split the key,
  // outer blanks would be trimmed, and a line break or NUL would cut the line.
  if (section.empty() || Trim(section) != section || section.find(']') != std::string_view::npos ||
      !FitsOnALine(section) || key.empty() || Trim(key) != key || key.front() == '[' || key.front() == ';' ||
      key.find('=') != std::string_view::npos || !FitsOnALine(key) || !FitsOnALine(value)) {
    return ProfileWriteError::BadName;
  }
  std::string bytes;
  // A missing file is not an error: the text is built from empty bytes and written as a new file.
  if (ReadProfileBytes(ansiPath, bytes) == ReadOutcome::Unreadable) return ProfileWriteError::Unreadable;
  std::vector<Line> lines = SplitLines(bytes);
  // The line break is taken from the first line: "[a]\r\n" has end 3 and next 5, so "\r\n". A
  // first line with "\n" or no break at all gives "\n".
  std::string lineBreak = (!lines.empty() && lines[0].next > lines[0].end + 1) ? "\r\n" : "\n";
  std::string entry = std::string(key) + "=" + std::string(value);

  std::string out;
  if (auto found = FindEntry(bytes, lines, section, key)) {
    // Keep the key as the file spells it; the line break stays as it was.
    std::string_view line(bytes.data() + found->begin, found->end - found->begin);
    std::string_view spelled = ParseLine(line).name;
    // Only the line's content is replaced, so the bytes before it and its own line break stay.
    out = bytes.substr(0, found->begin) + std::string(spelled) + "=" + std::string(value) + bytes.substr(found->end);
  } else {
    // After the last non-blank line of the first section of that name, else a new section at the end.
    std::optional<size_t> insertAt;
    // seen stops insertion from moving into a later section of the same name. With
    // "[s]\nk=1\n\n[t]\n", insertAt goes from 4 (after the header) to 8 (after k=1); the blank
    // line and [t] leave it there, so the new entry lands before the blank line.
    bool inFirst = false, seen = false;
    for (const Line& line : lines) {
      Parsed parsed = ParseLine(std::string_view(bytes).substr(line.begin, line.end - line.begin));
      if (parsed.kind == Parsed::Kind::Section) {
        inFirst = !seen && GbkEqualNoCase(parsed.name, section);
        seen = seen || inFirst;
        if (inFirst) insertAt = line.next;
      } else if (inFirst && !Trim(std::string_view(bytes).substr(line.begin, line.end - line.begin)).empty()) {
        insertAt = line.next;
      }
    }
    std::string head = insertAt ? bytes.substr(0, *insertAt) : bytes;
    std::string tail = insertAt ? bytes.substr(*insertAt) : std::string();
    // When the text does not end in a line break, as with "[s]\nk=1", one is added so the entry
    // starts a line of its own.
    if (!head.empty() && head.back() != '\n') head += lineBreak;
    // When no section of that name exists, one is appended at the end with the entry under it.
    if (!insertAt) head += "[" + std::string(section) + "]" + lineBreak;
    out = head + entry + lineBreak + tail;
  }

  // The folder and, for a new file, the mode that profile files get; an existing file keeps its own.
  std::string path(ansiPath);
  size_t slash = path.find_last_of('/');
  // slash > 0 skips a path whose only slash is the root's.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
    return ProfileWriteError::WriteFailed;
  }
  unsigned mode = 0644;
  struct stat st;
  // If the file exists, its permission bits are kept; otherwise, or when the path cannot be
  // converted, it gets 0644.
  if (std::optional<std::string> fs = FsPath(ansiPath); fs && ::stat(fs->c_str(), &st) == 0) mode = st.st_mode & 07777;
  return WriteWholeFile(ansiPath, out.data(), out.size(), mode) ? ProfileWriteError::None
                                                                : ProfileWriteError::WriteFailed;
}

// Every path gets an Index, an empty one when it cannot be read, so the indexes stay in the order
// of paths_. Entries before any section header are skipped, as FindEntry skips them. The shared
// pointer lets copies of the snapshot share the indexes.
LayeredProfile LayeredProfile::Snapshot() const {
  auto indices = std::make_shared<std::vector<Index>>();
  for (const std::string& path : paths_) {
    Index& index = indices->emplace_back();
    std::string bytes;
    if (ReadProfileBytes(path, bytes) != ReadOutcome::Read) continue;
    std::string_view text = bytes;
    std::string section;
    bool inSection = false;
    for (const Line& line : SplitLines(text)) {
      Parsed parsed = ParseLine(text.substr(line.begin, line.end - line.begin));
      if (parsed.kind == Parsed::Kind::Section) {
        section = GbkFoldCase(parsed.name);
        inSection = true;
      } else if (inSection && parsed.kind == Parsed::Kind::Entry) {
        // try_emplace keeps the first occurrence of a folded section and key pair, which matches
        // FindEntry's rule that the first one wins.
        index.try_emplace({section, GbkFoldCase(parsed.name)}, Unquote(parsed.value));
      }
    }
  }
  LayeredProfile snapshot(paths_);
  snapshot.snapshot_ = std::move(indices);
  return snapshot;
}

// With a snapshot no file is read; without one, each call rereads the files in order until one
// holds the key.
std::optional<std::string> LayeredProfile::Find(std::string_view section, std::string_view key) const {
  if (snapshot_) {
    for (const Index& index : *snapshot_) {
      auto found = index.find({GbkFoldCase(section), GbkFoldCase(key)});
      if (found != index.end()) return found->second;
    }
    return std::nullopt;
  }
  for (const std::string& path : paths_) {
    std::string bytes;
    if (ReadProfileBytes(path, bytes) != ReadOutcome::Read) continue;
    if (auto value = FindProfileValue(bytes, section, key)) return value;
  }
  return std::nullopt;
}

std::string LayeredProfile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto value = Find(section, key);
  return value ? *value : std::string(fallback);
}

int LayeredProfile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  auto value = Find(section, key);
  // An empty value gives the fallback instead of 0.
  return (value && !value->empty()) ? ParseProfileInt(*value) : fallback;
}

ProfileWriteError LayeredProfile::WriteString(std::string_view section, std::string_view key,
                                              std::string_view value) const {
  // Writes always go to the first path, so a key that only a later layer holds is shadowed there,
  // not changed in place.
  if (paths_.empty()) return ProfileWriteError::WriteFailed;
  return WriteProfileString(paths_.front(), section, key, value);
}

}  // namespace platform
