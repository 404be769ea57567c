#include "service/request.h"

#include <algorithm>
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

}  // namespace

std::optional<Request> Request::Parse(std::string_view message) {
  message = message.substr(0, message.find('\0'));
  if (!platform::IsValidUtf8(message)) return std::nullopt;
  if (std::optional<Json::Value> root = ParseJson(message)) return Request(std::move(*root), std::nullopt);
  return ParseLegacy(message);
}

std::optional<Request> Request::ParseLegacy(std::string_view message) {
  message = message.substr(0, message.find('\0'));
  if (!platform::IsValidUtf8(message)) return std::nullopt;
  std::string ansi = platform::Utf8ToGbk(message);
  std::replace(ansi.begin(), ansi.end(), '\\', '/');
  std::optional<Json::Value> root = ParseJson(ansi);
  if (!root) return std::nullopt;
  // Paths are read from the same text in UTF-8, to be converted on their own, exactly. In UTF-8
  // a byte 0x5C is always "\" itself, never part of a character: the structure is the same, and
  // it parses whenever the CP936 text did.
  std::string utf8(message);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  std::optional<Json::Value> twin = ParseJson(utf8);
  if (!twin) return std::nullopt;
  return Request(std::move(*root), std::move(twin));
}

int Request::FuncCode() const { return root_["FuncCode"].asInt(); }

int Request::Int(int n) const { return root_[kParamNames[n]].asInt(); }

const Json::Value& Request::Param(int n, bool path) const {
  return (path && legacyUtf8_ ? *legacyUtf8_ : root_)[kParamNames[n]];
}

std::string Request::Text(int n, bool path) const { return ToAnsi(n, Param(n, path).asString(), path); }

std::string Request::CString(int n, bool path) const {
  const Json::Value& value = Param(n, path);
  value.asCString();  // JSON strings only
  return ToAnsi(n, value.asString(), path);
}

std::string Request::ToAnsi(int n, std::string text, bool path) const {
  // A text cut at a NUL would be signed or encrypted in part.
  if (text.find('\0') != std::string::npos) throw std::invalid_argument("a NUL in a text parameter");
  if (path) {
    std::replace(text.begin(), text.end(), '\\', '/');
  } else if (legacy()) {
    // Already CP936, the old way; the same member in UTF-8 tells whether anything was lost.
    if (!platform::IsGbkRepresentable((*legacyUtf8_)[kParamNames[n]].asString())) throw TextNotGbk();
    return text;
  }
  std::optional<std::string> exact = platform::Utf8ToGbkExact(text);
  if (!exact) throw TextNotGbk();
  return std::move(*exact);
}

}  // namespace service
