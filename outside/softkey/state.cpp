/*
 * Keeps a software key's devices, applications, containers and files as one JSON file in a folder
 * that several processes share. Update and Read take an exclusive flock on the folder's lock file.
 * Load then parses the file only when its size, inode or modification time differ from those
 * recorded at the last load or save. The caller's work runs on the cached State, and Save writes
 * it back only when that work returned true. ToJson and FromJson map State to that JSON layout and
 * back, with certificates and file contents as Base64.
 */
#include "outside/softkey/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <json/json.h>

#include "outside/softkey/codec.h"
#include "platform/files.h"

namespace softkey {
namespace {

// FromJson rejects a file whose "format" is any other number; a missing "format" reads as 0.
constexpr int kFormat = 1;
constexpr const char* kStateFile = "/softkey.json";
constexpr const char* kLockFile = "/softkey.lock";

// Linear search returning the first match, so a duplicate name hides later items; the pointer is
// valid only until the vector grows or cached_ is reassigned by Load.
template <typename T>
T* FindByName(std::vector<T>& items, const std::string& name) {
  for (T& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// A null `error` means the caller wants no text.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// An exclusive lock on the folder's lock file for the lifetime of the object.
class FolderLock {
 public:
  // LOCK_EX blocks until no other descriptor holds the lock; the lock file is created (mode 0600)
  // when missing. When open or flock fails, fd_ stays -1 and ok() is false.
  explicit FolderLock(const std::string& folder) {
    fd_ = ::open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Closing the descriptor releases the lock.
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Json::Value PairToJson(const KeyPair& pair) {
  Json::Value v(Json::objectValue);
  v["privateKey"] = pair.privateKeyPem;
  v["certificate"] = ToBase64(pair.certificate);
  return v;
}

// Throws Json::Exception or std::runtime_error on a value of the wrong kind.
std::vector<uint8_t> Bytes(const Json::Value& v) {
  auto bytes = FromBase64(v.asString());
  if (!bytes) throw std::runtime_error("bad Base64");
  return *bytes;
}

// A missing privateKey reads as an empty string, meaning no key; a certificate that is not valid
// Base64 throws.
KeyPair PairFromJson(const Json::Value& v) { return {v["privateKey"].asString(), Bytes(v["certificate"])}; }

Json::Value ToJson(const State& state) {
  Json::Value root(Json::objectValue);
  root["format"] = kFormat;
  Json::Value& devices = root["devices"] = Json::Value(Json::arrayValue);
  for (const Device& d : state.devices) {
    Json::Value dv(Json::objectValue);
    dv["name"] = d.name;
    dv["present"] = d.present;
    Json::Value& apps = dv["applications"] = Json::Value(Json::arrayValue);
    for (const Application& a : d.applications) {
      Json::Value av(Json::objectValue);
      av["name"] = a.name;
      Json::Value& pin = av["userPin"] = Json::Value(Json::objectValue);
      pin["salt"] = a.userPin.salt;
      pin["hash"] = a.userPin.hash;
      pin["iterations"] = a.userPin.iterations;
      pin["maxRetries"] = a.userPin.maxRetries;
      pin["retriesLeft"] = a.userPin.retriesLeft;
      Json::Value& containers = av["containers"] = Json::Value(Json::arrayValue);
      for (const Container& c : a.containers) {
        Json::Value cv(Json::objectValue);
        cv["name"] = c.name;
        cv["sign"] = PairToJson(c.sign);
        cv["encrypt"] = PairToJson(c.encrypt);
        containers.append(cv);
      }
      Json::Value& files = av["files"] = Json::Value(Json::arrayValue);
      for (const StoredFile& f : a.files) {
        Json::Value fv(Json::objectValue);
        fv["name"] = f.name;
        fv["readRights"] = f.readRights;
        fv["writeRights"] = f.writeRights;
        fv["data"] = ToBase64(f.data);
        files.append(fv);
      }
      apps.append(av);
    }
    devices.append(dv);
  }
  return root;
}

// Every exception leaves this function, so Load either replaces the whole cached state or keeps
// the old one; a missing array iterates as empty.
State FromJson(const Json::Value& root) {
  if (root["format"].asInt() != kFormat) throw std::runtime_error("unknown state format");
  State state;
  for (const Json::Value& dv : root["devices"]) {
    Device d;
    d.name = dv["name"].asString();
    d.present = dv["present"].asBool();
    for (const Json::Value& av : dv["applications"]) {
      Application a;
      a.name = av["name"].asString();
      const Json::Value& pin = av["userPin"];
      a.userPin = {pin["salt"].asString(), pin["hash"].asString(), pin["iterations"].asUInt(),
                   pin["maxRetries"].asUInt(), pin["retriesLeft"].asUInt()};
      for (const Json::Value& cv : av["containers"]) {
        a.containers.push_back({cv["name"].asString(), PairFromJson(cv["sign"]), PairFromJson(cv["encrypt"])});
      }
      for (const Json::Value& fv : av["files"]) {
        a.files.push_back(
            {fv["name"].asString(), fv["readRights"].asUInt(), fv["writeRights"].asUInt(), Bytes(fv["data"])});
      }
      d.applications.push_back(std::move(a));
    }
    state.devices.push_back(std::move(d));
  }
  return state;
}

}  // namespace

Container* Application::FindContainer(const std::string& n) { return FindByName(containers, n); }
StoredFile* Application::FindFile(const std::string& n) { return FindByName(files, n); }
Application* Device::FindApplication(const std::string& n) { return FindByName(applications, n); }
Device* State::FindDevice(const std::string& n) { return FindByName(devices, n); }

// Empty variables count as unset. Example: XDG_DATA_HOME="/d" with no SOFTKEY_HOME gives
// "/d/softkey"; with HOME also unset the last branch gives "/.local/share/softkey".
std::string DefaultHome() {
  if (const char* home = std::getenv("SOFTKEY_HOME"); home && *home) return home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/softkey";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/softkey";
}

Store::Store(std::string folder) : folder_(std::move(folder)) {}

// An existing folder is accepted. Without a state file, Update's Load yields an empty State and
// the work returns true, so Save writes that empty state.
bool Store::Initialize(std::string* error) {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, "cannot create " + folder_ + ": " + std::strerror(errno));
    return false;
  }
  struct stat st;
  if (::stat((folder_ + kStateFile).c_str(), &st) == 0) return true;
  return Update([](State&) { return true; }, error);
}

// A missing file gives an empty state and cachedSize_ -1, which no real file's size matches, so
// the file is parsed once it appears.
bool Store::Load(std::string* error) {
  std::string path = folder_ + kStateFile;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      SetError(error, "cannot read " + path);
      return false;
    }
    cached_ = State{};  // a folder without state: no device
    haveCache_ = true;
    cachedSize_ = -1;
    return true;
  }
  // Size, inode and nanosecond modification time must all match to skip parsing.
  if (haveCache_ && st.st_size == cachedSize_ && st.st_ino == cachedInode_ && st.st_mtim.tv_sec == cachedTime_.tv_sec &&
      st.st_mtim.tv_nsec == cachedTime_.tv_nsec) {
    return true;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string parseErrors;
  std::ifstream in(path, std::ios::binary);
  try {
    if (!in || !Json::parseFromStream(builder, in, &root, &parseErrors)) throw std::runtime_error(parseErrors);
    cached_ = FromJson(root);
  } catch (const std::exception& e) {
    // Dropping the cache makes the next Load parse again even when the file's stamp is unchanged.
    haveCache_ = false;
    SetError(error, path + " is not a software key state: " + e.what());
    return false;
  }
  haveCache_ = true;
  cachedTime_ = st.st_mtim;
  cachedSize_ = st.st_size;
  cachedInode_ = st.st_ino;
  return true;
}

bool Store::Save(std::string* error) {
  std::string path = folder_ + kStateFile;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, ToJson(cached_)) + "\n";
  struct stat st;
  // The stamp comes from the file just written, so this process's next Load skips parsing its own
  // output.
  if (!platform::WriteWholeFile(platform::NativePath{path}, text.data(), text.size(), 0600) ||
      ::stat(path.c_str(), &st) != 0) {
    haveCache_ = false;
    SetError(error, "cannot write " + path);
    return false;
  }
  haveCache_ = true;
  cachedTime_ = st.st_mtim;
  cachedSize_ = st.st_size;
  cachedInode_ = st.st_ino;
  return true;
}

// Lock, Load, work and Save all happen while the lock is held, so no other process writes between
// the read and the write-back.
bool Store::Update(const std::function<bool(State&)>& work, std::string* error) {
  FolderLock lock(folder_);
  if (!lock.ok()) {
    struct stat st;
    // Only a folder that does not exist gets this path; any other lock failure, or work that asks
    // for a write there, is reported as an error.
    if (::stat(folder_.c_str(), &st) != 0 && errno == ENOENT) {
      // No folder, no key: it may be read as empty, not written.
      State none;
      if (!work(none)) return true;
    }
    SetError(error, "cannot lock " + folder_);
    return false;
  }
  if (!Load(error)) return false;
  if (!work(cached_)) return true;
  return Save(error);  // a failed save drops the cache, so the next call reads the file again
}

// The wrapper returns false, so Read never saves.
bool Store::Read(const std::function<void(const State&)>& work, std::string* error) {
  return Update(
      [&work](State& state) {
        work(state);
        return false;
      },
      error);
}

}  // namespace softkey
