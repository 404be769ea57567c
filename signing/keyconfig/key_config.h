#pragma once
// The key configuration ("QUVOKeyConfig.xml"): one "DEV" element per type of USB key, naming the
// provider its certificates are registered under, its device name, its SKF device library, its seal
// provider library and its SM2 decrypt function. The file is read anew by every lookup and never
// written: a change takes effect with the next operation. All texts are CP936.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sablin::keyconfig {

// One "DEV" element; a child it lacks reads as empty text.
struct DeviceType {
  std::string cspName;          // "cspname"
  std::string devName;          // "devname"
  std::string deviceLibrary;    // "gmdll": path of the SKF device library
  std::string sealLibrary;      // "sealdll": path of the seal provider library
  std::string decryptFunction;  // "sm2decrypt": name of the SM2 decrypt function
  std::string parameterNumber;  // "parameternumber": its calling form, see ParseDecryptForm
};

// The key configuration's path for the folder standing for the Windows directory and the system's
// bitness ("SysWOW64" on 64-bit systems, "System32" on 32-bit ones); empty without a folder.
std::string BuildConfigPath(const std::string* windowsDirectory, int osBits);
// The path for this machine (platform::WindowsDirectory, platform::OsBits).
std::string CurrentConfigPath();

// Every "DEV" (children of the root, document order); empty when the file is missing or malformed.
std::vector<DeviceType> AllDeviceTypes(const std::string& configPath);

// The first "DEV" (document order, children of the root only) whose "cspname" equals `cspName`
// byte for byte; nothing when the file is missing, malformed or has none.
std::optional<DeviceType> FindByProvider(const std::string& configPath, std::string_view cspName);

// The same by "devname".
std::optional<DeviceType> FindByDeviceName(const std::string& configPath, std::string_view devName);

// The calling form of the decrypt function: "parameternumber" read as C's atoi reads it (leading
// white space, a sign, then digits; anything else ends the number), N / 10 and N % 10.
struct DecryptForm {
  int arguments = 0;  // 4: f(container, blob, out, len); 5: f(container, extra, blob, out, len)
  int extra = 0;      // the extra argument of the five-argument form
};
DecryptForm ParseDecryptForm(std::string_view parameterNumber);

}  // namespace sablin::keyconfig
