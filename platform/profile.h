#pragma once
// Profile files ("*.ini"): sections in brackets and key=value lines, CP936 text, read and written as
// the Windows profile functions do. Section and key names are compared without regard to ASCII
// case; blanks around names and values are trimmed; a value wrapped in a matching pair of quotes
// loses them; ";" inside a value is part of it (there are no inline comments); lines without "="
// are ignored; the first match wins, also over a section that is repeated. A value ends at a NUL
// byte, as a C string does.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Files larger than this read as missing and are never rewritten.
inline constexpr size_t kMaxProfileFileSize = 16 * 1024 * 1024;

// An integer as the Windows profile reads it: leading blanks and one sign are skipped, "0x" starts
// hexadecimal digits, and reading stops at the first character that is no digit ("55zz" is 55,
// "abc" is 0). Values beyond the int range wrap as 32-bit arithmetic does.
int ParseProfileInt(std::string_view text);

// The value of `key` in `section` of the profile text `bytes`; nothing when there is none.
std::optional<std::string> FindProfileValue(std::string_view bytes, std::string_view section, std::string_view key);

// The value of a key in a file; `fallback` when the file, the section or the key is missing or the
// file cannot be read.
std::string GetProfileString(std::string_view ansiPath, std::string_view section, std::string_view key,
                             std::string_view fallback = "");

enum class ProfileWriteError {
  None,
  BadName,      // a section, key or value that cannot stand on one line of a profile file
  Unreadable,   // the file is there but cannot be read (or is too large): it is left alone
  WriteFailed,  // the folder cannot be written
};

// Sets `key` in `section`: the value of the key's line is replaced where the key is found;
// otherwise a line is added at the end of the section, or the section is appended. Every other
// line stays byte for byte. The file and its folder are created when missing; the file is replaced
// at once (temporary file and rename), so a reader never sees half a file.
ProfileWriteError WriteProfileString(std::string_view ansiPath, std::string_view section, std::string_view key,
                                     std::string_view value);

// A program's settings: profile files read in order, the first one that holds a key wins, and
// writes go to the first file. For a per-user file over the one installed beside the program.
class LayeredProfile {
 public:
  explicit LayeredProfile(std::vector<std::string> ansiPaths) : paths_(std::move(ansiPaths)) {}

  // The files as they are now, read once and indexed: for many reads in a row. It writes to the
  // same files as this one.
  LayeredProfile Snapshot() const;

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback = "") const;
  int GetInt(std::string_view section, std::string_view key, int fallback = 0) const;
  ProfileWriteError WriteString(std::string_view section, std::string_view key, std::string_view value) const;

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  // Values by folded section and key, the first of each.
  using Index = std::map<std::pair<std::string, std::string>, std::string>;
  std::vector<std::string> paths_;
  std::shared_ptr<const std::vector<Index>> snapshot_;  // one per path; null: read the files each time
};

}  // namespace platform
