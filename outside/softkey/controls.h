#pragma once
// softkey's test controls (outside/testcontrols), switched on through the key's folder:
//   "calls.log"  every call appends one line: the function, then tab-separated key=value fields:
//                its arguments (handles as dev=, app=, con=; names; sizes and lengths as passed),
//                rc= its result, what it handed out (new handles, outsize=, outlen=, retry=,
//                dropped= for handles a close took down with it), and open= the handles open
//                afterwards. Loading and unloading the library write "load" and "unload" (with
//                open=). PINs are never written;
//   "force"      <function> <result> [<call>] or <function> <mode> [<call>], modes: unterminated
//                (a name list without its final NULs), oversize (a returned length 100 bytes beyond
//                the buffer), short (a decrypted key of 15 bytes, an RSA signature one byte short).
#include <cstdint>
#include <optional>
#include <string>

#include "outside/testcontrols/test_controls.h"

namespace softkey {

enum class Mode { None, Unterminated, Oversize, Short };

struct Forced {
  std::optional<uint32_t> result;
  Mode mode = Mode::None;
};

class Controls {
 public:
  explicit Controls(std::string folder) : controls_(std::move(folder)) {}
  // Counts this call of `function` and says what is forced on it.
  Forced Next(const std::string& function) {
    testcontrols::Forced forced = controls_.Next(function);
    const std::string& m = forced.mode;
    return {forced.result, m == "unterminated" ? Mode::Unterminated
                           : m == "oversize"   ? Mode::Oversize
                           : m == "short"      ? Mode::Short
                                               : Mode::None};
  }
  // Appends a line to the call log when it is switched on.
  void Log(const std::string& line) const { controls_.Log(line); }

  static constexpr const char* kLogFile = testcontrols::Controls::kLogFile;
  static constexpr const char* kForceFile = testcontrols::Controls::kForceFile;

 private:
  testcontrols::Controls controls_;
};

}  // namespace softkey
