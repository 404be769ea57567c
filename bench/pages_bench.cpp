// Listing on the certificate pages against what the listing cannot do without, in the same run:
//  - the store: libMorvane.so's InvalidIECert and the store page's list rebuilt over 2,000
//    certificates (1,000 in "MY", 1,000 in "ADDRESSBOOK"), against reading the same 2,000 DER files
//    and decoding each with d2i_X509;
//  - the keys: InvalidDev and the USB-key page's tree rebuilt over 8 software keys with 4
//    certificates each (an SM2 and an RSA container), against the SKF calls that read them, made
//    directly on the device library (loaded, every device, application and container opened, each
//    certificate exported, all closed again, the library released).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <QApplication>

#include "bench/ratio.h"
#include "manager/certpages/cert_manager.h"
#include "manager/certpages/store_page.h"
#include "manager/certpages/ukey_page.h"
#include "manager/look/look.h"
#include "platform/hex.h"
#include "signing/skf/skf_api.h"

namespace {

namespace fs = std::filesystem;
using namespace skfapi;

// Split by index into two folders: 0 to 999 go to MY, 1000 to 1999 to ADDRESSBOOK.
constexpr int kStoreCertificates = 2000;
// Each key holds two containers with two certificates each, so 32 certificates in all.
constexpr int kDevices = 8;

// `dir` is the temporary root of all files; `derFiles` holds the store's .cer paths in creation
// order, read back by the reference.
struct Setup {
  fs::path dir;
  std::vector<fs::path> derFiles;
};

// Quotes a path for the shell commands built below, so a path with spaces stays one argument.
std::string Shell(const std::string& text) { return "'" + text + "'"; }

// Output is discarded and any failing command ends the program, since the benchmarks need every
// file made.
void Run(const std::string& command) {
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// 2,000 certificates of one P-256 key with their own names and serials, written as the store keeps
// them: "<SHA1>.cer" with a ".properties" giving their order.
void MakeStore(Setup& s) {
  // One key is certified in every certificate, so only the names and serials differ between them.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  for (int i = 0; i < kStoreCertificates; ++i) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    // Serials run from 100000 upward, one per certificate, so none repeats.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 100000 + i);
    X509_NAME* name = X509_get_subject_name(cert);
    std::string cn = "Bench Holder " + std::to_string(i);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench Org"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Each certificate is valid for 365 days from now.
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400 * 365);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    unsigned char digest[SHA_DIGEST_LENGTH];
    // The file stem is the SHA-1 of the DER in hex, 40 characters for its 20 bytes.
    SHA1(der, static_cast<size_t>(length), digest);
    std::string stem = platform::BytesToHex(digest, sizeof digest);
    // For example i = 999 goes to MY and i = 1000 to ADDRESSBOOK.
    fs::path folder = s.dir / "home/certstore" / (i < kStoreCertificates / 2 ? "MY" : "ADDRESSBOOK");
    fs::create_directories(folder);
    std::ofstream(folder / (stem + ".cer"), std::ios::binary).write(reinterpret_cast<char*>(der), length);
    // The properties file records the creation index as the certificate's sequence.
    std::ofstream(folder / (stem + ".properties")) << "sequence=" << i << "\n";
    // The same paths the reference reads, so both sides handle identical files.
    s.derFiles.push_back(folder / (stem + ".cer"));
    OPENSSL_free(der);
    X509_free(cert);
  }
  EVP_PKEY_free(key);
}

// Eight keys, each with an SM2 and an RSA container and their signing and encryption certificates,
// and a key configuration naming the device library.
void MakeKeys(const Setup& s) {
  // Every tool call below keeps its keys under the bench directory's softkey folder.
  std::string tool = Shell(SOFTKEY_TOOL) + " --home " + Shell((s.dir / "softkey").string());
  std::string ca = (s.dir / "ca").string(), rsaCa = (s.dir / "rsa-ca").string();
  // An SM2 CA key and a self-signed SM3 certificate that issue each key's SM2 container.
  Run("openssl genpkey -algorithm SM2 -out " + Shell(ca + ".key"));
  Run("openssl req -x509 -new -key " + Shell(ca + ".key") + " -sm3 -sigopt distid:1234567812345678 -subj /CN=CA -out " +
      Shell(ca + ".pem"));
  // An RSA CA with an unencrypted key for the RSA containers.
  Run("openssl req -x509 -newkey rsa:2048 -noenc -keyout " + Shell(rsaCa + ".key") + " -subj /CN=RSACA -out " +
      Shell(rsaCa + ".pem"));
  for (int i = 0; i < kDevices; ++i) {
    std::string device = "BenchKey-" + std::to_string(i);
    // Each key: one device, one application protected by a PIN, and an SM2 and an RSA container
    // each issued by its matching CA.
    Run(tool + " add-device " + device);
    Run(tool + " add-app " + device + " APP --pin 12345678");
    Run(tool + " add-container " + device + " APP SM2 --ca-cert " + Shell(ca + ".pem") + " --ca-key " +
        Shell(ca + ".key") + " --subject /CN=Holder" + std::to_string(i));
    Run(tool + " add-container " + device + " APP RSA --rsa --ca-cert " + Shell(rsaCa + ".pem") + " --ca-key " +
        Shell(rsaCa + ".key") + " --subject /CN=Holder" + std::to_string(i));
  }
  // The same key configuration goes into both folders, naming SOFTKEY_LIBRARY as the device
  // library.
  fs::create_directories(s.dir / "windir/SysWOW64");
  fs::create_directories(s.dir / "windir/System32");
  for (const char* folder : {"SysWOW64", "System32"}) {
    std::ofstream(s.dir / "windir" / folder / "QUVOKeyConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeyConfig><DEV><cspname>Bench CSP</cspname><gmdll>"
        << SOFTKEY_LIBRARY << "</gmdll></DEV></KeyConfig>\n";
  }
}

// Built once: the environment variables point the home, soft key home and Windows folder into the
// bench directory before any file is made.
Setup& Prepared() {
  static Setup setup = [] {
    Setup s;
    s.dir = fs::temp_directory_path() / ("ketravo-pages-bench-" + std::to_string(::getpid()));
    fs::create_directories(s.dir / "home");
    ::setenv("KETRAVO_HOME", (s.dir / "home").c_str(), 1);
    ::setenv("SOFTKEY_HOME", (s.dir / "softkey").c_str(), 1);
    ::setenv("KETRAVO_WINDIR", (s.dir / "windir").c_str(), 1);
    MakeStore(s);
    MakeKeys(s);
    return s;
  }();
  return setup;
}

void StoreOurs(benchmark::State& state) {
  // Only makes sure the setup exists; main has already built it before timing.
  Prepared();
  auto manager = ketravo::MakeMorvaneCertManager();
  ketravo::StorePage page(*manager);
  for (auto _ : state) {
    // Each iteration pairs InvalidIECert with a page refresh, the two steps the listing is timed
    // on.
    manager->InvalidIECert();
    page.RefreshIECertList();
  }
  // Checked once after the loop: the manager must have listed all 2,000.
  if (manager->GetIECertNumber() != kStoreCertificates) state.SkipWithError("not every certificate listed");
  // Counted per certificate, as in the reference, so items per second compare directly.
  state.SetItemsProcessed(state.iterations() * kStoreCertificates);
}

void StoreReference(benchmark::State& state) {
  const Setup& s = Prepared();
  for (auto _ : state) {
    for (const fs::path& file : s.derFiles) {
      std::ifstream in(file, std::ios::binary);
      // The whole file is read into memory before decoding, as the store listing must read it too.
      std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (!cert) state.SkipWithError("no certificate");
      X509_free(cert);
    }
  }
  state.SetItemsProcessed(state.iterations() * kStoreCertificates);
}

// Like StoreOurs, but for the key tree: InvalidDev, then a rebuild of the USB-key page.
void KeysOurs(benchmark::State& state) {
  Prepared();
  auto manager = ketravo::MakeMorvaneCertManager();
  ketravo::UKeyPage page(*manager);
  for (auto _ : state) {
    manager->InvalidDev();
    page.RefreshDevTree();
  }
  if (manager->GetDevNumber() != kDevices) state.SkipWithError("not every key listed");
  state.SetItemsProcessed(state.iterations() * kDevices);
}

// A multi-string list as a device library gives it, asked for its size first.
template <typename Call>
std::vector<std::string> List(Call call) {
  // The first call passes no buffer and only learns the list's size.
  ULONG size = 0;
  call(nullptr, &size);
  // Two extra zero bytes guarantee the list ends in an empty name even if the library writes
  // fewer.
  std::vector<char> buffer(size + 2, '\0');
  call(buffer.data(), &size);
  std::vector<std::string> names;
  // Walks the NUL-separated names until an empty one or the size: "A\0B\0\0" with size 5 gives A
  // at 0, B at 2, and stops at 4.
  for (size_t at = 0; at < size && buffer[at];) {
    names.emplace_back(buffer.data() + at);
    at += names.back().size() + 1;
  }
  return names;
}

void KeysReference(benchmark::State& state) {
  Prepared();
  for (auto _ : state) {
    // The library is loaded and released inside each iteration, so loading is part of the
    // reference's time.
    void* library = ::dlopen(SOFTKEY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto bind = [&](const char* name) { return ::dlsym(library, name); };
    auto enumDev = reinterpret_cast<PFN_SKF_EnumDev>(bind("SKF_EnumDev"));
    auto connect = reinterpret_cast<PFN_SKF_ConnectDev>(bind("SKF_ConnectDev"));
    auto disconnect = reinterpret_cast<PFN_SKF_DisConnectDev>(bind("SKF_DisConnectDev"));
    auto enumApp = reinterpret_cast<PFN_SKF_EnumApplication>(bind("SKF_EnumApplication"));
    auto openApp = reinterpret_cast<PFN_SKF_OpenApplication>(bind("SKF_OpenApplication"));
    auto closeApp = reinterpret_cast<PFN_SKF_CloseApplication>(bind("SKF_CloseApplication"));
    auto enumContainer = reinterpret_cast<PFN_SKF_EnumContainer>(bind("SKF_EnumContainer"));
    auto openContainer = reinterpret_cast<PFN_SKF_OpenContainer>(bind("SKF_OpenContainer"));
    auto closeContainer = reinterpret_cast<PFN_SKF_CloseContainer>(bind("SKF_CloseContainer"));
    auto exportCert = reinterpret_cast<PFN_SKF_ExportCertificate>(bind("SKF_ExportCertificate"));
    int certificates = 0;
    for (std::string& device : List([&](LPSTR list, ULONG*size) { return enumDev(1, list, size); })) {
      DEVHANDLE dev = nullptr;
      connect(device.data(), &dev);
      for (std::string& app : List([&](LPSTR list, ULONG*size) { return enumApp(dev, list, size); })) {
        HAPPLICATION application = nullptr;
        openApp(dev, app.data(), &application);
        for (std::string& name : List([&](LPSTR list, ULONG*size) { return enumContainer(application, list, size); })) {
          HCONTAINER container = nullptr;
          openContainer(application, name.data(), &container);
          // 1 then 0 exports each container's signing and then its encryption certificate.
          for (BOOL sign : {1, 0}) {
            BYTE cert[4096];
            // Reset before each export because the call writes back the length it used.
            ULONG length = sizeof cert;
            if (exportCert(container, sign, cert, &length) == SAR_OK) ++certificates;
          }
          closeContainer(container);
        }
        closeApp(application);
      }
      disconnect(dev);
    }
    ::dlclose(library);
    // 8 keys with 2 containers and 2 certificates each must give 32 exports.
    if (certificates != 4 * kDevices) state.SkipWithError("not every certificate exported");
  }
  // Items count keys, as in KeysOurs, even though 32 certificates were read.
  state.SetItemsProcessed(state.iterations() * kDevices);
}

BENCHMARK(StoreOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreReference)->Unit(benchmark::kMillisecond);
BENCHMARK(KeysOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(KeysReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Without a display setting the pages render offscreen, so the benchmark runs without a screen.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The Qt application exists before any page is built.
  QApplication app(argc, argv);
  ketravo::look::InstallLook();
  // Setup happens before benchmark::Initialize, so making the files is never timed.
  Prepared();
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Listings per second, ours over the reference's: 0.33 or more is within three times its time.
  reporter.PrintRatio("store list (2,000)", "StoreOurs", "StoreReference");
  reporter.PrintRatio("key list (8 keys, 32 certs)", "KeysOurs", "KeysReference");
  benchmark::Shutdown();
  // Prepared() returns the existing setup here, and its whole directory is removed.
  fs::remove_all(Prepared().dir);
}
