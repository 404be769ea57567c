/*
 * Reads and writes a folder's seal list as JSON. The file is an object whose "devices" array
 * holds, for each device, its "name" and a "seals" array of objects with "id", "name" and a Base64
 * "seal". ReadSeals replaces the caller's Seals entirely, and WriteSeals writes the whole list
 * back. Any change is therefore a read, an edit in memory and a full write. DefaultHome picks the
 * folder from the environment on each call.
 */
#include "outside/sealprovider/seal_store.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <json/json.h>

#include "platform/base64.h"
#include "platform/files.h"

namespace sealprovider {
namespace {

constexpr const char* kFile = "/seals.json";

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

// The first device of that name, or null when there is none.
DeviceSeals* Seals::Find(const std::string& device) {
  for (DeviceSeals& d : devices) {
    if (d.device == device) return &d;
  }
  return nullptr;
}

std::string DefaultHome() {
  // An empty variable counts as unset. With HOME unset as well, the path starts at "/.local".
  if (const char* home = std::getenv("SEALPROVIDER_HOME"); home && *home) return home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/sealprovider";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/sealprovider";
}

bool ReadSeals(const std::string& folder, Seals& seals, std::string* error) {
  // Cleared first, so a missing file yields an empty list. After a later failure, the devices read
  // before the bad one are still in `seals`.
  seals = {};
  const std::string path = folder + kFile;
  struct stat st;
  // Only a missing file means no seals. Any other lstat failure goes on to ReadWholeFile, which
  // then decides.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;  // nothing made yet
  // Read as every input is: a regular file only, opened without waiting (a FIFO would hold every
  // seal call in open).
  std::vector<uint8_t> bytes;
  if (platform::ReadWholeFile(platform::NativePath{path}, bytes) != platform::FileError::None) {
    SetError(error, "cannot read " + path + " as a regular file");
    return false;
  }
  Json::Value root;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string parseError;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  // The "format" member that WriteSeals writes is not checked here. Missing "name" and "id"
  // members read as empty strings.
  if (!reader->parse(text, text + bytes.size(), &root, &parseError) || !root.isObject() || !root["devices"].isArray()) {
    SetError(error, folder + kFile + " is not a seal list: " + parseError);
    return false;
  }
  for (const Json::Value& d : root["devices"]) {
    DeviceSeals device;
    device.device = d["name"].asString();
    for (const Json::Value& s : d["seals"]) {
      StoredSeal seal{s["id"].asString(), s["name"].asString(), {}};
      // One seal that is not Base64 fails the whole read; its ID and device are named in the
      // error.
      if (!base64::Decode(s["seal"].asString(), seal.der)) {
        SetError(error, "the seal " + seal.id + " of " + device.device + " is not Base64");
        return false;
      }
      device.seals.push_back(std::move(seal));
    }
    seals.devices.push_back(std::move(device));
  }
  return true;
}

bool WriteSeals(const std::string& folder, const Seals& seals, std::string* error) {
  // An existing folder is accepted with whatever mode it already has.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, "cannot create " + folder + ": " + std::strerror(errno));
    return false;
  }
  Json::Value root(Json::objectValue);
  root["format"] = 1;
  root["devices"] = Json::Value(Json::arrayValue);
  for (const DeviceSeals& d : seals.devices) {
    Json::Value device(Json::objectValue);
    device["name"] = d.device;
    device["seals"] = Json::Value(Json::arrayValue);
    for (const StoredSeal& s : d.seals) {
      Json::Value seal(Json::objectValue);
      seal["id"] = s.id;
      seal["name"] = s.name;
      seal["seal"] = base64::Encode(s.der);
      device["seals"].append(seal);
    }
    root["devices"].append(device);
  }
  const std::string path = folder + kFile;
  Json::StreamWriterBuilder writer;
  // Each level is indented by one space, and a newline ends the file.
  writer["indentation"] = " ";
  const std::string text = Json::writeString(writer, root) + '\n';
  // The user's alone, whatever the umask, like the folder.
  if (!platform::WriteWholeFile(platform::NativePath{path}, text.data(), text.size(), 0600)) {
    SetError(error, "cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace sealprovider
