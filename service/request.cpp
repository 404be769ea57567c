#include "service/request.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "platform/text.h"

namespace service {
namespace {

const char* const kParamNames[] = {"param0", "param1", "param2", "param3", "param4", "param5", "param6"};

// The old reader's features: comments allowed, any value as the root, text after the value
// ignored, the last of duplicate members kept, nesting up to 1000 levels.
std::optional<Json::Value> ParseJson(std::string_view text) {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = true;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["allowSpecialFloats"] = false;
    builder["failIfExtra"] = false;
    builder["rejectDupKeys"] = false;
    builder["stackLimit"] = 1000;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value root;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // nesting too deep
  }
  return root;
}

// The UTF-16 unit of the four hexadecimal digits at `at`, or nothing.
std::optional<unsigned> HexUnit(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  const char* digits = text.data() + at;
  unsigned unit = 0;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The message as JSON is parsed, each lone surrogate escape made "\ufffd" (JsonCpp fails on a
// high one and passes a low one on as a malformed character); nothing when some "\" begins no
// JSON escape: the message is in the old form.
std::optional<std::string> AsJson(std::string_view message) {
  std::string text(message);
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') continue;
    if (at + 1 == text.size()) return std::nullopt;
    char escape = text[at + 1];
    if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) {
      ++at;
      continue;
    }
    std::optional<unsigned> unit = escape == 'u' ? HexUnit(text, at + 2) : std::nullopt;
    if (!unit) return std::nullopt;
    if (IsHighSurrogate(*unit) && text.compare(at + 6, 2, "\\u") == 0) {
      std::optional<unsigned> low = HexUnit(text, at + 8);
      if (low && IsLowSurrogate(*low)) {
        at += 11;  // a whole pair
        continue;
      }
    }
    if (IsHighSurrogate(*unit) || IsLowSurrogate(*unit)) text.replace(at + 2, 4, "fffd");
    at += 5;
  }
  return text;
}

}  // namespace

std::optional<Request> Request::Parse(std::string_view message) {
  message = message.substr(0, message.find('\0'));
  if (!platform::IsValidUtf8(message)) return std::nullopt;
  bool legacy = false;
  std::optional<std::string> text = AsJson(message);
  if (!text) {
    // In UTF-8 a byte 0x5C is always "\" itself, never part of a character: the rule acts on
    // characters ("乗", CP936 81 5C, stays whole).
    legacy = true;
    text.emplace(message);
    std::replace(text->begin(), text->end(), '\\', '/');
  }
  std::optional<Json::Value> root = ParseJson(*text);
  if (!root) return std::nullopt;
  return Request(std::move(*root), std::move(*text), legacy);
}

int Request::FuncCode() const { return root_["FuncCode"].asInt(); }

int Request::Int(int n) const { return root_[kParamNames[n]].asInt(); }

std::string Request::Text(int n, bool path) const {
  const Json::Value& value = root_[kParamNames[n]];
  return ToAnsi(value, value.asString(), path);
}

std::string Request::CString(int n, bool path) const {
  const Json::Value& value = root_[kParamNames[n]];
  value.asCString();  // JSON strings only
  return ToAnsi(value, value.asString(), path);
}

std::string Request::ToAnsi(const Json::Value& value, std::string text, bool path) const {
  // A text cut at a NUL would be signed or encrypted in part.
  if (text.find('\0') != std::string::npos) throw std::invalid_argument("a NUL in a text parameter");
  if (path && !legacy_ && value.isString() &&
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    // No path holds a control character: a Windows path whose bare backslashes happen to form
    // JSON escapes. The string as written, between its quotes.
    ptrdiff_t start = value.getOffsetStart(), limit = value.getOffsetLimit();
    if (start >= 0 && limit >= start + 2 && static_cast<size_t>(limit) <= parsed_.size())
      text = parsed_.substr(static_cast<size_t>(start) + 1, static_cast<size_t>(limit - start) - 2);
  }
  if (path) std::replace(text.begin(), text.end(), '\\', '/');
  std::optional<std::string> exact = platform::Utf8ToGbkExact(text);
  if (!exact) throw TextNotGbk();
  return std::move(*exact);
}

}  // namespace service
