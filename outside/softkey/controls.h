#pragma once
// Test controls, switched on through the key's folder:
//   "calls.log"  when the file exists, every call appends one line to it: the function, then
//                tab-separated key=value fields: its arguments (handles as dev=, app=, con=;
//                names; sizes and lengths as passed), rc= its result, what it handed out
//                (new handles, outsize=, outlen=, retry=, dropped= for handles a close took
//                down with it), and open= the handles open afterwards. Loading and unloading
//                the library write "load" and "unload" (with open=). PINs are never written;
//   "force"      rules that make a function misbehave, one per line:
//                  <function> <result> [<call>]   return <result> (hex 0x... or decimal) and do nothing
//                  <function> <mode> [<call>]     modes: unterminated (a name list without its final
//                                                 NULs), oversize (a returned length 100 bytes beyond
//                                                 the buffer), short (a decrypted key of 15 bytes,
//                                                 an RSA signature one byte short)
//                <call> is the number of the call of that function since the library was loaded;
//                without it the rule holds for every call. "#" starts a comment.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace softkey {

enum class Mode { None, Unterminated, Oversize, Short };

struct Forced {
  std::optional<uint32_t> result;
  Mode mode = Mode::None;
};

class Controls {
 public:
  explicit Controls(std::string folder) : folder_(std::move(folder)) {}
  // Counts this call of `function` and says what is forced on it.
  Forced Next(const std::string& function);
  // Appends a line to the call log when it is switched on.
  void Log(const std::string& line) const;

  static constexpr const char* kLogFile = "/calls.log";
  static constexpr const char* kForceFile = "/force";

 private:
  std::string folder_;
  std::map<std::string, uint32_t> calls_;
};

}  // namespace softkey
