/*
 * Reads the key configuration XML and turns each "DEV" child of its root into a DeviceType, and
 * builds the file's path from the Windows directory and the system's bitness. ForEachDevice loads
 * the file afresh on every call and walks the root's "DEV" children in order, handing each parsed
 * device to a callback that may stop the walk. AllDeviceTypes keeps every device; FindBy stops at
 * the first whose chosen field matches. ParseDecryptForm splits a decimal number into tens and
 * units.
 */
#include "signing/keyconfig/key_config.h"

#include <cstdint>

#include "platform/system.h"
#include "platform/xml/xml_document.h"

namespace sablin::keyconfig {
namespace {

// The text of the first child named `name` of the current element.
std::string ReadValue(platform::XmlDocument& xml, std::string_view name) {
  // Rewinding first lets each read search all children of the "DEV", whatever order they are
  // written in.
  xml.RewindChildren();
  return xml.FindChild(name) ? xml.ChildText() : std::string();
}

// Calls `found` with each "DEV" of the file, in document order, until it returns false.
template <typename Fn>
void ForEachDevice(const std::string& configPath, Fn found) {
  platform::XmlDocument xml;
  xml.Load(configPath);
  if (!xml.ToRoot()) return;
  while (xml.FindChild("DEV")) {
    xml.EnterChild();
    DeviceType type;
    type.cspName = ReadValue(xml, "cspname");
    type.devName = ReadValue(xml, "devname");
    type.deviceLibrary = ReadValue(xml, "gmdll");
    type.sealLibrary = ReadValue(xml, "sealdll");
    type.decryptFunction = ReadValue(xml, "sm2decrypt");
    type.parameterNumber = ReadValue(xml, "parameternumber");
    // A false return stops the walk at once; the document is local to this call, so the element is
    // not left.
    if (!found(std::move(type))) return;
    // Back at the root, the next FindChild moves on to the following "DEV".
    xml.Leave();
  }
}

std::optional<DeviceType> FindBy(const std::string& configPath, std::string DeviceType::*key, std::string_view value) {
  std::optional<DeviceType> match;
  ForEachDevice(configPath, [&](DeviceType type) {
    // Returning true keeps walking, so with two devices sharing a value the first in document
    // order is the one returned.
    if (type.*key != value) return true;
    match = std::move(type);
    return false;
  });
  return match;
}

}  // namespace

std::string BuildConfigPath(const std::string* windowsDirectory, int osBits) {
  // Both a null pointer and an empty folder give the empty path.
  if (!windowsDirectory || windowsDirectory->empty()) return {};
  // Any bitness but 32 picks SysWOW64, so 64 gives dir + "/SysWOW64/QUVOKeyConfig.xml".
  const char* folder = osBits == 32 ? "/System32/" : "/SysWOW64/";
  return *windowsDirectory + folder + "QUVOKeyConfig.xml";
}

std::string CurrentConfigPath() {
  auto dir = platform::WindowsDirectory();
  // An absent directory becomes a null pointer, which BuildConfigPath turns into the empty path.
  return BuildConfigPath(dir ? &*dir : nullptr, platform::OsBits());
}

std::vector<DeviceType> AllDeviceTypes(const std::string& configPath) {
  std::vector<DeviceType> types;
  ForEachDevice(configPath, [&](DeviceType type) {
    types.push_back(std::move(type));
    return true;
  });
  return types;
}

std::optional<DeviceType> FindByProvider(const std::string& configPath, std::string_view cspName) {
  return FindBy(configPath, &DeviceType::cspName, cspName);
}

std::optional<DeviceType> FindByDeviceName(const std::string& configPath, std::string_view devName) {
  return FindBy(configPath, &DeviceType::devName, devName);
}

DecryptForm ParseDecryptForm(std::string_view text) {
  size_t i = 0;
  // Space plus '\t' through '\r' is the set C's isspace accepts in the "C" locale.
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // Clamping keeps the negation and the int32 cast defined: "99999999999" becomes 2147483647,
    // giving {214748364, 7}.
    if (n > INT32_MAX) n = INT32_MAX;  // no form lies out there; keep the division defined
  }
  int32_t value = static_cast<int32_t>(negative ? -n : n);
  // Division truncates toward zero: "51" gives {5, 1}, "4" gives {0, 4}, "-15" gives {-1, -5}, and
  // text with no digits gives {0, 0}.
  return {value / 10, value % 10};
}

}  // namespace sablin::keyconfig
