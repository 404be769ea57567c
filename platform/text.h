#pragma once
// Text inside the system is "ANSI": bytes in code page 936 (GBK), held in std::string.
// These are the conversions at the edges: UTF-8 (wire, file system, X.509 strings, screen).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-8 to CP936. A character with no CP936 form, or a malformed UTF-8 sequence, becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// CP936 to UTF-8. A byte sequence that is not CP936 becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// UTF-16 (host order code units) to CP936, with "?" for what has no CP936 form.
std::string Utf16ToGbk(std::u16string_view utf16);

// Big-endian UTF-16 bytes (an ASN.1 BMPString) to CP936.
std::string Utf16BeBytesToGbk(std::string_view bytes);

// The longest prefix of `gbk` of at most `maxBytes` bytes that does not split a double-byte character.
std::string_view CutGbk(std::string_view gbk, size_t maxBytes);

// The same conversions, exact or not at all: nothing when a character has no form on the other
// side, the input is not well formed, or converting back would not give the input again (two
// characters with one CP936 form). For file paths, which must name the file meant or none.
std::optional<std::string> Utf8ToGbkExact(std::string_view utf8);
std::optional<std::string> GbkToUtf8Exact(std::string_view gbk);

// True when the text is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// True when the UTF-8 text converts to CP936 exactly (Utf8ToGbkExact).
bool IsGbkRepresentable(std::string_view utf8);

// Upper or lower case of the ASCII letters only; every other byte, GBK ones included, as it is.
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
// Equal when the ASCII letters are compared without case (header names, encoding names, origins).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True for a byte that starts a double-byte CP936 character (the next byte belongs to it).
inline bool IsGbkLeadByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x81 && u <= 0xFE;
}

// The text without the blanks (spaces and tabs) at its ends.
std::string_view TrimBlanks(std::string_view text);

// Lower case of the single-byte ASCII letters of a CP936 text; the two bytes of a double-byte
// character stay as they are, even where the second byte is an ASCII letter. For comparing names
// without regard to case, as Windows compares section, key and registry names.
std::string GbkFoldCase(std::string_view gbk);
bool GbkEqualNoCase(std::string_view a, std::string_view b);

// The parts of a CP936 text between single-byte separators (any of `separators`); a byte inside a
// double-byte character is never taken as one ("乗" ends in the byte of "\"). Empty parts dropped.
std::vector<std::string_view> SplitGbk(std::string_view gbk, std::string_view separators);

// A UTF-8 literal in the source as CP936: for the system's fixed Chinese texts.
inline std::string Gbk(std::string_view utf8Literal) { return Utf8ToGbk(utf8Literal); }

// Such a literal with its first "%s" replaced by a CP936 text, taken as it is.
std::string GbkFormat(std::string_view utf8Template, std::string_view gbkArgument);

}  // namespace platform
