/*
 * Converts text between CP936 and UTF-8 or UTF-16 with iconv, and walks CP936 byte strings without
 * splitting double-byte characters. Every conversion runs through Convert. A per-encoding length
 * function decides how many input bytes one unconvertible character takes before the replacement
 * is written. The exact variants wrap Convert to notice any replacement, then convert back to
 * catch characters that share one CP936 form. The cutting, case-folding and splitting helpers step
 * over the byte after a lead byte, so it is never read as ASCII.
 */
#include "platform/text.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// One conversion with iconv; `onInvalid` decides what an unconvertible input sequence becomes.
// Returns false only when iconv cannot be opened at all.
template <typename SkipFn>
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, std::string_view replacement,
             SkipFn skipLength) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // Only a size guess; output grows in 4096-byte chunks as needed.
  out.reserve(in.size() * 3 / 2 + 4);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    // A result other than -1 means all input was converted. E2BIG only means the chunk filled, and
    // what fit is already appended.
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated sequence at the end): replace one input character.
    size_t skip = skipLength(reinterpret_cast<const unsigned char*>(inPtr), inLeft);
    // A length of 0, or one past the end, would stall or overrun, so at least one byte is always
    // skipped.
    if (skip == 0 || skip > inLeft) skip = 1;
    out.append(replacement);
    inPtr += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return true;
}

size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  // Example: E4 41 claims a three-byte character, but 41 is no continuation byte, so only E4
  // becomes "?" and the "A" converts on the next round. A stray continuation byte or invalid lead
  // byte counts as one.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  size_t available = n < left ? n : left;
  for (size_t i = 1; i < available; ++i) {
    if ((p[i] & 0xC0) != 0x80) return i;  // malformed: skip what was well-formed so far
  }
  return available;
}

size_t GbkSequenceLength(const unsigned char* p, size_t left) {
  // A lead byte with any byte after it takes both, whatever the second is; otherwise one byte is
  // taken.
  return (p[0] >= 0x81 && p[0] <= 0xFE && left >= 2) ? 2 : 1;
}

// Goes one code unit at a time, so a broken surrogate pair costs two replacements; an odd last
// byte counts as one.
size_t Utf16SequenceLength(const unsigned char*, size_t left) { return left >= 2 ? 2 : left; }

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out;
  Convert("CP936", "UTF-8", utf8, out, "?", Utf8SequenceLength);
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  Convert("UTF-8", "CP936", gbk, out, "\xEF\xBF\xBD", GbkSequenceLength);
  return out;
}

std::string Utf16ToGbk(std::u16string_view utf16) {
  std::string out;
  // The code units' bytes in memory are read as UTF-16LE.
  std::string_view bytes(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
  Convert("CP936", "UTF-16LE", bytes, out, "?", Utf16SequenceLength);
  return out;
}

std::string Utf16BeBytesToGbk(std::string_view bytes) {
  std::string out;
  Convert("CP936", "UTF-16BE", bytes, out, "?", Utf16SequenceLength);
  return out;
}

// Example: "A", then a double-byte character, then "B", with maxBytes 2 gives "A", because the
// character would end at byte 3; with maxBytes 3 it gives the first three bytes.
std::string_view CutGbk(std::string_view gbk, size_t maxBytes) {
  if (gbk.size() <= maxBytes) return gbk;
  size_t i = 0;
  while (i < maxBytes) {
    size_t n = (IsGbkLeadByte(gbk[i]) && i + 1 < gbk.size()) ? 2 : 1;
    if (i + n > maxBytes) break;
    i += n;
  }
  return gbk.substr(0, i);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string GbkFormat(std::string_view utf8Template, std::string_view gbkArgument) {
  // The template is converted before the argument goes in, so the CP936 argument never passes
  // through Utf8ToGbk.
  std::string text = Gbk(utf8Template);
  size_t at = text.find("%s");
  // Only the first "%s" is replaced; a template without one comes back converted, without the
  // argument.
  return at == std::string::npos ? text : text.replace(at, 2, gbkArgument);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string GbkFoldCase(std::string_view gbk) {
  std::string out(gbk);
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    // A trail byte may fall in the ASCII capital range 0x41 to 0x5A, so it is stepped over rather
    // than lowered.
    if (IsGbkLeadByte(c) && i + 1 < out.size()) {
      ++i;  // the trail byte of a double-byte character
    } else {
      out[i] = AsciiLower(c);
    }
  }
  return out;
}

bool GbkEqualNoCase(std::string_view a, std::string_view b) {
  // Folding keeps the length, so unequal sizes can never match, and checking them first skips both
  // copies.
  return a.size() == b.size() && GbkFoldCase(a) == GbkFoldCase(b);
}

std::vector<std::string_view> SplitGbk(std::string_view gbk, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to i == size treats the end as a last separator, which flushes the final part.
  // Example: "/a//b/" split at "/" gives "a" and "b"; the empty parts fail i > start.
  for (size_t i = 0; i <= gbk.size(); ++i) {
    if (i < gbk.size()) {
      if (IsGbkLeadByte(gbk[i]) && i + 1 < gbk.size()) {
        ++i;
        continue;
      }
      if (separators.find(gbk[i]) == std::string_view::npos) continue;
    }
    if (i > start) parts.push_back(gbk.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

namespace {

// `text` converted from `from` to `to` when every character converts and the result converts back
// to `text` exactly; nothing otherwise.
std::optional<std::string> ConvertExact(const char* to, const char* from, std::string_view text,
                                        std::string_view replacement,
                                        size_t (*sequenceLength)(const unsigned char*, size_t),
                                        std::string (*back)(std::string_view)) {
  std::string out;
  bool lossless = true;
  // The callback runs only when a sequence cannot convert, so one call is enough to mark the
  // result lossy.
  if (!Convert(to, from, text, out, replacement, [&](const unsigned char* p, size_t left) {
        lossless = false;
        return sequenceLength(p, left);
      })) {
    return std::nullopt;
  }
  // The round trip catches several inputs that share one output form, which iconv reports as
  // success.
  if (!lossless || back(out) != text) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToGbkExact(std::string_view utf8) {
  return ConvertExact("CP936", "UTF-8", utf8, "?", Utf8SequenceLength, GbkToUtf8);
}

std::optional<std::string> GbkToUtf8Exact(std::string_view gbk) {
  return ConvertExact("UTF-8", "CP936", gbk, "\xEF\xBF\xBD", GbkSequenceLength, Utf8ToGbk);
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The sequence length, and the range of the second byte that rules out overlong forms,
    // surrogates and code points above U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Example: ED A0 80 would encode a surrogate, but after ED the second byte may be at most 9F,
    // so it fails. E0 80 80, an overlong form, fails the A0 lower bound. C0, C1, F5 and above, and
    // a lone continuation byte fall to the else branch.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length check comes first, so no byte past the end is read.
    if (size - i < length || p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The converted text is built in full and then dropped.
bool IsGbkRepresentable(std::string_view utf8) { return Utf8ToGbkExact(utf8).has_value(); }

}  // namespace platform
