// Seal signatures: SealVerifySealClient against the SM2 verification and SM3 hashing it consists
// of (the signature over the TBS_Sign checked against the signer's certificate, as SM2VerifySign
// checks it: the certificate decoded, ZA, SM3, the curve), and what stamping spends on encoding
// against the key's signature, in the same run.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "outside/sealprovider/seal_maker.h"
#include "platform/base64.h"
#include "seals/stamp/sm2_stamp.h"
#include "signing/certs/cert_record.h"
#include "signing/sablin.h"
#include "signing/sm2ops/raw_signature.h"

namespace {

// The fixture could not be made: nothing would be measured.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "seal_bench: %s\n", what);
  std::exit(1);
}

std::vector<uint8_t> Der(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// One SM2 signer with a self-signed certificate, a seal for it with a 16 KiB picture, and a seal
// signature of a hash, signed by OpenSSL as the key would sign it.
struct SealFixture {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  CertInfoRecord signer{};
  std::string seal, hash;                  // Base64
  std::vector<uint8_t> toSign, signature;  // the DER of the TBS_Sign and of its SM2Signature
  std::string stamp;                       // Base64 of the seal signature

  SealFixture() {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sm3());
    const std::vector<uint8_t> certificate = Der(cert);
    X509_free(cert);
    if (sablin::certs::FillCertInfoRecord(certificate, "", signer) != sablin::certs::FillResult::Filled) {
      Fail("cannot describe the benchmark's certificate");
    }

    sealprovider::SealOptions options;
    options.id = "B1";
    options.name = "Bench";
    options.holderCert = options.makerCert = certificate;
    options.makerKey = key;
    options.picture.resize(16 << 10);
    std::mt19937 rng(1);
    for (auto& b : options.picture) b = static_cast<uint8_t>(rng());
    options.created = options.validStart = static_cast<int64_t>(std::time(nullptr)) - 3600;
    options.validEnd = options.validStart + 365L * 86400;
    std::string error;
    seal = base64::Encode(*sealprovider::MakeSeal(options, error));
    hash = base64::Encode(std::vector<uint8_t>(32, 0x5A));

    gm::Asn1Ptr<SES_Signature> value;
    if (seals::PrepareSm2Stamp(seal, signer, hash, static_cast<int64_t>(std::time(nullptr)), value, toSign) != 0) {
      Fail("cannot prepare the benchmark's stamp");
    }
    signature = sealprovider::Sm2Sign(key, toSign);
    if (seals::FinishSm2Stamp(*value, base64::Encode(signature), stamp) != 0)
      Fail("cannot finish the benchmark's stamp");
  }
};

const SealFixture& Fixture() {
  static const SealFixture fixture;
  return fixture;
}

void SealVerifyExport(benchmark::State& state) {
  const SealFixture& f = Fixture();
  for (auto _ : state) {
    if (SealVerifySealClient(f.hash.c_str(), nullptr, 2, f.stamp.c_str()) != 0) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}

// What the verification consists of: the SM2 signature over the TBS_Sign under the certificate.
void SealVerifyParts(benchmark::State& state) {
  const SealFixture& f = Fixture();
  const std::string signature = base64::Encode(f.signature);
  const std::string certificate(sablin::certs::FieldText(f.signer.certificate));
  for (auto _ : state) {
    if (sablin::sm2ops::SM2VerifyWithCert(signature, f.toSign, certificate) != 0) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}

// Stamping without the key: the TBS_Sign built and encoded, the seal signature encoded.
void StampEncoding(benchmark::State& state) {
  const SealFixture& f = Fixture();
  const std::string signature = base64::Encode(f.signature);
  for (auto _ : state) {
    gm::Asn1Ptr<SES_Signature> value;
    std::vector<uint8_t> toSign;
    std::string out;
    if (seals::PrepareSm2Stamp(f.seal, f.signer, f.hash, static_cast<int64_t>(std::time(nullptr)), value, toSign) !=
            0 ||
        seals::FinishSm2Stamp(*value, signature, out) != 0) {
      state.SkipWithError("not stamped");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The key's part: an SM2 signature (SM3 with ZA) of the TBS_Sign, as OpenSSL computes it; a USB
// key takes longer still.
void StampKeySignature(benchmark::State& state) {
  const SealFixture& f = Fixture();
  for (auto _ : state) {
    std::vector<uint8_t> signature = sealprovider::Sm2Sign(f.key, f.toSign);
    if (signature.empty()) state.SkipWithError("not signed");
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(SealVerifyExport);
BENCHMARK(SealVerifyParts);
BENCHMARK(StampEncoding);
BENCHMARK(StampKeySignature);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("SealVerifySealClient / its SM2+SM3", "SealVerifyExport", "SealVerifyParts");
  reporter.PrintRatio("stamp: key signature / encoding", "StampEncoding", "StampKeySignature");
  benchmark::Shutdown();
}
