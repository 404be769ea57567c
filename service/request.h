#pragma once
// One request message: {"FuncCode": <number>, "param0": ..., ..., "param6": ...}, parsed with
// JsonCpp as the service always read it (comments allowed, any root, trailing text ignored), and
// its members read with JsonCpp's accessors. A failed read throws; the handler answers it with
// "Not Found".
#include <json/json.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

// A text or path parameter that CP936 cannot hold exactly. "?" in place of what it cannot hold
// would sign, encrypt or open something other than what the page sent ("pay 😀 100" and
// "pay 🙂 100" would both sign "pay ? 100"), so the request is refused instead.
class TextNotGbk : public std::runtime_error {
 public:
  TextNotGbk() : std::runtime_error("a parameter that code page 936 cannot hold") {}
};

class Request {
 public:
  // The UTF-8 message (up to its first NUL) is parsed as it is, and each text converted to CP936
  // when it is read. Only when that parse fails is the message read the old way: converted to
  // CP936, every "\" replaced by "/", then parsed; this keeps pages working that send Windows
  // paths with bare backslashes. Nothing when neither parses, or when the message is no UTF-8.
  static std::optional<Request> Parse(std::string_view message);
  // The old way only.
  static std::optional<Request> ParseLegacy(std::string_view message);

  // "FuncCode" as an integer (asInt: a number is truncated, a missing member is 0).
  int FuncCode() const;

  // "paramN" read as: an integer (asInt); a text (asString: numbers as their decimal text, true
  // and false as words, a missing member as ""); a C string (asCString: JSON strings only).
  // Texts come back in CP936. A path has "\" replaced by "/". A text holding a NUL throws
  // std::invalid_argument; one that CP936 cannot hold exactly throws TextNotGbk.
  int Int(int n) const;
  std::string Text(int n, bool path = false) const;
  std::string CString(int n, bool path = false) const;

  // True when the message was read the old way.
  bool legacy() const { return legacyUtf8_.has_value(); }

 private:
  Request(Json::Value root, std::optional<Json::Value> legacyUtf8)
      : root_(std::move(root)), legacyUtf8_(std::move(legacyUtf8)) {}
  const Json::Value& Param(int n, bool path) const;
  std::string ToAnsi(int n, std::string text, bool path) const;

  Json::Value root_;
  // Read the old way: the message parsed again in UTF-8, for the paths and to tell whether a
  // text lost anything in CP936.
  std::optional<Json::Value> legacyUtf8_;
};

}  // namespace service
