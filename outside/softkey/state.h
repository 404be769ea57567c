#pragma once
// What a software key holds, kept in a folder ($SOFTKEY_HOME) so that it outlives every load of
// the library: devices (plugged in or not), their applications with a user PIN, containers with a
// signing and an encryption pair (SM2, or RSA), and files. Names are UTF-8 here; the SKF interface
// speaks CP936.
#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace softkey {

struct KeyPair {
  std::string privateKeyPem;         // PKCS#8, SM2 or RSA; empty: no key
  std::vector<uint8_t> certificate;  // DER; empty: none
};

struct Container {
  std::string name;
  KeyPair sign;
  KeyPair encrypt;
};

struct StoredFile {
  std::string name;
  uint32_t readRights = 0xFF;
  uint32_t writeRights = 0xFF;
  std::vector<uint8_t> data;  // its size is the file's size, fixed at creation
};

// A salted PIN hash with its retry counter; no retries left means locked.
struct Pin {
  std::string salt;  // hex
  std::string hash;  // hex, PBKDF2-HMAC-SHA256
  uint32_t iterations = 0;
  uint32_t maxRetries = 0;
  uint32_t retriesLeft = 0;
};

struct Application {
  std::string name;
  Pin userPin;
  std::vector<Container> containers;
  std::vector<StoredFile> files;
  Container* FindContainer(const std::string& name);
  StoredFile* FindFile(const std::string& name);
};

struct Device {
  std::string name;
  bool present = true;
  std::vector<Application> applications;
  Application* FindApplication(const std::string& name);
};

struct State {
  std::vector<Device> devices;
  Device* FindDevice(const std::string& name);
};

// The folder: $SOFTKEY_HOME, else $XDG_DATA_HOME/softkey, else ~/.local/share/softkey.
std::string DefaultHome();

// The state file "softkey.json" in a folder, read and written under the folder's lock file, so
// that the tool and any number of loaded libraries can share it. A state that did not change on
// disk is not parsed again.
class Store {
 public:
  explicit Store(std::string folder);
  const std::string& folder() const { return folder_; }

  // Creates the folder (mode 0700) and an empty state unless one exists.
  bool Initialize(std::string* error);
  // Runs `work` on the current state under the lock. When it returns true the state is written
  // back (atomically, mode 0600); when it returns false it must have left the state as it was.
  // False when the state cannot be read or written.
  bool Update(const std::function<bool(State&)>& work, std::string* error = nullptr);
  bool Read(const std::function<void(const State&)>& work, std::string* error = nullptr);

 private:
  bool Load(std::string* error);                // under the lock
  [[nodiscard]] bool Save(std::string* error);  // under the lock

  std::string folder_;
  State cached_;
  bool haveCache_ = false;
  struct timespec cachedTime_ = {};
  off_t cachedSize_ = -1;
  ino_t cachedInode_ = 0;
};

}  // namespace softkey
