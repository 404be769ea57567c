// sealprovider: makes seals and puts them in the folder that libsealprovider.so serves.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outside/sealprovider/seal_maker.h"
#include "outside/sealprovider/seal_store.h"
#include "outside/testcontrols/test_controls.h"
#include "platform/files.h"
#include "platform/openssl_ptr.h"
#include "seals/asn1/seal_asn1.h"

namespace sealprovider {
namespace {

// Printed for --help, -h or help (exit 0), and when no command is given at all (exit 2).
constexpr const char* kHelp = R"(sealprovider - electronic seals (GM/T 0031) for Ketravo and Sablin

Usage: sealprovider [--home DIR] COMMAND [ARGUMENTS]

The seals live in a folder: DIR, else $SEALPROVIDER_HOME, else $XDG_DATA_HOME/sealprovider
(~/.local/share/sealprovider), in the file seals.json. The seal provider library
libsealprovider.so serves the same folder and reads it anew at every call; name it by absolute path
in the "sealdll" of the key type's "DEV" element of the key configuration QUVOKeyConfig.xml. It
lists the seals of a key by the key's SKF device name (as `softkey list` shows it).

Seals
  make-seal DEVICE ID NAME --holder-cert FILE --maker-cert FILE --maker-key FILE
            [--picture FILE] [--width MM] [--height MM] [--days N] [--out FILE]
                                     a seal for the key DEVICE: NAME (UTF-8), valid from now for
                                     N days (365; the end before 2050), that only the holder's
                                     certificate (PEM or DER; the signing certificate of the key)
                                     may stamp with; signed by the maker's SM2 key (PEM) over its
                                     DER seal information, with the maker's certificate in it. The
                                     picture is the PNG given, else a red round seal with the name
                                     drawn here; its size 40 x 40 mm unless given. --out also
                                     writes the seal's DER to a file
  add-seal DEVICE ID NAME FILE       a seal made elsewhere (DER), served as it is
  remove-seal DEVICE ID
  export-seal DEVICE ID [--out FILE] a seal's DER
  list                               keys and their seals

Test controls (files in the folder that the library reads at every call)
  log on|off|show|clear              the call log calls.log: one line per call with its arguments,
                                     lengths and result
  force FUNCTION RESULT|MODE [CALL]  a rule in "force": FUNCTION returns RESULT and does nothing,
                                     or misbehaves by MODE (see the library's modes: zero,
                                     unterminated, oversize, raw:HEX, empty, width0, height0);
                                     only its CALL-th call since the folder was taken, if given
  force --clear                      no rule

Example: a seal for the signing certificate of SoftKey-A, made by a test maker
  openssl genpkey -algorithm SM2 -out maker.key
  openssl req -x509 -new -key maker.key -sm3 -sigopt distid:1234567812345678 \
      -subj "/CN=Seal Maker" -days 3650 -out maker.pem
  softkey export-cert SoftKey-A APP SM2-A sign --out a-sign.der
  sealprovider make-seal SoftKey-A A1 "测试专用章" --holder-cert a-sign.der \
      --maker-cert maker.pem --maker-key maker.key
)";

// Every user error is thrown as a Failure. main turns it into one "sealprovider: " line on stderr
// and exit status 1.
struct Failure {
  std::string message;
};

void Check(bool ok, const std::string& message) {
  if (!ok) throw Failure{message};
}

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool clear = false;

  // Positional words after the command. A missing one throws, pointing to --help.
  const std::string& At(size_t i) const {
    Check(i < positional.size(), "missing argument; see sealprovider --help");
    return positional[i];
  }
  std::optional<std::string> Option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  const std::string& Required(const std::string& name) const {
    auto it = options.find(name);
    Check(it != options.end(), name + " is needed");
    return it->second;
  }
  // Takes the whole text as decimal from 0 to 100000, so "12mm", "-1" or an empty value fails. An
  // absent option gives the fallback.
  int Number(const std::string& name, int fallback) const {
    auto text = Option(name);
    if (!text) return fallback;
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    Check(!text->empty() && !*end && value >= 0 && value <= 100000, name + " takes a number");
    return static_cast<int>(value);
  }
};

// An option that takes a value consumes the next word wherever it stands; a repeated option keeps
// its last value. Any other word longer than two characters that starts with "--" is refused,
// apart from "--clear". Everything else, including "-x" and "--", is positional. "--home" never
// reaches this, because Run handles it only as the first word.
Args Parse(const std::vector<std::string>& words) {
  static const std::set<std::string> kValues = {"--holder-cert", "--maker-cert", "--maker-key", "--picture",
                                                "--width",       "--height",     "--days",      "--out"};
  Args args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (kValues.count(w)) {
      Check(i + 1 < words.size(), w + " needs a value");
      args.options[w] = words[++i];
    } else if (w == "--clear") {
      args.clear = true;
    } else {
      Check(w.size() <= 2 || w.rfind("--", 0) != 0, "unknown option " + w);
      args.positional.push_back(w);
    }
  }
  return args;
}

// An input file, read as every input is: a regular file only, opened without waiting.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  Check(platform::ReadWholeFile(platform::NativePath{path}, bytes) == platform::FileError::None,
        "cannot read " + path + " as a regular file");
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Check(bool(out), "cannot write " + path);
}

// A certificate file, PEM or DER: its DER.
std::vector<uint8_t> CertificateDer(const std::string& path) {
  // Tries PEM first; if that fails, the bytes are decoded as one whole DER certificate. The parsed
  // certificate is then encoded again, so the result is DER either way.
  std::vector<uint8_t> bytes = ReadBytes(path);
  platform::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  platform::X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) cert = platform::DecodeWhole<X509, d2i_X509, X509_free>(bytes);
  Check(cert != nullptr, path + " is no certificate");
  return platform::EncodeDer<X509>(cert.get(), i2d_X509);
}

platform::EvpPkeyPtr PrivateKey(const std::string& path) {
  std::vector<uint8_t> pem = ReadBytes(path);
  platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Only PEM is read. The file's bytes are wiped with OPENSSL_cleanse right after parsing, before
  // the check can throw.
  platform::EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  OPENSSL_cleanse(pem.data(), pem.size());
  Check(key != nullptr, path + " is no private key (PEM)");
  return key;
}

// Load and Save turn a false from the store into a Failure carrying the store's message.
Seals Load(const std::string& home) {
  Seals seals;
  std::string error;
  Check(ReadSeals(home, seals, &error), error);
  return seals;
}

void Save(const std::string& home, const Seals& seals) {
  std::string error;
  Check(WriteSeals(home, seals, &error), error);
}

// Reads the whole file, changes it and writes it back. A device not yet listed is appended at the
// end. An ID already on that device fails before anything is written, while the same ID on another
// device is allowed.
void Add(const std::string& home, const std::string& device, StoredSeal seal) {
  Seals seals = Load(home);
  DeviceSeals* found = seals.Find(device);
  if (!found) {
    seals.devices.push_back({device, {}});
    found = &seals.devices.back();
  }
  for (const StoredSeal& s : found->seals) Check(s.id != seal.id, "seal " + seal.id + " exists on " + device);
  found->seals.push_back(std::move(seal));
  Save(home, seals);
}

// Throws when the device or the ID is absent. The reference points into `seals` and is valid only
// while that list is not changed.
StoredSeal& Find(Seals& seals, const std::string& device, const std::string& id) {
  DeviceSeals* found = seals.Find(device);
  Check(found != nullptr, "no seals for " + device);
  for (StoredSeal& s : found->seals) {
    if (s.id == id) return s;
  }
  throw Failure{"no seal " + id + " on " + device};
}

void MakeSealCommand(const std::string& home, const Args& args) {
  const std::string& device = args.At(0);
  SealOptions options;
  options.id = args.At(1);
  options.name = args.At(2);
  options.holderCert = CertificateDer(args.Required("--holder-cert"));
  options.makerCert = CertificateDer(args.Required("--maker-cert"));
  platform::EvpPkeyPtr key = PrivateKey(args.Required("--maker-key"));
  // The key stays owned by `key` until the function returns; options only borrows it for MakeSeal.
  options.makerKey = key.get();
  // Without --picture, the picture is drawn from the UTF-8 name.
  options.picture = args.Option("--picture") ? ReadBytes(*args.Option("--picture")) : DrawSealPicture(options.name);
  options.width = args.Number("--width", 40);
  options.height = args.Number("--height", 40);
  // Creation and validity start are the same moment, now. The end adds 86,400 seconds per day, so
  // 365 days add 31,536,000. --days accepts up to 100000, but an end from 2050 on makes MakeSeal
  // fail.
  options.created = options.validStart = static_cast<int64_t>(std::time(nullptr));
  options.validEnd = options.validStart + static_cast<int64_t>(args.Number("--days", 365)) * 86400;
  std::string error;
  std::optional<std::vector<uint8_t>> der = MakeSeal(options, error);
  Check(der.has_value(), error);
  // The --out file is written before Add, so it exists even when Add then refuses a duplicate ID.
  if (auto out = args.Option("--out")) WriteBytes(*out, *der);
  Add(home, device, {options.id, options.name, *der});
}

void List(const std::string& home) {
  for (const DeviceSeals& device : Load(home).devices) {
    std::cout << device.device << "\n";
    for (const StoredSeal& seal : device.seals) {
      // One line per device, then each of its seals indented, with its ID, its name and its DER
      // size.
      std::cout << "  " << seal.id << "  " << seal.name << "  (" << seal.der.size() << " bytes)\n";
    }
  }
}

int Run(std::vector<std::string> words) {
  std::string home = DefaultHome();
  // --home counts only as the first two words.
  if (words.size() >= 2 && words[0] == "--home") {
    home = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    std::cout << kHelp;
    return words.empty() ? 2 : 0;
  }
  const std::string command = words[0];
  // Everything after the command word is parsed, so options and positional arguments may mix in
  // any order.
  const Args args = Parse({words.begin() + 1, words.end()});
  if (command == "make-seal") {
    MakeSealCommand(home, args);
  } else if (command == "add-seal") {
    Add(home, args.At(0), {args.At(1), args.At(2), ReadBytes(args.At(3))});
  } else if (command == "remove-seal") {
    Seals seals = Load(home);
    // Find is called first so that an unknown device or ID fails with its message. Every seal with
    // that ID on the device is then removed, and the device's entry stays even when it has no
    // seals left.
    Find(seals, args.At(0), args.At(1));
    std::erase_if(seals.Find(args.At(0))->seals, [&](const StoredSeal& s) { return s.id == args.At(1); });
    Save(home, seals);
  } else if (command == "export-seal") {
    Seals seals = Load(home);
    const std::vector<uint8_t>& der = Find(seals, args.At(0), args.At(1)).der;
    if (auto out = args.Option("--out")) WriteBytes(*out, der);
    else std::cout.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  } else if (command == "list") {
    List(home);
  } else if (command == "log" || command == "force") {
    // The test controls' own commands, run on the same folder. An empty error string means
    // success.
    std::string error = testcontrols::ToolCommand(home, command, args.positional, args.clear, std::cout);
    Check(error.empty(), error);
  } else {
    throw Failure{"unknown command " + command + "; see sealprovider --help"};
  }
  return 0;
}

}  // namespace
}  // namespace sealprovider

int main(int argc, char** argv) {
  // Only a Failure is caught here; it prints its message and returns 1.
  try {
    return sealprovider::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const sealprovider::Failure& f) {
    std::cerr << "sealprovider: " << f.message << "\n";
    return 1;
  }
}
