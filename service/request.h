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
  // The UTF-8 message (up to its first NUL), in one of two forms, told apart before it is parsed:
  // - JSON: every "\" begins a JSON escape. Its escapes mean what JSON says; a lone surrogate
  //   (JSON.stringify writes half of a cut emoji as "\ud83d") is read as U+FFFD, which CP936
  //   cannot hold, so a parameter holding one is refused. Nothing when it does not parse: it is
  //   never read another way.
  // - the old form: some "\" begins no JSON escape ("C:\dir\a.txt", as older pages send Windows
  //   paths). Every "\" character becomes "/", then it is parsed.
  // Nothing when the message is no UTF-8.
  static std::optional<Request> Parse(std::string_view message);

  // "FuncCode" as an integer (asInt: a number is truncated, a missing member is 0).
  int FuncCode() const;

  // "paramN" read as: an integer (asInt); a text (asString: numbers as their decimal text, true
  // and false as words, a missing member as ""); a C string (asCString: JSON strings only).
  // Texts come back in CP936. A path has "\" replaced by "/"; a JSON path that its escapes would
  // give control characters ("C:\temp\new.txt" sent as it is) is taken as written, each "\" a "/".
  // A text holding a NUL throws std::invalid_argument; one that CP936 cannot hold exactly throws
  // TextNotGbk.
  int Int(int n) const;
  std::string Text(int n, bool path = false) const;
  std::string CString(int n, bool path = false) const;

 private:
  Request(Json::Value root, std::string parsed, bool legacy)
      : root_(std::move(root)), parsed_(std::move(parsed)), legacy_(legacy) {}
  std::string ToAnsi(const Json::Value& value, std::string text, bool path) const;

  Json::Value root_;
  std::string parsed_;  // the text JsonCpp parsed, which the values' offsets point into
  bool legacy_;         // the message was in the old form
};

}  // namespace service
