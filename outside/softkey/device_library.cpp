// libsoftkey.so: an SKF (GM/T 0016) device library whose keys live in a folder. Every export takes
// the library's lock, counts the call against the forced rules, runs, and logs one line.
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/softkey/controls.h"
#include "outside/softkey/pin.h"
#include "outside/softkey/rsa.h"
#include "outside/softkey/sm2.h"
#include "outside/softkey/state.h"
#include "platform/openssl_ptr.h"
#include "platform/text.h"
#include "signing/skf/skf_api.h"

// Gives the exports C linkage and default visibility, so they are found by their plain SKF names
// in the shared library.
#define SOFTKEY_API extern "C" __attribute__((visibility("default")))

using namespace skfapi;

namespace softkey {
namespace {

// Caps CreateFile names and also the bytes GetFileInfo copies into FileName, so the zero left by
// its memset stays as the terminator.
constexpr size_t kMaxNameLength = 31;  // FILEATTRIBUTE holds 32 bytes with the NUL
// Largest size CreateFile accepts; beyond it the call returns SAR_NO_ROOM. The file is allocated
// zero-filled at its full size.
constexpr ULONG kMaxFileSize = 1u << 20;
// Decrypt accepts a blob's CipherLen only from 1 up to this.
constexpr ULONG kMaxCipherLength = 4096;
// ImportCertificate accepts lengths only from 1 up to this.
constexpr ULONG kMaxCertificateLength = 4096;

// Find matches on kind, so passing a handle of another kind gives SAR_INVALIDHANDLEERR.
enum class Kind { Device, Application, Container };

// An open handle: what it names (UTF-8) and, for an application, whether the user logged in on it.
struct Handle {
  Kind kind;
  // Names of the objects down to this handle's level; the deeper ones stay empty. Locate finds the
  // objects by these names on every call.
  std::string device, application, container;
  // Id of the handle this one was opened under, or 0 for a device. Close follows it down to
  // children, and LoggedIn follows it up to the application.
  uintptr_t parent = 0;
  // Set only by SKF_VerifyPIN, and only on this application handle; other handles on the same
  // application keep their own flag.
  bool loggedIn = false;
};

// Log form of a handle, e.g. 0x10000100.
std::string HexValue(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

// Names in the log stay on one line and in one field.
std::string Printable(std::string utf8) {
  for (char& c : utf8) {
    // Fields are tab-separated and each call is one line, so these three characters become '?'.
    if (c == '\t' || c == '\n' || c == '\r') c = '?';
  }
  return utf8;
}

// The single loaded instance, holding the state store, the test controls and the table of open
// handles. Exports reach it only through Call, which holds `mutex` while they run.
class Library {
 public:
  // store_ is declared before controls_, so it is built first and its folder is ready here.
  // Reordering the two fields would break this.
  Library() : store_(DefaultHome()), controls_(store_.folder()) {
    uint32_t seed = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    // Ids start at 0x10000000 plus a random multiple of 0x100 below 0x10000000; e.g. a seed ending
    // in 0x00003 starts at 0x10000300. If RAND_bytes fails, the seed stays 0 and ids start at
    // 0x10000000. Either way a null handle matches nothing.
    next_ = 0x10000000u + (seed & 0xFFFFFu) * 0x100u;  // handles of two loads rarely meet
    controls_.Log("load");
    // Set last, so calls are served only after the load line is logged.
    alive = true;
  }
  ~Library() {
    controls_.Log("unload\topen=" + std::to_string(handles_.size()));
    // Calls made after this get SAR_FAIL without taking the lock.
    alive = false;
  }

  // False once the library's objects are gone: a caller that still calls in while the process
  // exits gets SAR_FAIL.
  static inline bool alive = false;

  std::mutex mutex;
  Store& store() { return store_; }
  Controls& controls() { return controls_; }

  // Ids only grow within a load, so a closed handle's id is not handed out again.
  void* Add(Handle handle) {
    uintptr_t id = next_++;
    handles_[id] = std::move(handle);
    return reinterpret_cast<void*>(id);
  }
  // The pointer stays valid until that handle is closed, because map entries do not move.
  Handle* Find(void* handle, Kind kind) {
    auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return it != handles_.end() && it->second.kind == kind ? &it->second : nullptr;
  }
  // Closes a handle and whatever is still open under it; how many of those there were.
  size_t Close(void* handle) { return Close(reinterpret_cast<uintptr_t>(handle)); }
  size_t open() const { return handles_.size(); }

 private:
  Store store_;
  Controls controls_;
  // Erases the handle, then closes its children depth-first, counting each child with its own
  // descendants. A device with one application holding two open containers gives 3. The handle
  // itself is not counted.
  size_t Close(uintptr_t id) {
    handles_.erase(id);
    std::vector<uintptr_t> children;
    for (const auto& [child, handle] : handles_) {
      if (handle.parent == id) children.push_back(child);
    }
    size_t dropped = 0;
    for (uintptr_t child : children) dropped += 1 + Close(child);
    return dropped;
  }

  std::map<uintptr_t, Handle> handles_;
  uintptr_t next_ = 0;
};

// Built when the library is loaded and destroyed at unload; its constructor and destructor write
// the load and unload lines.
Library g_library;

// One call of an export: the forced rule, the body, the log line.
class Call {
 public:
  // Constructed first in each export, and the lock is held until the export returns. This keeps
  // one call's rule lookup, body and log line from interleaving with another call's.
  explicit Call(const char* function) : function_(function) {
    // After unload no lock is taken and no rule is read; Run then returns SAR_FAIL.
    if (!Library::alive) return;
    lock_ = std::unique_lock<std::mutex>(g_library.mutex);
    // The call is counted here, before any argument is checked.
    forced_ = g_library.controls().Next(function);
  }

  Call& Arg(const char* key, const std::string& value) {
    args_ += std::string("\t") + key + "=" + Printable(value);
    return *this;
  }
  Call& Arg(const char* key, uint64_t value) { return Arg(key, std::to_string(value)); }
  Call& ArgHandle(const char* key, const void* handle) {
    return Arg(key, HexValue(reinterpret_cast<uintptr_t>(handle)));
  }
  // Outputs follow rc= in the log line; arguments come before it.
  Call& Out(const char* key, const std::string& value) {
    outs_ += std::string("\t") + key + "=" + Printable(value);
    return *this;
  }
  Call& Out(const char* key, uint64_t value) { return Out(key, std::to_string(value)); }
  Mode mode() const { return forced_.mode; }

  // A forced result replaces the body, so nothing changes and no outputs are logged. Any exception
  // from the body becomes SAR_FAIL. The line ends with the handle count after the body, e.g.
  // "SKF_CloseContainer\tcon=0x10000300\trc=0x00000000\tdropped=0\topen=2".
  ULONG Run(const std::function<ULONG()>& body) {
    if (!Library::alive) return SAR_FAIL;
    ULONG rc = SAR_FAIL;
    if (forced_.result) {
      rc = *forced_.result;
    } else {
      try {
        rc = body();
      } catch (...) {
        rc = SAR_FAIL;
      }
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", rc);
    g_library.controls().Log(function_ + args_ + "\trc=" + code + outs_ + "\topen=" + std::to_string(g_library.open()));
    return rc;
  }

 private:
  // Stays unlocked when the library was not alive at construction.
  std::unique_lock<std::mutex> lock_;
  std::string function_;
  Forced forced_;
  std::string args_, outs_;
};

// Names arrive in CP936 and are kept as UTF-8. A null name becomes empty, and each body rejects it
// itself.
std::string NameArg(const char* ansi) { return ansi ? platform::GbkToUtf8(ansi) : std::string(); }

// A multi-string of the names (CP936): each ended by NUL, the list by an empty name.
ULONG WriteList(const std::vector<std::string>& names, LPSTR list, ULONG* size, Mode mode) {
  if (!size) return SAR_INVALIDPARAMERR;
  std::string text;
  // Each name is converted back to CP936 and ended by a NUL.
  for (const std::string& name : names) text += platform::Utf8ToGbk(name) + '\0';
  // The list ends with one more NUL, and an empty list gets two. E.g. {"A","B"} gives "A\0B\0\0"
  // (5 bytes) and {} gives "\0\0" (2 bytes).
  text += '\0';
  if (names.empty()) text += '\0';
  // Unterminated strips every trailing NUL: "A\0B\0\0" becomes "A\0B", and an empty list becomes
  // nothing.
  if (mode == Mode::Unterminated) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  // A null buffer asks only for the size.
  if (!list) {
    *size = static_cast<ULONG>(text.size());
    return SAR_OK;
  }
  // If the buffer is too small, the needed size comes back and nothing is copied.
  if (*size < text.size()) {
    *size = static_cast<ULONG>(text.size());
    return SAR_BUFFER_TOO_SMALL;
  }
  // Oversize then reports the caller's buffer size plus 100 instead of the bytes written.
  std::memcpy(list, text.data(), text.size());
  *size = mode == Mode::Oversize ? *size + 100 : static_cast<ULONG>(text.size());
  return SAR_OK;
}

// Same size protocol as WriteList, for byte results: a null buffer gets the size, and a short one
// gets SAR_BUFFER_TOO_SMALL with the needed size.
ULONG WriteBytes(const void* data, size_t size, BYTE* out, ULONG* length, Mode mode) {
  if (!length) return SAR_INVALIDPARAMERR;
  if (!out) {
    *length = static_cast<ULONG>(size);
    return SAR_OK;
  }
  if (*length < size) {
    *length = static_cast<ULONG>(size);
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, data, size);
  *length = mode == Mode::Oversize ? *length + 100 : static_cast<ULONG>(size);
  return SAR_OK;
}

// The objects a handle names, when its device is still plugged in.
struct Objects {
  // Pointers into the State being read; they are valid only inside the WithObjects callback.
  Device* device = nullptr;
  Application* application = nullptr;
  Container* container = nullptr;
};

// Walks device, application and container by the handle's names. A device that is listed but not
// present counts as removed. A missing container has no code of its own, so it gives SAR_FAIL.
ULONG Locate(State& state, const Handle& handle, Objects& found) {
  found.device = state.FindDevice(handle.device);
  if (!found.device || !found.device->present) return SAR_DEVICE_REMOVED;
  if (handle.kind == Kind::Device) return SAR_OK;
  found.application = found.device->FindApplication(handle.application);
  if (!found.application) return SAR_APPLICATION_NOT_EXISTS;
  if (handle.kind == Kind::Application) return SAR_OK;
  found.container = found.application->FindContainer(handle.container);
  return found.container ? SAR_OK : SAR_FAIL;
}

// Runs `work` on the objects of a handle in a state read for it; `write` decides whether the state
// is written back afterwards.
ULONG WithObjects(const Handle& handle, bool write, const std::function<ULONG(Objects&)>& work) {
  ULONG rc = SAR_FAIL;
  // The state is written only when asked and when the work succeeded, so failing work leaves the
  // stored state as it was. A false from Update turns any result into SAR_FAIL.
  bool stored = g_library.store().Update([&](State& state) {
    Objects found;
    rc = Locate(state, handle, found);
    if (rc == SAR_OK) rc = work(found);
    return write && rc == SAR_OK;
  });
  return stored ? rc : SAR_FAIL;
}

// Keeps the stored order; works on any items that have a `name`.
std::vector<std::string> NamesOf(const auto& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

// Access is open only when the rights equal kSecureAnyone exactly. Otherwise they need the
// kSecureUser bit and a logged-in application handle.
bool MayAccess(ULONG rights, const Handle& application) {
  return rights == kSecureAnyone || ((rights & kSecureUser) && application.loggedIn);
}

// Whether the user logged in on the application that a container was opened under.
bool LoggedIn(const Handle& container) {
  // Reached through the container's parent; once that application handle is gone, this is false.
  Handle* app = g_library.Find(reinterpret_cast<void*>(container.parent), Kind::Application);
  return app && app->loggedIn;
}

// Any nonzero flag picks the signing pair.
const KeyPair& PairOf(const Container& container, BOOL signFlag) {
  return signFlag ? container.sign : container.encrypt;
}

const char* KeyOf(Kind kind) { return kind == Kind::Device ? "dev" : kind == Kind::Application ? "app" : "con"; }

// An Enum function on an open handle: the names that `namesOf` takes from its objects.
ULONG ListNames(const char* function, void* handle, Kind kind, LPSTR list, ULONG* size,
                const std::function<std::vector<std::string>(Objects&)>& namesOf) {
  Call call(function);
  // size is logged as passed in, before the body may change it.
  call.ArgHandle(KeyOf(kind), handle).Arg("list", list ? "buffer" : "null").Arg("size", size ? *size : 0);
  return call.Run([&] {
    Handle* open = g_library.Find(handle, kind);
    if (!open) return SAR_INVALIDHANDLEERR;
    std::vector<std::string> names;
    // Read only: the state is not written back.
    ULONG rc = WithObjects(*open, false, [&](Objects& o) {
      names = namesOf(o);
      return SAR_OK;
    });
    if (rc == SAR_OK) rc = WriteList(names, list, size, call.mode());
    // outsize is logged whenever size is given, even on failure.
    if (size) call.Out("outsize", *size);
    return rc;
  });
}

// An Open function: a handle on the named device, or on the named child of an open parent.
ULONG OpenHandle(const char* function, void* parent, Kind kind, LPSTR szName, void** opened) {
  Call call(function);
  std::string name = NameArg(szName);
  // Applications open under a device and containers under an application; a device has no parent.
  Kind parentKind = kind == Kind::Container ? Kind::Application : Kind::Device;
  if (kind != Kind::Device) call.ArgHandle(KeyOf(parentKind), parent);
  call.Arg("name", name);
  return call.Run([&] {
    Handle handle{kind, name, "", "", 0, false};
    if (kind != Kind::Device) {
      Handle* above = g_library.Find(parent, parentKind);
      if (!above) return SAR_INVALIDHANDLEERR;
      // A child copies its parent's names and records the parent's id, then takes `name` at its
      // own level.
      handle = {kind, above->device, above->application, "", reinterpret_cast<uintptr_t>(parent), false};
      (kind == Kind::Application ? handle.application : handle.container) = name;
    }
    // A bad parent handle is reported before a null name or a null output pointer.
    if (!szName || !opened) return SAR_INVALIDPARAMERR;
    // Opening only checks that the object exists on a present device; nothing is written.
    ULONG rc = WithObjects(handle, false, [](Objects&) { return SAR_OK; });
    if (rc != SAR_OK) return rc;
    *opened = g_library.Add(handle);
    call.Out(KeyOf(kind), HexValue(reinterpret_cast<uintptr_t>(*opened)));
    return SAR_OK;
  });
}

// A Close function; it also drops whatever is still open under the handle, and logs how much.
ULONG CloseHandle(const char* function, void* handle, Kind kind) {
  Call call(function);
  call.ArgHandle(KeyOf(kind), handle);
  return call.Run([&] {
    if (!g_library.Find(handle, kind)) return SAR_INVALIDHANDLEERR;
    // dropped counts the descendants closed along with the handle, not the handle itself.
    call.Out("dropped", g_library.Close(handle));
    return SAR_OK;
  });
}

ULONG Decrypt(Call& call, HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlain, ULONG* pulPlainLen) {
  call.ArgHandle("con", hContainer);
  ULONG cipherLength = 0;
  // CipherLen is copied out of the blob before the body runs, so the log shows it. The body then
  // limits it to 1..kMaxCipherLength.
  if (pCipher) std::memcpy(&cipherLength, reinterpret_cast<BYTE*>(pCipher) + offsetof(ECCCIPHERBLOB, CipherLen), 4);
  call.Arg("cipherlen", cipherLength).Arg("len", pulPlainLen ? *pulPlainLen : 0);
  return call.Run([&]() -> ULONG {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    if (!pCipher || !pulPlainLen || cipherLength == 0 || cipherLength > kMaxCipherLength) return SAR_INVALIDPARAMERR;
    // Login is checked on the application the container was opened under.
    if (!LoggedIn(*con)) return SAR_USER_NOT_LOGGED_IN;
    std::string pem;
    ULONG rc = WithObjects(*con, false, [&](Objects& o) {
      pem = o.container->encrypt.privateKeyPem;
      return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    // Decryption uses the container's encryption pair.
    KeyPtr key = PrivateKeyFromPem(pem, "SM2");
    std::vector<uint8_t> plain;
    if (!key || !DecryptBlob(key.get(), *pCipher, cipherLength, plain)) return SAR_FAIL;
    // Short cuts the plaintext to 15 bytes; e.g. a 16-byte key arrives as 15.
    if (call.mode() == Mode::Short && plain.size() > 15) plain.resize(15);
    rc = WriteBytes(plain.data(), plain.size(), pbPlain, pulPlainLen, call.mode());
    // outlen is the needed size when the buffer is too small.
    call.Out("outlen", *pulPlainLen);
    return rc;
  });
}

// Presents a PIN to an application's user PIN: a wrong one costs a retry, a right one gives them
// all back, and none is accepted once none is left. The retries left go to `retries`.
ULONG PresentPin(Pin& pin, const char* text, ULONG& retries) {
  ULONG outcome = SAR_OK;
  // With 6 retries and 1 left, a wrong PIN leaves 0 and gives SAR_PIN_INCORRECT. Any later PIN,
  // right or wrong, then gives SAR_PIN_LOCKED.
  if (pin.retriesLeft == 0) {
    outcome = SAR_PIN_LOCKED;
  } else if (PinMatches(pin, text)) {
    pin.retriesLeft = pin.maxRetries;
  } else {
    --pin.retriesLeft;
    outcome = SAR_PIN_INCORRECT;
  }
  retries = pin.retriesLeft;
  return outcome;
}

}  // namespace
}  // namespace softkey

using namespace softkey;

// A nonzero bPresent lists only present devices, and zero lists all. A failed read of the state
// gives SAR_FAIL.
SOFTKEY_API ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  Call call("SKF_EnumDev");
  call.Arg("present", static_cast<uint64_t>(bPresent)).Arg("list", szNameList ? "buffer" : "null");
  call.Arg("size", pulSize ? *pulSize : 0);
  return call.Run([&] {
    std::vector<std::string> names;
    if (!g_library.store().Read([&](const State& state) {
          for (const Device& d : state.devices) {
            if (d.present || !bPresent) names.push_back(d.name);
          }
        })) {
      return SAR_FAIL;
    }
    ULONG rc = WriteList(names, szNameList, pulSize, call.mode());
    if (pulSize) call.Out("outsize", *pulSize);
    return rc;
  });
}

SOFTKEY_API ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return OpenHandle("SKF_ConnectDev", nullptr, Kind::Device, szName, phDev);
}

// Also closes every application and container opened under the device.
SOFTKEY_API ULONG SKF_DisConnectDev(DEVHANDLE hDev) { return CloseHandle("SKF_DisConnectDev", hDev, Kind::Device); }

SOFTKEY_API ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return ListNames("SKF_EnumApplication", hDev, Kind::Device, szAppName, pulSize,
                   [](Objects& o) { return NamesOf(o.device->applications); });
}

SOFTKEY_API ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return OpenHandle("SKF_OpenApplication", hDev, Kind::Application, szAppName, phApplication);
}

SOFTKEY_API ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  return CloseHandle("SKF_CloseApplication", hApplication, Kind::Application);
}

SOFTKEY_API ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
  Call call("SKF_VerifyPIN");
  call.ArgHandle("app", hApplication).Arg("type", ulPINType);  // the PIN itself is never logged
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (ulPINType != kUserPin) return SAR_USER_TYPE_INVALID;
    if (!szPIN || !pulRetryCount) return SAR_INVALIDPARAMERR;
    // Cleared first, so a wrong, locked or failed attempt leaves the handle logged out.
    app->loggedIn = false;
    ULONG outcome = SAR_OK;
    // The work reports SAR_OK for every PIN outcome, so the changed retry count is written back.
    // The outcome itself is returned separately.
    ULONG rc = WithObjects(*app, true, [&](Objects& o) {
      outcome = PresentPin(o.application->userPin, szPIN, *pulRetryCount);
      return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    app->loggedIn = outcome == SAR_OK;
    call.Out("retry", *pulRetryCount);
    return outcome;
  });
}

SOFTKEY_API ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                                ULONG* pulRetryCount) {
  Call call("SKF_ChangePIN");
  call.ArgHandle("app", hApplication).Arg("type", ulPINType);  // the PINs themselves are never logged
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (ulPINType != kUserPin) return SAR_USER_TYPE_INVALID;
    if (!szOldPin || !szNewPin || !pulRetryCount) return SAR_INVALIDPARAMERR;
    ULONG outcome = SAR_OK;
    // The state is written back also when the old PIN was wrong: the attempt is counted.
    ULONG rc = WithObjects(*app, true, [&](Objects& o) {
      Pin& pin = o.application->userPin;
      outcome = PresentPin(pin, szOldPin, *pulRetryCount);
      if (outcome == SAR_OK) {
        Pin changed;
        // If the new PIN cannot be made, the work fails and nothing is written, not even the retry
        // count restored by the right old PIN. The handle's login flag is not touched either way.
        if (!MakePin(szNewPin, pin.maxRetries, changed)) return SAR_FAIL;
        pin = changed;
      }
      return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    call.Out("retry", *pulRetryCount);
    return outcome;
  });
}

SOFTKEY_API ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                 ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  Call call("SKF_GetPINInfo");
  call.ArgHandle("app", hApplication).Arg("type", ulPINType);
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (ulPINType != kUserPin) return SAR_USER_TYPE_INVALID;
    if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
    // The PIN is never reported as a default one.
    ULONG rc = WithObjects(*app, false, [&](Objects& o) {
      *pulMaxRetryCount = o.application->userPin.maxRetries;
      *pulRemainRetryCount = o.application->userPin.retriesLeft;
      *pbDefaultPin = 0;
      return SAR_OK;
    });
    if (rc == SAR_OK) call.Out("retry", *pulRemainRetryCount);
    return rc;
  });
}

SOFTKEY_API ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return ListNames("SKF_EnumContainer", hApplication, Kind::Application, szContainerName, pulSize,
                   [](Objects& o) { return NamesOf(o.application->containers); });
}

SOFTKEY_API ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return OpenHandle("SKF_OpenContainer", hApplication, Kind::Container, szContainerName, phContainer);
}

SOFTKEY_API ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  return CloseHandle("SKF_CloseContainer", hContainer, Kind::Container);
}

SOFTKEY_API ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  Call call("SKF_ExportCertificate");
  call.ArgHandle("con", hContainer).Arg("sign", static_cast<uint64_t>(bSignFlag));
  call.Arg("len", pulCertLen ? *pulCertLen : 0);
  return call.Run([&] {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    return WithObjects(*con, false, [&](Objects& o) {
      // A pair with no certificate gives SAR_FAIL.
      const std::vector<uint8_t>& der = PairOf(*o.container, bSignFlag).certificate;
      if (der.empty()) return SAR_FAIL;
      ULONG rc = WriteBytes(der.data(), der.size(), pbCert, pulCertLen, call.mode());
      if (pulCertLen) call.Out("outlen", *pulCertLen);
      return rc;
    });
  });
}

SOFTKEY_API ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
  Call call("SKF_ExportPublicKey");
  call.ArgHandle("con", hContainer).Arg("sign", static_cast<uint64_t>(bSignFlag));
  call.Arg("len", pulBlobLen ? *pulBlobLen : 0);
  return call.Run([&] {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    return WithObjects(*con, false, [&](Objects& o) {
      const std::string& pem = PairOf(*o.container, bSignFlag).privateKeyPem;
      ULONG rc = SAR_FAIL;
      // The key is tried as RSA first, then as SM2. The blob of whichever loads is returned; if
      // neither loads, the call gives SAR_FAIL.
      if (KeyPtr rsa = PrivateKeyFromPem(pem, "RSA")) {
        RSAPUBLICKEYBLOB blob;
        if (RsaPublicKeyBlob(rsa.get(), blob)) rc = WriteBytes(&blob, sizeof blob, pbBlob, pulBlobLen, call.mode());
      } else if (KeyPtr sm2 = PrivateKeyFromPem(pem, "SM2")) {
        ECCPUBLICKEYBLOB blob;
        if (PublicKeyBlob(sm2.get(), blob)) rc = WriteBytes(&blob, sizeof blob, pbBlob, pulBlobLen, call.mode());
      }
      // outlen is logged unless the key could not be turned into a blob.
      if (rc != SAR_FAIL && pulBlobLen) call.Out("outlen", *pulBlobLen);
      return rc;
    });
  });
}

SOFTKEY_API ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                                  ECCSIGNATUREBLOB* pSignature) {
  Call call("SKF_ECCSignData");
  call.ArgHandle("con", hContainer).Arg("digestlen", ulDigestLen);
  return call.Run([&] {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    // The digest must be exactly 32 bytes; signing uses the container's signing pair.
    if (!pbDigest || !pSignature || ulDigestLen != 32) return SAR_INVALIDPARAMERR;
    if (!LoggedIn(*con)) return SAR_USER_NOT_LOGGED_IN;
    return WithObjects(*con, false, [&](Objects& o) {
      KeyPtr key = PrivateKeyFromPem(o.container->sign.privateKeyPem, "SM2");
      return key && SignDigest(key.get(), pbDigest, *pSignature) ? SAR_OK : SAR_FAIL;
    });
  });
}

SOFTKEY_API ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  Call call("SKF_GenRSAKeyPair");
  call.ArgHandle("con", hContainer).Arg("bits", ulBitsLen);
  return call.Run([&] {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    if (!pBlob) return SAR_INVALIDPARAMERR;
    if (ulBitsLen != 1024 && ulBitsLen != 2048) return SAR_MODULUSLENERR;
    if (!LoggedIn(*con)) return SAR_USER_NOT_LOGGED_IN;
    // The key is generated before the state is read, so a container that refuses it still costs a
    // generation.
    KeyPtr key = GenerateRsaKey(ulBitsLen);
    RSAPUBLICKEYBLOB blob;
    if (!key || !RsaPublicKeyBlob(key.get(), blob)) return SAR_FAIL;
    std::string pem = PrivateKeyPem(key.get());
    ULONG rc = WithObjects(*con, true, [&](Objects& o) {
      // A container holds keys of one kind.
      for (const KeyPair* pair : {&o.container->sign, &o.container->encrypt}) {
        // Any stored key in either pair that does not load as RSA refuses the new key, and nothing
        // is written.
        if (!pair->privateKeyPem.empty() && !PrivateKeyFromPem(pair->privateKeyPem, "RSA")) return SAR_KEYUSAGEERR;
      }
      o.container->sign = {pem, {}};  // a new key has no certificate yet
      return SAR_OK;
    });
    // The blob is handed out only when the key was stored.
    if (rc == SAR_OK) *pBlob = blob;
    return rc;
  });
}

// As a key's chip, it does not compare the certificate with the key it is stored beside.
SOFTKEY_API ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
  Call call("SKF_ImportCertificate");
  call.ArgHandle("con", hContainer).Arg("sign", static_cast<uint64_t>(bSignFlag)).Arg("len", ulCertLen);
  return call.Run([&] {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    if (!pbCert || ulCertLen == 0 || ulCertLen > kMaxCertificateLength) return SAR_INVALIDPARAMERR;
    if (!LoggedIn(*con)) return SAR_USER_NOT_LOGGED_IN;
    // The bytes must decode as an X.509 certificate before anything is stored.
    if (!platform::DecodeWhole<X509, d2i_X509, X509_free>({pbCert, ulCertLen})) return SAR_INVALIDPARAMERR;
    // A nonzero flag replaces the signing pair's certificate, and zero replaces the encryption
    // pair's.
    return WithObjects(*con, true, [&](Objects& o) {
      (bSignFlag ? o.container->sign : o.container->encrypt).certificate.assign(pbCert, pbCert + ulCertLen);
      return SAR_OK;
    });
  });
}

SOFTKEY_API ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                  ULONG* pulSignLen) {
  Call call("SKF_RSASignData");
  call.ArgHandle("con", hContainer).Arg("datalen", ulDataLen).Arg("len", pulSignLen ? *pulSignLen : 0);
  return call.Run([&] {
    Handle* con = g_library.Find(hContainer, Kind::Container);
    if (!con) return SAR_INVALIDHANDLEERR;
    if (!pbData || ulDataLen == 0 || !pulSignLen) return SAR_INVALIDPARAMERR;
    if (!LoggedIn(*con)) return SAR_USER_NOT_LOGGED_IN;
    return WithObjects(*con, false, [&](Objects& o) {
      KeyPtr key = PrivateKeyFromPem(o.container->sign.privateKeyPem, "RSA");
      // A signing key that does not load as RSA gives SAR_KEYNOTFOUNTERR.
      if (!key) return SAR_KEYNOTFOUNTERR;
      // The input limit comes from the key; longer data gives SAR_INDATALENERR.
      if (ulDataLen > RsaMaxSignInput(key.get())) return SAR_INDATALENERR;
      std::vector<uint8_t> signature;
      if (!RsaSignData(key.get(), {pbData, ulDataLen}, signature)) return SAR_FAIL;
      // Short drops the signature's last byte.
      if (call.mode() == Mode::Short) signature.pop_back();
      ULONG rc = WriteBytes(signature.data(), signature.size(), pbSignature, pulSignLen, call.mode());
      call.Out("outlen", *pulSignLen);
      return rc;
    });
  });
}

SOFTKEY_API ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                                 ULONG ulWriteRights) {
  Call call("SKF_CreateFile");
  std::string name = NameArg(szFileName);
  call.ArgHandle("app", hApplication).Arg("name", name).Arg("size", ulFileSize);
  call.Arg("read", ulReadRights).Arg("write", ulWriteRights);
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!szFileName) return SAR_INVALIDPARAMERR;
    // The length counts the CP936 bytes as passed, not the UTF-8 name.
    size_t length = std::strlen(szFileName);
    if (length == 0 || length > kMaxNameLength) return SAR_NAMELENERR;
    if (ulFileSize > kMaxFileSize) return SAR_NO_ROOM;
    // Creating needs no login. The read and write rights are stored as given, and a name already
    // present gives SAR_FILE_ALREADY_EXIST.
    return WithObjects(*app, true, [&](Objects& o) {
      if (o.application->FindFile(name)) return SAR_FILE_ALREADY_EXIST;
      o.application->files.push_back({name, ulReadRights, ulWriteRights, std::vector<uint8_t>(ulFileSize)});
      return SAR_OK;
    });
  });
}

SOFTKEY_API ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  Call call("SKF_DeleteFile");
  std::string name = NameArg(szFileName);
  call.ArgHandle("app", hApplication).Arg("name", name);
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!szFileName) return SAR_INVALIDPARAMERR;
    return WithObjects(*app, true, [&](Objects& o) {
      auto& files = o.application->files;
      for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->name != name) continue;
        // Deleting needs the file's write rights.
        if (!MayAccess(it->writeRights, *app)) return SAR_USER_NOT_LOGGED_IN;
        files.erase(it);
        return SAR_OK;
      }
      return SAR_FILE_NOT_EXIST;
    });
  });
}

SOFTKEY_API ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return ListNames("SKF_EnumFiles", hApplication, Kind::Application, szFileList, pulSize,
                   [](Objects& o) { return NamesOf(o.application->files); });
}

SOFTKEY_API ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) {
  Call call("SKF_GetFileInfo");
  std::string name = NameArg(szFileName);
  call.ArgHandle("app", hApplication).Arg("name", name);
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!szFileName || !pFileInfo) return SAR_INVALIDPARAMERR;
    return WithObjects(*app, false, [&](Objects& o) {
      const StoredFile* file = o.application->FindFile(name);
      if (!file) return SAR_FILE_NOT_EXIST;
      std::memset(pFileInfo, 0, sizeof *pFileInfo);
      std::string ansi = platform::Utf8ToGbk(file->name);
      std::memcpy(pFileInfo->FileName, ansi.data(), std::min(ansi.size(), kMaxNameLength));
      pFileInfo->FileSize = static_cast<ULONG>(file->data.size());
      pFileInfo->ReadRights = file->readRights;
      pFileInfo->WriteRights = file->writeRights;
      call.Out("filesize", pFileInfo->FileSize);
      return SAR_OK;
    });
  });
}

SOFTKEY_API ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                               BYTE* pbOutData, ULONG* pulOutLen) {
  Call call("SKF_ReadFile");
  std::string name = NameArg(szFileName);
  call.ArgHandle("app", hApplication).Arg("name", name).Arg("offset", ulOffset).Arg("size", ulSize);
  call.Arg("len", pulOutLen ? *pulOutLen : 0);
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!szFileName || !pulOutLen) return SAR_INVALIDPARAMERR;
    return WithObjects(*app, false, [&](Objects& o) {
      const StoredFile* file = o.application->FindFile(name);
      if (!file) return SAR_FILE_NOT_EXIST;
      if (!MayAccess(file->readRights, *app)) return SAR_USER_NOT_LOGGED_IN;
      // An offset equal to the size is allowed and reads nothing.
      if (ulOffset > file->data.size()) return SAR_INVALIDPARAMERR;
      // Reads at most what lies past the offset: with size 100, offset 90 and ulSize 50, it reads
      // 10.
      size_t count = std::min<size_t>(ulSize, file->data.size() - ulOffset);
      ULONG rc = WriteBytes(file->data.data() + ulOffset, count, pbOutData, pulOutLen, call.mode());
      call.Out("outlen", *pulOutLen);
      return rc;
    });
  });
}

SOFTKEY_API ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                                ULONG ulSize) {
  Call call("SKF_WriteFile");
  std::string name = NameArg(szFileName);
  call.ArgHandle("app", hApplication).Arg("name", name).Arg("offset", ulOffset).Arg("size", ulSize);
  return call.Run([&] {
    Handle* app = g_library.Find(hApplication, Kind::Application);
    if (!app) return SAR_INVALIDHANDLEERR;
    // A null pbData is allowed only for a zero-length write.
    if (!szFileName || (!pbData && ulSize > 0)) return SAR_INVALIDPARAMERR;
    return WithObjects(*app, true, [&](Objects& o) {
      StoredFile* file = o.application->FindFile(name);
      if (!file) return SAR_FILE_NOT_EXIST;
      if (!MayAccess(file->writeRights, *app)) return SAR_USER_NOT_LOGGED_IN;
      // Files never grow. Comparing against size minus offset avoids overflow in offset plus
      // ulSize: with size 100 and offset 90, at most 10 bytes fit, so ulSize 11 is refused.
      if (ulOffset > file->data.size() || ulSize > file->data.size() - ulOffset) return SAR_INVALIDPARAMERR;
      if (ulSize > 0) std::memcpy(file->data.data() + ulOffset, pbData, ulSize);
      return SAR_OK;
    });
  });
}

// The SM2 decrypt function in its two calling forms ("parameternumber" 4x and 5x).
SOFTKEY_API ULONG SoftKey_ECCDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlain, ULONG* pulPlainLen) {
  Call call("SoftKey_ECCDecrypt");
  return Decrypt(call, hContainer, pCipher, pbPlain, pulPlainLen);
}

// ulExtra is only logged; both forms decrypt the same way.
SOFTKEY_API ULONG SoftKey_ECCDecryptEx(HCONTAINER hContainer, ULONG ulExtra, ECCCIPHERBLOB* pCipher, BYTE* pbPlain,
                                       ULONG* pulPlainLen) {
  Call call("SoftKey_ECCDecryptEx");
  call.Arg("extra", ulExtra);
  return Decrypt(call, hContainer, pCipher, pbPlain, pulPlainLen);
}
