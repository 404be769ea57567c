// The SM2 envelope block-file exports on software USB keys (tests/fixtures/make_softkeys.sh):
//  - SM2VerifySignedEnvelopEx on a 256 MiB file against what the openssl command line does for the
//    same work, one step after the other: `openssl enc -d -sm4-ecb` of the content, then
//    `openssl dgst -sm3 -verify` of an SM2 signature over it;
//  - the peak memory of SM2EncryptEnvelopEx, SM2DecryptEnvelopEx, SM2CreateSignedEnvelopEx and
//    SM2VerifySignedEnvelopEx on 256 MiB and 2 GiB, each in a fresh process.
// Every export signs and decrypts on SoftKey-A (signing pair A-sign, envelopes for A-encrypt); the
// PIN is put in the library's cache beforehand, so that no dialog and no GUI are needed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/file_exports.h"
#include "bench/ratio.h"
#include "platform/base64.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/skf/key_login.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLargeFile = 256u << 20;
constexpr size_t kHugeFile = size_t{2} << 30;
constexpr char kPin[] = "12345678";  // SoftKey-A's
constexpr char kProvider[] = "Ketravo SoftKey CSP v1.0";

std::string Shell(const std::string& text) { return "'" + text + "'"; }

void Run(const std::string& command) {
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string CertificateBase64(const fs::path& keys, const std::string& name) {
  return base64::Encode(ReadAll(keys / "certs" / (name + ".der")));
}

// The PIN of the certificate an export logs in with, as if typed before.
void CachePin(const std::string& certificateBase64) {
  sablin::skf::CallerPinCache().pin.Assign(kPin);
  sablin::skf::CallerPinCache().certificate = certificateBase64;
}

struct Setup {
  fs::path dir, keys;
  std::string signer, recipient;  // Base64 certificates
  CertInfoRecord record{};
};

// The keys under `dir`, made by the parent; the environment points the library at them, and
// children inherit it.
Setup Load(const fs::path& dir) {
  Setup s;
  s.dir = dir;
  s.keys = dir / "keys";
  ::setenv("SOFTKEY_HOME", (s.keys / "softkey").c_str(), 1);
  ::setenv("KETRAVO_HOME", (s.keys / "home").c_str(), 1);
  ::setenv("KETRAVO_WINDIR", (s.keys / "windir").c_str(), 1);
  sablin::RebuildKeyConfigPath();  // the library looked for its key configuration when it loaded
  s.signer = CertificateBase64(s.keys, "A-sign");
  s.recipient = CertificateBase64(s.keys, "A-encrypt");
  std::string der = ReadAll(s.keys / "certs/A-sign.der");
  if (sablin::certs::FillCertInfoRecord(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()), kProvider,
                                        s.record) != sablin::certs::FillResult::Filled) {
    std::fprintf(stderr, "no record of A-sign\n");
    std::exit(1);
  }
  return s;
}

Setup& Prepared() {
  static Setup setup = [] {
    fs::path dir = fs::temp_directory_path() / ("ketravo-sm2-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Run(Shell(MAKE_SOFTKEYS) + " " + Shell(SOFTKEY_TOOL) + " " + Shell(SOFTKEY_LIBRARY) + " " +
        Shell((dir / "keys").string()) + " " + Shell(STORE_TOOL));
    return Load(dir);
  }();
  return setup;
}

fs::path DataFile(size_t size) {
  fs::path path = Prepared().dir / ("data-" + std::to_string(size >> 20));
  bench::MakeDataFile(path, size);
  return path;
}

bool Create(const Setup& s, const char* in, const char* out) {
  CachePin(s.signer);
  CertInfoRecord record = s.record;
  std::string unused;
  SM2CreateSignedEnvelopEx("", in, s.recipient.c_str(), out, &record, unused);
  return GetErrorCode() == 0;
}

bool Verify(const Setup& s, const char* in, const char* out) {
  CachePin(s.recipient);
  return SM2VerifySignedEnvelopEx(in, out) == 0;
}

// What a child runs: the export named, on two paths (what it reads, what it writes).
int RunChild(const std::string& name, const char* a, const char* b) {
  const char* home = std::getenv("SOFTKEY_HOME");
  if (!home) return 1;
  Setup s = Load(fs::path(home).parent_path().parent_path());
  bool done = false;
  if (name == "SM2EncryptEnvelopEx") {
    std::string unused;
    done = SM2EncryptEnvelopEx(a, s.recipient.c_str(), b, unused) == 0;
  } else if (name == "SM2DecryptEnvelopEx") {
    CachePin(s.recipient);
    done = SM2DecryptEnvelopEx(a, b) == 0;
  } else if (name == "SM2CreateSignedEnvelopEx") {
    done = Create(s, a, b);
  } else if (name == "SM2VerifySignedEnvelopEx") {
    done = Verify(s, a, b);
  }
  return done ? 0 : 1;
}

void VerifyOurs(benchmark::State& state) {
  Setup& s = Prepared();
  fs::path in = s.dir / "large.senv", out = s.dir / "large.out";
  if (!fs::exists(in) && !Create(s, DataFile(kLargeFile).c_str(), in.c_str())) {
    state.SkipWithError(("SM2CreateSignedEnvelopEx failed: " + std::to_string(GetErrorCode())).c_str());
    return;
  }
  for (auto _ : state) {
    if (!Verify(s, in.c_str(), out.c_str())) {
      state.SkipWithError(("SM2VerifySignedEnvelopEx failed: " + std::to_string(GetErrorCode())).c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// The same content encrypted with SM4-ECB and signed with SM2 by the openssl command line.
void VerifyOpenssl(benchmark::State& state) {
  Setup& s = Prepared();
  fs::path data = DataFile(kLargeFile), key = s.dir / "ref.key", pub = s.dir / "ref.pub", sig = s.dir / "ref.sig",
           encrypted = s.dir / "ref.sm4", out = s.dir / "ref.out";
  const std::string distid = " -sigopt distid:1234567812345678";
  if (!fs::exists(sig)) {
    Run("openssl genpkey -algorithm SM2 -out " + Shell(key));
    Run("openssl pkey -in " + Shell(key) + " -pubout -out " + Shell(pub));
    Run("openssl enc -sm4-ecb -K " + std::string(kKey) + " -in " + Shell(data) + " -out " + Shell(encrypted));
    Run("openssl dgst -sm3 -sign " + Shell(key) + distid + " -out " + Shell(sig) + " " + Shell(data));
  }
  const std::string command = "openssl enc -d -sm4-ecb -K " + std::string(kKey) + " -in " + Shell(encrypted) +
                              " -out " + Shell(out) + " && openssl dgst -sm3 -verify " + Shell(pub) + distid +
                              " -signature " + Shell(sig) + " " + Shell(out) + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

// Each export in a fresh process on a file of `size`, the files it makes read by the next; what is
// no longer needed goes at once, so that 2 GiB need about three times that on disk.
void ReportPeaks(const char* self, size_t size) {
  const fs::path& dir = Prepared().dir;
  fs::path data = DataFile(size), env = dir / "child.env", senv = dir / "child.senv", out = dir / "child.out";
  struct Step {
    const char* name;
    fs::path a, b;
  } steps[] = {
      {"SM2EncryptEnvelopEx", data, env},
      {"SM2DecryptEnvelopEx", env, out},
      {"SM2CreateSignedEnvelopEx", data, senv},
      {"SM2VerifySignedEnvelopEx", senv, out},
  };
  for (const Step& step : steps) {
    double peak = bench::ChildPeakMemory(self, {step.name, step.a.string(), step.b.string()});
    if (peak < 0) {
      std::printf("peak memory %4zu MiB file: %-26s failed\n", size >> 20, step.name);
    } else {
      std::printf("peak memory %4zu MiB file: %-26s %5.0f MiB\n", size >> 20, step.name, peak);
    }
    fs::remove(out);
    if (step.a == env) fs::remove(env);
    if (step.a == senv) fs::remove(senv);
  }
  fs::remove(data);
}

}  // namespace

BENCHMARK(VerifyOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(VerifyOpenssl)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == bench::kExportChild) {
    return bench::ReportPeak(RunChild(argv[2], argv[3], argv[4]));
  }
  Prepared();
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("SM2VerifySignedEnvelopEx 256 MiB", "VerifyOurs/iterations:2/real_time",
                      "VerifyOpenssl/iterations:2/real_time");
  for (size_t size : {kLargeFile, kHugeFile}) ReportPeaks(argv[0], size);
  benchmark::Shutdown();
  fs::remove_all(Prepared().dir);
}
