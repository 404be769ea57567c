#pragma once
// Registry files (".reg") as the registry editor exports and imports them: "REGEDIT4" (ANSI text)
// and "Windows Registry Editor Version 5.00" (UTF-16LE with a byte-order mark, or ANSI). Keys in
// brackets ("[-key]" deletes a key with everything under it), then value lines: @ for the default
// value, "name" for a named one; "text", dword:, hex: and hex(n): data; "-" deletes the value.
// Texts come out in CP936.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Value types, numbered as the registry numbers them.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

// A value's data. For the string types: CP936 text without its terminating NUL (the strings of a
// multi-string separated by NULs); for the others: the bytes as the registry keeps them.
struct RegValue {
  uint32_t type = kRegSz;
  std::string data;
  bool operator==(const RegValue&) const = default;
};

struct RegOperation {
  enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
  Kind kind = Kind::CreateKey;
  std::string key;   // the path as written, its root included ("HKEY_CLASSES_ROOT\CLSID\{...}")
  std::string name;  // the value's name; empty for the default value
  RegValue value;
};

struct RegFile {
  bool ok = false;
  size_t errorLine = 0;  // 1-based line of the first fault when !ok (0: the file as a whole)
  std::string error;     // what is wrong, in English, for a log or a test
  std::vector<RegOperation> operations;
};

// Reads a whole registry file. A file with any fault (unknown header, wrong encoding, a line that
// is cut short or cannot be read) gives no operations at all.
RegFile ParseRegFile(std::string_view bytes);

// Writes operations as a "REGEDIT4" file (CP936), which ParseRegFile reads back to the same
// operations. Keys are named by the caller; strings that hold a line break go out as hex(1).
std::string WriteRegFile(const std::vector<RegOperation>& operations);

}  // namespace platform
