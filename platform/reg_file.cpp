/*
 * Reads and writes registry files as operations. ParseRegFile decodes the bytes to CP936 text by
 * their byte-order mark, joins lines continued with a backslash, checks the header, then turns key
 * lines and value lines into operations in file order, with ReadData parsing each value's data
 * through ReadQuoted, ReadHexNumber and ReadHexBytes. On a fault it returns a fresh RegFile that
 * holds only the line and the reason, so operations gathered before the fault are dropped.
 * WriteRegFile goes the other way, always under the REGEDIT4 header, with Quote and HexList
 * producing text that the reading side accepts.
 */
#include "platform/reg_file.h"

#include <cstdio>
#include <optional>

#include "platform/text.h"

namespace platform {
namespace {

// The header is compared with the whole first logical line after trimming, so any other text on
// that line makes the file unreadable.
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";

std::string_view Trim(std::string_view text) { return TrimBlanks(text); }

struct Fault {
  size_t line;
  std::string what;
};

// The file as CP936 text, from its byte-order mark. UTF-16 text holds NUL bytes, so a file without
// a mark that holds one is in an encoding that is not read.
std::optional<std::string> Decode(std::string_view bytes, std::string& why) {
  // "FF FE" is the little-endian UTF-16 mark; each pair of bytes is read low byte first, so 41 00
  // becomes the unit 0x0041.
  if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) {
      why = "UTF-16 text cut in the middle of a character";
      return std::nullopt;
    }
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    // A NUL unit is refused here just as a NUL byte is refused in text without a mark.
    if (units.find(u'\0') != std::u16string::npos) {
      why = "NUL character in UTF-16 text";
      return std::nullopt;
    }
    return Utf16ToGbk(units);
  }
  if (bytes.starts_with("\xFE\xFF")) {
    why = "big-endian UTF-16 is not a registry file encoding";
    return std::nullopt;
  }
  // This test comes after the UTF-16 mark check, because UTF-16 text always holds NUL bytes for
  // ASCII characters.
  if (bytes.find('\0') != std::string_view::npos) {
    why = "NUL byte: UTF-16 text without a byte-order mark, or not text";
    return std::nullopt;
  }
  // A UTF-8 mark is stripped and the rest converted; text without any mark is taken as CP936
  // unchanged.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Utf8ToGbk(bytes.substr(3));
  return std::string(bytes);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hexadecimal digits.
std::optional<uint32_t> ReadHexNumber(std::string_view digits) {
  // At most eight digits, so the value always fits in 32 bits: "ffffffff" is 4294967295 and the
  // loop cannot overflow.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

// A quoted text at the start of `text` with its \\ and \" escapes; `text` is left after it.
std::optional<std::string> ReadQuoted(std::string_view& text) {
  // When the closing quote is missing, nothing is returned and `text` is left unchanged.
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += c;
      if (IsGbkLeadByte(c) && i + 1 < text.size()) out += text[++i];  // a trail byte may be '\' or '"'
    }
  }
  return std::nullopt;
}

// "aa,bb,..." (empty allowed) to bytes.
std::optional<std::string> ReadHexBytes(std::string_view text) {
  std::string out;
  text = Trim(text);
  // "hex:" with nothing after it gives zero bytes.
  if (text.empty()) return out;
  while (true) {
    // Each item runs to the next comma and is trimmed: " 01, 2f" gives the bytes 0x01 0x2F, while
    // "aa,,bb" or a trailing comma gives an empty item and fails.
    std::string_view item = Trim(text.substr(0, text.find(',')));
    // One or two digits per byte, so "f" is 0x0F and "100" fails.
    if (item.empty() || item.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    out += static_cast<char>(value);
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// Strings stored as hex(n) are UTF-16LE in a version 5 file and ANSI in a REGEDIT4 one.
std::optional<std::string> HexStringToGbk(const std::string& bytes, bool wide) {
  // In wide mode the bytes are paired low byte first, and an odd count cannot form whole units.
  std::string text;
  if (wide) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      units +=
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    // Each string ends in a NUL; Utf16ToGbk keeps the NULs, which separate a multi-string's parts.
    text = Utf16ToGbk(units);
  } else {
    text = bytes;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<RegValue> ReadData(std::string_view data, bool wide, std::string& why) {
  // The kind of data is chosen by how it begins: a quote, "dword:" or "hex"; anything else fails.
  data = Trim(data);
  if (data.starts_with('"')) {
    auto text = ReadQuoted(data);
    if (!text) {
      why = "text without its closing quote";
      return std::nullopt;
    }
    // Only blanks may follow the closing quote.
    if (!Trim(data).empty()) {
      why = "characters after the closing quote";
      return std::nullopt;
    }
    return RegValue{kRegSz, *text};
  }
  if (data.starts_with("dword:")) {
    // "dword:10" reads as 16 and is stored as the four bytes 10 00 00 00, low byte first.
    auto value = ReadHexNumber(Trim(data.substr(6)));
    if (!value) {
      why = "a dword needs 1 to 8 hexadecimal digits";
      return std::nullopt;
    }
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((*value >> (8 * i)) & 0xFF);
    return RegValue{kRegDword, bytes};
  }
  if (data.starts_with("hex")) {
    data.remove_prefix(3);
    uint32_t type = kRegBinary;
    // The number in hex(n) is itself hexadecimal: hex(2) is kRegExpandSz, hex(7) kRegMultiSz,
    // hex(b) type 11.
    if (data.starts_with('(')) {
      size_t close = data.find(')');
      // The digits lie between the parentheses; "hex():" gives no digits and fails, as does a
      // missing ')'.
      auto number = close == std::string_view::npos ? std::nullopt : ReadHexNumber(data.substr(1, close - 1));
      if (!number) {
        why = "hex( without a type number";
        return std::nullopt;
      }
      type = *number;
      data.remove_prefix(close + 1);
    }
    if (!data.starts_with(':')) {
      why = "hex data without ':'";
      return std::nullopt;
    }
    auto bytes = ReadHexBytes(data.substr(1));
    if (!bytes) {
      why = "hex data that is not comma-separated bytes";
      return std::nullopt;
    }
    // String types are converted to CP936 text; every other type keeps its bytes as listed.
    if (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz) {
      auto text = HexStringToGbk(*bytes, wide);
      if (!text) {
        why = "UTF-16 string data of odd length";
        return std::nullopt;
      }
      return RegValue{type, *text};
    }
    return RegValue{type, *bytes};
  }
  why = "data that is neither text, dword nor hex";
  return std::nullopt;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsGbkLeadByte(c) && i + 1 < text.size()) {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Lower-case two-digit bytes separated by commas; after every 25th byte a backslash, a line break
// and two blanks start a continued line, which ParseRegFile joins again. For 26 bytes: 25 items,
// ",\" and a new line, then the 26th.
std::string HexList(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += (i % 25 == 0) ? ",\\\n  " : ",";
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

RegFile ParseRegFile(std::string_view bytes) {
  RegFile result;
  std::string why;
  auto text = Decode(bytes, why);
  if (!text) {
    result.error = why;
    return result;
  }

  // Builds a new RegFile, so `ok` stays false and no operations from lines already read are
  // returned.
  auto fail = [&](size_t line, std::string what) {
    RegFile failed;
    failed.errorLine = line;
    failed.error = std::move(what);
    return failed;
  };

  // Lines, with those that end in "\" joined to the next (long hex data).
  std::string_view all = *text;
  size_t lineNumber = 0;
  bool headerSeen = false;
  bool wide = false;  // strings given as hex(n) are UTF-16LE in version 5 files, whatever the file's encoding
  std::optional<std::string> key;  // the key of the value lines; nothing after a deletion
  bool keyDeleted = false;
  size_t at = 0;
  while (at < all.size()) {
    std::string logical;
    // Faults are reported at the first physical line of a joined line.
    size_t firstLine = lineNumber + 1;
    while (true) {
      size_t newline = all.find('\n', at);
      std::string_view line = all.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
      at = newline == std::string_view::npos ? all.size() : newline + 1;
      ++lineNumber;
      // Strips the carriage return of CRLF line ends.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string_view trimmed = Trim(line);
      // Lines continue only after the header, not on key lines, and not when a comment starts the
      // logical line; each piece is trimmed before joining, so "aa,\" followed by "  bb" gives
      // "aa,bb".
      bool continues = trimmed.ends_with('\\') && headerSeen && !trimmed.starts_with('[') &&
                       !(logical.empty() && trimmed.starts_with(';'));
      if (continues) trimmed.remove_suffix(1);
      logical += trimmed;
      if (!continues) break;
      // A backslash at the end of the last line leaves the data cut short.
      if (at >= all.size()) return fail(lineNumber, "the file ends inside a continued line");
    }
    std::string_view line = logical;
    if (!headerSeen) {
      // The first logical line must be the header; a blank line or comment before it fails.
      if (line != kHeader4 && line != kHeader5) return fail(firstLine, "not a registry file header");
      headerSeen = true;
      wide = line == kHeader5;
      continue;
    }
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail(firstLine, "key line without its closing bracket");
      std::string_view name = line.substr(1, line.size() - 2);
      // "[-name]" deletes; the name is trimmed after the '-', so "[- name]" names the same key.
      bool deletion = name.starts_with('-');
      if (deletion) name.remove_prefix(1);
      name = Trim(name);
      if (name.empty()) return fail(firstLine, "empty key name");
      result.operations.push_back(
          {deletion ? RegOperation::Kind::DeleteKey : RegOperation::Kind::CreateKey, std::string(name), {}, {}});
      key = std::string(name);
      // After a deletion, value lines are refused until a new key line appears.
      keyDeleted = deletion;
      continue;
    }
    // A value line: @=data or "name"=data.
    if (!key) return fail(firstLine, "value line before any key");
    if (keyDeleted) return fail(firstLine, "value line under a deleted key");
    std::string name;
    std::string_view rest = line;
    // '@' stands for the default value, whose name stays empty.
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      auto quoted = ReadQuoted(rest);
      if (!quoted) return fail(firstLine, "value name without its closing quote");
      name = *quoted;
    }
    rest = Trim(rest);
    if (!rest.starts_with('=')) return fail(firstLine, "value line without '='");
    rest = Trim(rest.substr(1));
    // "=-" deletes the value rather than setting it.
    if (rest == "-") {
      result.operations.push_back({RegOperation::Kind::DeleteValue, *key, name, {}});
      continue;
    }
    auto value = ReadData(rest, wide, why);
    if (!value) return fail(firstLine, why);
    result.operations.push_back({RegOperation::Kind::SetValue, *key, name, *value});
  }
  // The header is only unseen when the text has no lines at all.
  if (!headerSeen) return fail(0, "empty file");
  result.ok = true;
  return result;
}

// A key line is written before every key operation and before a value whose key differs from the
// previous one; after a deletion `current` is cleared, so a later value under that key gets a
// fresh key line.
std::string WriteRegFile(const std::vector<RegOperation>& operations) {
  std::string out = std::string(kHeader4) + "\n";
  std::optional<std::string> current;
  for (const RegOperation& op : operations) {
    bool valueLine = op.kind == RegOperation::Kind::SetValue || op.kind == RegOperation::Kind::DeleteValue;
    if (!valueLine || current != op.key) {
      out += "\n[";
      if (op.kind == RegOperation::Kind::DeleteKey) out += "-";
      out += op.key + "]\n";
      current = op.kind == RegOperation::Kind::DeleteKey ? std::nullopt : std::optional(op.key);
    }
    if (!valueLine) continue;
    out += op.name.empty() ? std::string("@") : Quote(op.name);
    out += "=";
    const RegValue& v = op.value;
    if (op.kind == RegOperation::Kind::DeleteValue) {
      out += "-";
    } else if (v.type == kRegSz && v.data.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
      out += Quote(v.data);
    } else if (v.type == kRegDword && v.data.size() == 4) {
      static const char kDigits[] = "0123456789abcdef";
      out += "dword:";
      for (int i = 3; i >= 0; --i) {
        unsigned char b = static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
      }
    } else {
      // String types get their terminating NUL back and are written as CP936 bytes, as REGEDIT4
      // reads hex(n) strings as ANSI.
      bool text = v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz;
      std::string bytes = text ? v.data + std::string(1, '\0') : v.data;
      char type[16];
      // The type goes out in lower-case hexadecimal, so type 11 becomes "hex(b):", as ReadData
      // reads it.
      std::snprintf(type, sizeof type, "hex(%x):", v.type);
      out += v.type == kRegBinary ? std::string("hex:") : std::string(type);
      out += HexList(bytes);
    }
    out += "\n";
  }
  return out;
}

}  // namespace platform
