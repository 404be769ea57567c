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
  // Texts come back in CP936, with "?" for what CP936 cannot hold. A text holding a NUL throws.
  // A path has "\" replaced by "/" and is converted exactly; one that cannot be comes back as
  // kNoFile.
  int Int(int n) const;
  std::string Text(int n, bool path = false) const;
  std::string CString(int n, bool path = false) const;

  // What a path that CP936 cannot hold is passed as: a byte that no CP936 text holds, so that the
  // library refuses it (-10101025) rather than read or write another file ("r😀.txt" is not
  // "r?.txt").
  static constexpr std::string_view kNoFile = "\xFF";

  // True when the message was read the old way.
  bool legacy() const { return legacyPaths_.has_value(); }

 private:
  Request(Json::Value root, std::optional<Json::Value> legacyPaths)
      : root_(std::move(root)), legacyPaths_(std::move(legacyPaths)) {}
  const Json::Value& Param(int n, bool path) const;
  std::string ToAnsi(std::string text, bool path) const;

  Json::Value root_;
  // Read the old way: the message parsed again in UTF-8, for the paths.
  std::optional<Json::Value> legacyPaths_;
};

}  // namespace service
