#pragma once
// One request message: {"FuncCode": <number>, "param0": ..., ..., "param6": ...}, parsed with
// JsonCpp as the service always read it (comments allowed, any root, trailing text ignored), and
// its members read with JsonCpp's accessors. A failed read throws; the handler answers it with
// "Not Found".
#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

namespace service {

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
  // Texts come back in CP936. A path has "\" replaced by "/". A text holding a NUL throws.
  int Int(int n) const;
  std::string Text(int n, bool path = false) const;
  std::string CString(int n, bool path = false) const;

  // True when the message was read the old way.
  bool legacy() const { return legacy_; }

 private:
  Request(Json::Value root, bool legacy) : root_(std::move(root)), legacy_(legacy) {}
  std::string ToAnsi(std::string text, bool path) const;

  Json::Value root_;
  bool legacy_;
};

}  // namespace service
