#pragma once
// Test controls of our stand-ins for outside libraries, switched on through files in the folder
// they serve:
//   "calls.log"  when the file exists, every call appends one line to it;
//   "force"      rules that make a function misbehave, one per line:
//                  <function> <result> [<call>]   return <result> (hex 0x... or decimal) and do nothing
//                  <function> <mode> [<call>]     misbehave as the library names <mode>
//                <call> is the number of the call of that function since the library was loaded;
//                without it the rule holds for every call. "#" starts a comment.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testcontrols {

struct Forced {
  std::optional<uint32_t> result;
  std::string mode;  // the last mode word that applies; empty for none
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

// The tools' commands on a folder's controls: "log on|off|show|clear" (show writes the log to
// `out`), "force FUNCTION RESULT|MODE [CALL]" (a rule added) and "force" with `clear` (no rule).
// Empty, or what is wrong.
std::string ToolCommand(const std::string& folder, const std::string& command,
                        const std::vector<std::string>& arguments, bool clear, std::ostream& out);

}  // namespace testcontrols
