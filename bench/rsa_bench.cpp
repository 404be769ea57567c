// RSA operations against OpenSSL in the same run:
//  - a detached SHA-1 PKCS#7 signature of 1 KiB: our message layer (and the DetachSign export,
//    which also looks the signer up in the store) against PKCS7_sign with the same key;
//  - EncryptEnvelopEx and DecryptEnvelopEx (3DES) on a 256 MiB file against
//    `openssl enc -des-ede3-cbc` on the same file;
//  - the peak memory and speed of the envelope file exports (EncryptEnvelopEx, DecryptEnvelopEx,
//    CreateSignedEnvelopEx, VerifySignedEnvelopEx) on 64 MiB, 256 MiB and 2 GiB, each in a fresh
//    process: the files are made and opened piece by piece, so it stays the same whatever the
//    size; and the peak of every RSA file export on 1 GiB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "bench/file_exports.h"
#include "bench/ratio.h"
#include "platform/base64.h"
#include "platform/certstore/cert_store.h"
#include "platform/msgcrypto/signed_data.h"
#include "signing/certs/cert_record.h"
#include "signing/sablin.h"

namespace {

namespace fs = std::filesystem;
namespace msg = platform::msgcrypto;

constexpr size_t kLargeFile = 256u << 20;
constexpr size_t kMiddleFile = 64u << 20;
constexpr size_t kHugeFile = size_t{2} << 30;
constexpr size_t kExportFile = size_t{1} << 30;

struct Setup {
  fs::path dir;
  platform::EvpPkeyPtr key;
  platform::X509Ptr cert;
  std::string certBase64;
  CertInfoRecord record{};
};

platform::X509Ptr SelfSigned(EVP_PKEY* key) {
  platform::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), key, EVP_sha256());
  return cert;
}

// One key and certificate, in "MY" with its software key, under a data directory of the run's own.
Setup& Prepared() {
  static Setup setup = [] {
    Setup s;
    s.dir = fs::temp_directory_path() / ("ketravo-bench-" + std::to_string(::getpid()));
    fs::create_directories(s.dir / "home");
    ::setenv("KETRAVO_HOME", (s.dir / "home").c_str(), 1);
    s.key.reset(EVP_RSA_gen(2048));
    s.cert = SelfSigned(s.key.get());
    std::vector<uint8_t> bytes = platform::EncodeDer<X509>(s.cert.get(), i2d_X509);
    auto store = platform::CertStore::Open("MY");
    if (!store ||
        store->Add(bytes, platform::KeyProvider{platform::kSoftwareKeyProvider, "bench", 1, 1}, s.key.get()) !=
            platform::StoreError::None ||
        sablin::certs::FillCertInfoRecord(bytes, "", s.record) != sablin::certs::FillResult::Filled) {
      std::fprintf(stderr, "cannot register the benchmark's certificate in the store\n");
      std::exit(1);
    }
    s.certBase64 = base64::Encode(bytes);
    return s;
  }();
  return setup;
}

fs::path DataFile(size_t size) {
  fs::path path = Prepared().dir / ("data-" + std::to_string(size >> 20));
  bench::MakeDataFile(path, size);
  return path;
}

const std::vector<uint8_t>& OneKiB() {
  static const std::vector<uint8_t> data(1024, 'k');
  return data;
}

void SignOurs(benchmark::State& state) {
  Setup& s = Prepared();
  for (auto _ : state) {
    auto message = msg::SignMessage(s.cert.get(), s.key.get(), msg::DigestAlgorithm::Sha1, OneKiB(), true);
    benchmark::DoNotOptimize(message.value().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OneKiB().size()));
}

void SignExport(benchmark::State& state) {
  Setup& s = Prepared();
  std::string data(OneKiB().begin(), OneKiB().end());
  for (auto _ : state) {
    std::string out;
    CertInfoRecord record = s.record;
    DetachSign("", data.c_str(), &record, out);
    if (out.empty()) state.SkipWithError("DetachSign failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OneKiB().size()));
}

void SignOpenssl(benchmark::State& state) {
  Setup& s = Prepared();
  int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_DETACHED | PKCS7_PARTIAL;
  for (auto _ : state) {
    BIO* in = BIO_new_mem_buf(OneKiB().data(), static_cast<int>(OneKiB().size()));
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags);
    PKCS7_sign_add_signer(p7, s.cert.get(), s.key.get(), EVP_sha1(), flags);
    PKCS7_final(p7, in, flags);
    unsigned char* der = nullptr;
    benchmark::DoNotOptimize(i2d_PKCS7(p7, &der));
    OPENSSL_free(der);
    PKCS7_free(p7);
    BIO_free(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OneKiB().size()));
}

std::string Quoted(const fs::path& path) {
  std::string quoted = path.string();
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kIv[] = "0011223344556677";

void EncryptOurs(benchmark::State& state) {
  fs::path in = DataFile(kLargeFile), out = Prepared().dir / "ours.env";
  for (auto _ : state) {
    std::string unused;
    EncryptEnvelopEx(in.c_str(), Prepared().certBase64.c_str(), out.c_str(), unused);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void EncryptOpenssl(benchmark::State& state) {
  fs::path in = DataFile(kLargeFile), out = Prepared().dir / "openssl.enc";
  std::string command = std::string("openssl enc -des-ede3-cbc -K ") + kKey + " -iv " + kIv + " -in " + Quoted(in) +
                        " -out " + Quoted(out);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl enc failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void DecryptOurs(benchmark::State& state) {
  fs::path in = Prepared().dir / "ours.env", out = Prepared().dir / "ours.out";
  for (auto _ : state) {
    if (DecryptEnvelopEx(in.c_str(), out.c_str()) != 0) state.SkipWithError("DecryptEnvelopEx failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void DecryptOpenssl(benchmark::State& state) {
  fs::path in = Prepared().dir / "openssl.enc", out = Prepared().dir / "openssl.out";
  std::string command = std::string("openssl enc -d -des-ede3-cbc -K ") + kKey + " -iv " + kIv + " -in " + Quoted(in) +
                        " -out " + Quoted(out);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl enc -d failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

// One file export as a fresh process runs it (this program started again, with the parent's
// $KETRAVO_HOME): its name, and the call on two paths (what it reads, then what it writes or the
// second file it reads) with the signer's record and Base64 certificate; true when it succeeded.
struct FileExport {
  const char* name;
  bool (*run)(const char* a, const char* b, CertInfoRecord& record, const std::string& cert);
};

bool Succeeded() { return GetErrorCode() == 0; }

constexpr FileExport kFileExports[] = {
    {"DetachSignEx",
     [](const char* a, const char* b, CertInfoRecord& r, const std::string&) {
       std::string unused;
       DetachSignEx("", a, &r, b, unused);
       return Succeeded();
     }},
    {"VerifyDetachedSignEx", [](const char* a, const char* b, CertInfoRecord& r,
                                const std::string&) { return VerifyDetachedSignEx("", a, b, &r) == 0; }},
    {"AttachSignEx",
     [](const char* a, const char* b, CertInfoRecord& r, const std::string&) {
       std::string unused;
       AttachSignEx("", a, &r, b, unused);
       return Succeeded();
     }},
    {"VerifyAttachedSignEx",
     [](const char* a, const char* b, CertInfoRecord& r, const std::string&) {
       SetAttachedSignSourceFilePath(b);
       return VerifyAttachedSignEx(a, &r) == 0;
     }},
    {"SignEx",
     [](const char* a, const char* b, CertInfoRecord& r, const std::string&) {
       std::string unused;
       SignEx("", a, &r, b, unused);
       return Succeeded();
     }},
    {"VerifySignEx", [](const char* a, const char* b, CertInfoRecord&,
                        const std::string& cert) { return VerifySignEx("", a, b, cert.c_str()) == 0; }},
    {"EncryptEnvelopEx",
     [](const char* a, const char* b, CertInfoRecord&, const std::string& cert) {
       std::string unused;
       EncryptEnvelopEx(a, cert.c_str(), b, unused);
       return Succeeded();
     }},
    {"DecryptEnvelopEx",
     [](const char* a, const char* b, CertInfoRecord&, const std::string&) { return DecryptEnvelopEx(a, b) == 0; }},
    {"CreateSignedEnvelopEx",
     [](const char* a, const char* b, CertInfoRecord& r, const std::string& cert) {
       std::string unused;
       CreateSignedEnvelopEx("", a, cert.c_str(), b, &r, unused);
       return Succeeded();
     }},
    {"VerifySignedEnvelopEx", [](const char* a, const char* b, CertInfoRecord&,
                                 const std::string&) { return VerifySignedEnvelopEx(a, b) == 0; }},
    {"CheckFile", [](const char* a, const char*, CertInfoRecord&, const std::string&) { return CheckFile(a) == 0; }},
};

int RunChild(const std::string& name, const char* a, const char* b, const char* certFile) {
  std::ifstream file(certFile);
  std::string cert((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> der;
  CertInfoRecord record{};
  if (!base64::Decode(cert, der) ||
      sablin::certs::FillCertInfoRecord(der, "", record) != sablin::certs::FillResult::Filled)
    return 1;
  for (const FileExport& e : kFileExports) {
    if (name == e.name) return e.run(a, b, record, cert) ? 0 : 1;
  }
  return 1;
}

// The peak resident memory of a child that runs one export, in MiB; -1 when the export failed.
double PeakMemory(const char* self, const std::string& name, const fs::path& a, const fs::path& b) {
  fs::path certFile = Prepared().dir / "cert.b64";
  std::ofstream(certFile) << Prepared().certBase64;
  return bench::ChildPeakMemory(self, {name, a.string(), b.string(), certFile.string()});
}

double MiB(const fs::path& file) { return static_cast<double>(fs::file_size(file)) / 1048576.0; }

// Every RSA file export on a 1 GiB file, each in a fresh process, one after the other as a page
// would call them: its peak against the file it reads, which it may hold at most about twice.
void ReportFileExportPeaks(const char* self) {
  const fs::path& dir = Prepared().dir;
  fs::path data = DataFile(kExportFile);
  struct Step {
    const char* name;
    fs::path a, b;
  } steps[] = {
      {"DetachSignEx", data, dir / "huge.p7s"},
      {"VerifyDetachedSignEx", dir / "huge.p7s", data},
      {"AttachSignEx", data, dir / "huge.p7m"},
      {"VerifyAttachedSignEx", dir / "huge.p7m", dir / "huge.content"},
      {"SignEx", data, dir / "huge.sig"},
      {"VerifySignEx", dir / "huge.sig", data},
      {"EncryptEnvelopEx", data, dir / "huge.env"},
      {"CheckFile", dir / "huge.env", {}},
      {"DecryptEnvelopEx", dir / "huge.env", dir / "huge.out"},
      {"CreateSignedEnvelopEx", data, dir / "huge.senv"},
      {"VerifySignedEnvelopEx", dir / "huge.senv", dir / "huge.out"},
  };
  std::printf("peak memory of each file export, each in a fresh process (bound: about twice its input)\n");
  for (const Step& step : steps) {
    double input = MiB(step.name == std::string("VerifyDetachedSignEx") || step.name == std::string("VerifySignEx")
                           ? step.b  // the data; the signature beside it is small
                           : step.a);
    double peak = PeakMemory(self, step.name, step.a, step.b);
    if (peak < 0) {
      std::printf("  %-22s failed\n", step.name);
      continue;
    }
    std::printf("  %-22s input %5.0f MiB  peak %5.0f MiB  %.2f x input\n", step.name, input, peak, peak / input);
    // The content written out is no longer needed; the signatures and envelopes are read next.
    if (step.name == std::string("VerifyAttachedSignEx") || step.name == std::string("DecryptEnvelopEx")) {
      fs::remove(step.b);
    }
  }
}

}  // namespace

BENCHMARK(SignOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(SignExport)->Unit(benchmark::kMicrosecond);
BENCHMARK(SignOpenssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncryptOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(EncryptOpenssl)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(DecryptOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(DecryptOpenssl)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == bench::kExportChild) {
    return bench::ReportPeak(RunChild(argv[2], argv[3], argv[4], argv[5]));
  }
  Prepared();
  std::string home = Prepared().dir.string();
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("PKCS#7 detached SHA-1 1 KiB", "SignOurs", "SignOpenssl");
  reporter.PrintRatio("DetachSign export 1 KiB", "SignExport", "SignOpenssl");
  reporter.PrintRatio("EncryptEnvelopEx 256 MiB", "EncryptOurs/iterations:2/real_time",
                      "EncryptOpenssl/iterations:2/real_time");
  reporter.PrintRatio("DecryptEnvelopEx 256 MiB", "DecryptOurs/iterations:2/real_time",
                      "DecryptOpenssl/iterations:2/real_time");
  // The envelope file exports, each in a fresh process: its peak memory and its speed over the content.
  for (size_t size : {kMiddleFile, kLargeFile, kHugeFile}) {
    const fs::path& dir = Prepared().dir;
    fs::path data = DataFile(size);
    struct Step {
      const char* name;
      fs::path a, b;
    } steps[] = {
        {"EncryptEnvelopEx", data, dir / "child.env"},
        {"DecryptEnvelopEx", dir / "child.env", dir / "child.out"},
        {"CreateSignedEnvelopEx", data, dir / "child.senv"},
        {"VerifySignedEnvelopEx", dir / "child.senv", dir / "child.out"},
    };
    std::printf("%zu MiB file:\n", size >> 20);
    for (const Step& step : steps) {
      auto start = std::chrono::steady_clock::now();
      double peak = PeakMemory(argv[0], step.name, step.a, step.b);
      std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
      std::printf("  peak memory %-22s %5.0f MiB, %5.1f MiB/s\n", step.name, peak,
                  static_cast<double>(size >> 20) / seconds.count());
    }
    for (const char* file : {"child.env", "child.senv", "child.out"}) fs::remove(dir / file);
    fs::remove(data);  // room for the next
  }
  ReportFileExportPeaks(argv[0]);
  benchmark::Shutdown();
  fs::remove_all(home);
}
