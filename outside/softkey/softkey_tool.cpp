// softkey: makes and manages software USB keys in a folder that libsoftkey.so serves.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "outside/softkey/certificate.h"
#include "outside/softkey/pin.h"
#include "outside/softkey/rsa.h"
#include "outside/softkey/sm2.h"
#include "outside/softkey/state.h"
#include "outside/testcontrols/test_controls.h"
#include "platform/openssl_ptr.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace softkey {
namespace {

// Printed for --help, -h, help, or when no command is given; it describes how the folder is found,
// the commands and the test controls.
constexpr const char* kHelp = R"(softkey - software USB keys (GM/T 0016 SKF) for Ketravo and Sablin

Usage: softkey [--home DIR] COMMAND [ARGUMENTS]

The keys live in a folder: DIR, else $SOFTKEY_HOME, else $XDG_DATA_HOME/softkey
(~/.local/share/softkey). The device library libsoftkey.so serves the same folder and reads it
anew at every load; name it by absolute path in the "gmdll" of a "DEV" element of the key
configuration QUVOKeyConfig.xml, with "sm2decrypt" SoftKey_ECCDecrypt and "parameternumber" 41
(or SoftKey_ECCDecryptEx with 51 or 52).

Keys
  add-device DEVICE                  a new key, plugged in
  plug DEVICE, unplug DEVICE         plug a key in, pull it out
  remove-device DEVICE               a key and all it holds
  add-app DEVICE APP [--pin PIN] [--retries N]
                                     an application with a user PIN of 6 to 16 characters
                                     (asked for when --pin is not given) and N retries (6)
  set-pin DEVICE APP [--pin PIN] [--retries N]
                                     a new user PIN with all retries (unlocks the application)
  add-container DEVICE APP CONTAINER [--ca-cert FILE --ca-key FILE --subject DN]
                [--rsa] [--days N] [--no-key-usage]
                                     a container; with a CA (PEM files) also a signing and an
                                     encryption key pair, SM2, or RSA of 2,048 bits with --rsa,
                                     each with a certificate the CA issues for DN
                                     (/C=CN/O=.../CN=...), valid N days (365), with key usage
                                     digitalSignature,nonRepudiation resp.
                                     keyEncipherment,dataEncipherment unless --no-key-usage
  export-cert DEVICE APP CONTAINER sign|encrypt [--pem] [--out FILE]
                                     a certificate, DER unless --pem
  export-public-key DEVICE APP CONTAINER sign|encrypt [--out FILE]
                                     a public key, PEM
  put-file DEVICE APP NAME FILE [--read-rights N] [--write-rights N]
                                     a file on the key (rights 255: anyone; 16: after the user PIN)
  get-file DEVICE APP NAME [--out FILE]
  delete-file DEVICE APP NAME
  list                               keys, applications with PIN retries, containers with their
                                     certificates' subjects, files

Test controls (files in the folder that the library reads at every call)
  log on|off|show|clear              the call log calls.log: one line per call with its arguments,
                                     handles, result and the number of open handles; "load" and
                                     "unload" lines for each load of the library
  force FUNCTION RESULT|MODE [CALL]  a rule in "force": FUNCTION returns RESULT (0x0A000001) and
                                     does nothing, or misbehaves by MODE: unterminated (a name
                                     list without its final NULs), oversize (a returned length
                                     beyond the buffer), short (a decrypted key of 15 bytes, an
                                     RSA signature one byte short);
                                     only its CALL-th call since the library was loaded, if given
  force --clear                      no rule

Example: a key holding an SM2 and an RSA container, their certificates issued by test CAs
  openssl genpkey -algorithm SM2 -out ca.key
  openssl req -x509 -new -key ca.key -sm3 -sigopt distid:1234567812345678 \
      -subj "/CN=Test CA" -days 3650 -out ca.pem
  softkey add-device SoftKey1
  softkey add-app SoftKey1 APP --pin 12345678
  softkey add-container SoftKey1 APP SM2 --ca-cert ca.pem --ca-key ca.key --subject "/C=CN/CN=Zhang San"
  openssl req -x509 -newkey rsa:2048 -noenc -keyout rsa-ca.key -subj "/CN=Test RSA CA" -out rsa-ca.pem
  softkey add-container SoftKey1 APP RSA --rsa --ca-cert rsa-ca.pem --ca-key rsa-ca.key \
      --subject "/C=CN/CN=Zhang San"
  softkey export-cert SoftKey1 APP SM2 sign --pem --out zhangsan.pem
  softkey list

A software key keeps its private keys in a file of the folder (mode 0600): it is for tests and
demonstrations, not for protecting real keys.
)";

// Thrown for any user-facing error; main prints its message and exits with status 1.
struct Failure {
  std::string message;
};

// Arguments: positionals, and options with or without a value.
struct Args {
  // Words, in order, that are neither options nor option values.
  std::vector<std::string> positional;
  // Value options by name; a repeated option keeps its last value.
  std::map<std::string, std::string> options;
  // Flag options that were given; they carry no value.
  std::set<std::string> flags;

  // Throws a Failure rather than indexing past the end, so commands can read positionals without
  // checking the count first.
  const std::string& At(size_t i) const {
    if (i >= positional.size()) throw Failure{"missing argument; see softkey --help"};
    return positional[i];
  }
  // A copy of the value, or nullopt when the option was not given.
  std::optional<std::string> Option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // Accepts decimal, 0x hex or leading-0 octal, as strtoul with base 0 does, e.g. "0x10" gives 16;
  // trailing text, an empty value or a value above 32 bits throws.
  uint32_t Number(const std::string& name, uint32_t fallback) const {
    auto text = Option(name);
    if (!text) return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text->c_str(), &end, 0);
    if (text->empty() || *end || value > 0xFFFFFFFFul) throw Failure{name + " takes a number"};
    return static_cast<uint32_t>(value);
  }
};

// Options that consume the next word as their value.
const std::set<std::string> kValueOptions = {"--pin",  "--retries", "--ca-cert",     "--ca-key",      "--subject",
                                             "--days", "--out",     "--read-rights", "--write-rights"};
// Options that stand alone; any other word of more than two characters starting with -- is
// refused.
const std::set<std::string> kFlagOptions = {"--no-key-usage", "--pem", "--clear", "--rsa"};

// Walks the words once. A value option takes the following word even if it looks like an option,
// so "--pin --rsa" sets the PIN to "--rsa". A bare "--" or a "-x" word counts as a positional.
Args Parse(const std::vector<std::string>& words) {
  Args args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (kValueOptions.count(w)) {
      if (i + 1 >= words.size()) throw Failure{w + " needs a value"};
      args.options[w] = words[++i];
    } else if (kFlagOptions.count(w)) {
      args.flags.insert(w);
    } else if (w.size() > 2 && w.rfind("--", 0) == 0) {
      throw Failure{"unknown option " + w};
    } else {
      args.positional.push_back(w);
    }
  }
  return args;
}

// Turns a false condition into a Failure carrying the message.
void Check(bool ok, const std::string& message) {
  if (!ok) throw Failure{message};
}

// These lookup helpers throw a Failure naming what is missing instead of returning null.
Device& DeviceOf(State& s, const std::string& name) {
  Device* d = s.FindDevice(name);
  Check(d, "no key " + name);
  return *d;
}
Application& ApplicationOf(State& s, const std::string& device, const std::string& name) {
  Application* a = DeviceOf(s, device).FindApplication(name);
  Check(a, "no application " + name + " on " + device);
  return *a;
}
// Reads positionals 0, 1 and 2 as key, application and container.
Container& ContainerOf(State& s, const Args& args) {
  Container* c = ApplicationOf(s, args.At(0), args.At(1)).FindContainer(args.At(2));
  Check(c, "no container " + args.At(2));
  return *c;
}
// Only "sign" and "encrypt" are accepted.
KeyPair& PairOf(Container& c, const std::string& which) {
  Check(which == "sign" || which == "encrypt", "say sign or encrypt");
  return which == "sign" ? c.sign : c.encrypt;
}

// Runs work inside store.Update and catches a Failure there, so it does not propagate through the
// store's callback, which returns false instead. After Update returns, the caught Failure is
// rethrown. Otherwise a false result from the store becomes a Failure carrying the store's error
// text.
void Update(Store& store, const std::function<bool(State&)>& work) {
  std::string error;
  std::optional<Failure> failure;
  bool ok = store.Update(
      [&](State& s) {
        try {
          return work(s);
        } catch (const Failure& f) {
          failure = f;
          return false;
        }
      },
      &error);
  if (failure) throw *failure;
  Check(ok, error);
}

// The PIN from --pin or typed at the terminal, in the code page the key compares.
platform::SecretString ReadPin(const Args& args) {
  std::string typed;
  if (auto pin = args.Option("--pin")) {
    typed = *pin;
  } else {
    std::cerr << "PIN: " << std::flush;
    termios saved{};
    // Echo is turned off only when stdin is a terminal whose settings can be read, so piped input
    // is read as it comes.
    bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(std::cin, typed);
    // The saved settings are restored and a newline is printed, since the user's Enter was not
    // echoed.
    if (tty) {
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      std::cerr << "\n";
    }
  }
  Check(platform::IsGbkRepresentable(typed), "the PIN holds characters the key's code page lacks");
  platform::SecretString pin(platform::Utf8ToGbk(typed));
  // The UTF-8 copy is wiped once the converted secret exists.
  OPENSSL_cleanse(typed.data(), typed.size());
  // The check runs on the GBK text, so the 6 to 16 limit counts GBK bytes: eight Chinese
  // characters take 16 bytes and pass, nine do not.
  Check(pin.view().size() >= 6 && pin.view().size() <= 16, "a PIN has 6 to 16 characters");
  return pin;
}

// Reads and checks the PIN before the retry count is parsed, so a PIN error is reported first.
// Retries must lie in 1 to 15, and the new Pin starts with all of them left.
Pin NewPin(const Args& args) {
  platform::SecretString pin = ReadPin(args);
  uint32_t retries = args.Number("--retries", kDefaultRetries);
  Check(retries >= 1 && retries <= 15, "--retries takes 1 to 15");
  Pin made;
  Check(MakePin(pin.view(), retries, made), "no random salt");
  return made;
}

// Reads a whole file in binary; a missing or unreadable path throws.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Check(bool(in), "cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What `write` writes into a memory BIO.
template <typename Write>
std::string BioText(Write write) {
  // Copies out whatever the callback wrote into a memory BIO; a write result other than 1 throws
  // rather than returning partial text.
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && write(bio.get()) == 1, "cannot write PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n > 0 ? n : 0));
}

// A PEM object of a text, or null.
template <typename T, T* (*Read)(BIO*, T**, pem_password_cb*, void*), void (*Free)(T*)>
platform::OpensslPtr<T, Free> FromPem(const std::string& pem) {
  // Null when the BIO cannot be made or the text does not parse as T.
  platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return platform::OpensslPtr<T, Free>(bio ? Read(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Writes the bytes unchanged to --out, truncating an existing file, or else to standard output, so
// DER stays binary.
void Output(const Args& args, const std::string& bytes) {
  if (auto path = args.Option("--out")) {
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Check(bool(out), "cannot write " + *path);
  } else {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

constexpr unsigned kRsaBits = 2048;

// The kind of a pair's key, by its PEM text.
const char* KindOf(const KeyPair& pair) {
  // An empty PEM means no key; any key that does not parse as RSA is reported as SM2 without a
  // further check.
  if (pair.privateKeyPem.empty()) return nullptr;
  return PrivateKeyFromPem(pair.privateKeyPem, "RSA") ? "RSA" : "SM2";
}

// Generates a fresh key of the kind --rsa selects and has the CA issue its certificate for
// --subject, valid --days days (365 by default). The key usage is set only when --no-key-usage is
// absent. An empty certificate throws with the issuer's error text.
KeyPair MakePair(const Args& args, X509* ca, EVP_PKEY* caKey, const char* keyUsage) {
  bool rsa = args.flags.count("--rsa") > 0;
  KeyPtr key = rsa ? GenerateRsaKey(kRsaBits) : GenerateSm2Key();
  Check(key != nullptr, rsa ? "cannot make an RSA key" : "cannot make an SM2 key");
  IssueRequest request;
  request.subjectKey = key.get();
  request.caCertificate = ca;
  request.caKey = caKey;
  request.subject = args.Option("--subject").value_or("");
  request.days = static_cast<int>(args.Number("--days", 365));
  if (!args.flags.count("--no-key-usage")) request.keyUsage = keyUsage;
  std::string error;
  KeyPair pair{PrivateKeyPem(key.get()), IssueCertificate(request, error)};
  Check(!pair.certificate.empty(), error);
  return pair;
}

// Any CA option, --subject or --rsa switches to the keyed form, which then needs all of --ca-cert,
// --ca-key and --subject; without them the container is stored empty. Keys are made and
// certificates issued before the store update, so a missing key or application is found only after
// that work.
void AddContainer(Store& store, const Args& args) {
  Container container{args.At(2), {}, {}};
  auto caCert = args.Option("--ca-cert"), caKey = args.Option("--ca-key");
  if (caCert || caKey || args.Option("--subject") || args.flags.count("--rsa")) {
    Check(caCert && caKey && args.Option("--subject"), "a CA needs --ca-cert, --ca-key and --subject");
    platform::X509Ptr ca = FromPem<X509, PEM_read_bio_X509, X509_free>(ReadFileBytes(*caCert));
    platform::EvpPkeyPtr key = FromPem<EVP_PKEY, PEM_read_bio_PrivateKey, EVP_PKEY_free>(ReadFileBytes(*caKey));
    Check(ca != nullptr, *caCert + " is not a PEM certificate");
    Check(key != nullptr, *caKey + " is not a PEM private key");
    container.sign = MakePair(args, ca.get(), key.get(), "critical,digitalSignature,nonRepudiation");
    container.encrypt = MakePair(args, ca.get(), key.get(), "critical,keyEncipherment,dataEncipherment");
  }
  Update(store, [&](State& s) {
    Application& app = ApplicationOf(s, args.At(0), args.At(1));
    // A second container with the same name in one application is refused.
    Check(!app.FindContainer(container.name), "container " + container.name + " exists");
    app.containers.push_back(container);
    return true;
  });
}

// Prints the state read-only: keys, their applications with the remaining user PIN retries (0
// shown as locked), containers with their key kind and certificate subjects, and files with size
// and read/write rights.
void List(Store& store) {
  std::string error;
  bool ok = store.Read(
      [](const State& s) {
        if (s.devices.empty()) std::cout << "no key\n";
        for (const Device& d : s.devices) {
          std::cout << d.name << (d.present ? " (plugged in)" : " (pulled out)") << "\n";
          for (const Application& a : d.applications) {
            std::cout << "  application " << a.name << ": user PIN ";
            if (a.userPin.retriesLeft == 0) {
              std::cout << "locked\n";
            } else {
              std::cout << a.userPin.retriesLeft << " of " << a.userPin.maxRetries << " retries left\n";
            }
            for (const Container& c : a.containers) {
              std::cout << "    container " << c.name;
              // The kind comes from the signing pair, or from the encryption pair when the signing
              // key is empty.
              if (const char* kind = KindOf(c.sign.privateKeyPem.empty() ? c.encrypt : c.sign)) {
                std::cout << " (" << kind << ")";
              }
              std::cout << "\n";
              for (auto [label, pair] : {std::pair{"sign", &c.sign}, std::pair{"encrypt", &c.encrypt}}) {
                if (!pair->certificate.empty()) {
                  std::cout << "      " << label << ": " << SubjectLine(pair->certificate) << "\n";
                }
              }
            }
            for (const StoredFile& f : a.files) {
              std::cout << "    file " << f.name << ": " << f.data.size() << " bytes, rights " << f.readRights << "/"
                        << f.writeRights << "\n";
            }
          }
        }
      },
      &error);
  Check(ok, error);
}

// Hands log and force, with their positionals and the --clear flag, to the test-control code,
// which returns an empty string on success.
void TestControls(Store& store, const std::string& command, const Args& args) {
  std::string error =
      testcontrols::ToolCommand(store.folder(), command, args.positional, args.flags.count("--clear") > 0, std::cout);
  Check(error.empty(), error);
}

// --home is honoured only as the very first word; it replaces the default folder and is removed
// before the command is read.
int Run(std::vector<std::string> words) {
  std::string home = DefaultHome();
  if (words.size() >= 2 && words[0] == "--home") {
    home = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    std::cout << kHelp;
    // Help with no command at all exits with 2; help that was asked for exits with 0.
    return words.empty() ? 2 : 0;
  }
  std::string command = words[0];
  // The remaining words are parsed before the store is initialised, so a bad option fails before
  // Store::Initialize runs.
  Args args = Parse({words.begin() + 1, words.end()});
  Store store(home);
  std::string error;
  Check(store.Initialize(&error), error);

  if (command == "add-device") {
    Update(store, [&](State& s) {
      Check(!s.FindDevice(args.At(0)), "key " + args.At(0) + " exists");
      // A new key starts plugged in, with no applications.
      s.devices.push_back({args.At(0), true, {}});
      return true;
    });
  } else if (command == "plug" || command == "unplug") {
    Update(store, [&](State& s) {
      // plug sets present to true and unplug sets it to false; the key must exist.
      DeviceOf(s, args.At(0)).present = command == "plug";
      return true;
    });
  } else if (command == "remove-device") {
    Update(store, [&](State& s) {
      // Called only for its check: a missing key throws before anything is erased.
      DeviceOf(s, args.At(0));
      std::erase_if(s.devices, [&](const Device& d) { return d.name == args.At(0); });
      return true;
    });
  } else if (command == "add-app") {
    // Reads the application name first, so a missing argument is reported before the PIN is asked
    // for; the PIN is read and hashed outside the update.
    args.At(1);
    Pin pin = NewPin(args);
    Update(store, [&](State& s) {
      Device& d = DeviceOf(s, args.At(0));
      Check(!d.FindApplication(args.At(1)), "application " + args.At(1) + " exists");
      d.applications.push_back({args.At(1), pin, {}, {}});
      return true;
    });
  } else if (command == "set-pin") {
    args.At(1);
    Pin pin = NewPin(args);
    Update(store, [&](State& s) {
      // Replacing the whole Pin resets retriesLeft to the maximum, which unlocks a locked
      // application.
      ApplicationOf(s, args.At(0), args.At(1)).userPin = pin;
      return true;
    });
  } else if (command == "add-container") {
    AddContainer(store, args);
  } else if (command == "export-cert" || command == "export-public-key") {
    std::string bytes;
    Update(store, [&](State& s) {
      // Runs under Update but returns false, since exporting changes nothing; the bytes are
      // captured here and written out only after the update finishes.
      KeyPair& pair = PairOf(ContainerOf(s, args), args.At(3));
      if (command == "export-cert") {
        Check(!pair.certificate.empty(), "no certificate there");
        bytes.assign(pair.certificate.begin(), pair.certificate.end());
        if (args.flags.count("--pem")) {
          // The stored certificate is decoded as DER and, with --pem, re-encoded as PEM text.
          platform::X509Ptr cert = platform::DecodeWhole<X509, d2i_X509, X509_free>(pair.certificate);
          Check(cert != nullptr, "the stored certificate does not decode");
          bytes = BioText([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
        }
      } else {
        const char* kind = KindOf(pair);
        // The key is reparsed as the kind KindOf found, and its public half is written as a PEM
        // SubjectPublicKeyInfo.
        KeyPtr key = kind ? PrivateKeyFromPem(pair.privateKeyPem, kind) : nullptr;
        Check(key != nullptr, "no key there");
        bytes = BioText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
      }
      return false;
    });
    Output(args, bytes);
  } else if (command == "put-file") {
    // The source file is read before the state is touched; the name is limited to 31 bytes,
    // measured in GBK.
    std::string data = ReadFileBytes(args.At(3));
    Check(platform::Utf8ToGbk(args.At(2)).size() <= 31, "a file name has at most 31 bytes");
    Update(store, [&](State& s) {
      Application& app = ApplicationOf(s, args.At(0), args.At(1));
      Check(!app.FindFile(args.At(2)), "file " + args.At(2) + " exists");
      // Both rights default to 255 when not given.
      app.files.push_back({args.At(2), args.Number("--read-rights", 0xFF), args.Number("--write-rights", 0xFF),
                           std::vector<uint8_t>(data.begin(), data.end())});
      return true;
    });
  } else if (command == "get-file" || command == "delete-file") {
    std::string bytes;
    Update(store, [&](State& s) {
      Application& app = ApplicationOf(s, args.At(0), args.At(1));
      StoredFile* file = app.FindFile(args.At(2));
      Check(file, "no file " + args.At(2));
      if (command == "get-file") {
        bytes.assign(file->data.begin(), file->data.end());
        // get-file leaves the state as it was by returning false; delete-file erases the file of
        // that name and returns true.
        return false;
      }
      std::erase_if(app.files, [&](const StoredFile& f) { return f.name == args.At(2); });
      return true;
    });
    if (command == "get-file") Output(args, bytes);
  } else if (command == "list") {
    List(store);
  } else if (command == "log" || command == "force") {
    TestControls(store, command, args);
  } else {
    // An unknown command is reported only after the store is initialised.
    throw Failure{"unknown command " + command + "; see softkey --help"};
  }
  return 0;
}

}  // namespace
}  // namespace softkey

// Only Failure is caught and turned into status 1; any other exception escapes main.
int main(int argc, char** argv) {
  try {
    return softkey::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const softkey::Failure& f) {
    std::cerr << "softkey: " << f.message << "\n";
    return 1;
  }
}
