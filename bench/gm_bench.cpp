// SM3, SM4 and SM2 against OpenSSL 3's EVP in the same run, and the SM2VerifySign export against
// the verification alone.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <random>
#include <vector>

#include "bench/ratio.h"
#include "platform/base64.h"
#include "signing/gm/asn1/sm2_der.h"
#include "signing/gm/sm2/sm2.h"
#include "signing/gm/sm3/sm3.h"
#include "signing/gm/sm4/sm4.h"
#include "signing/sablin.h"

namespace {

// One buffer shared by every size: when a larger size is asked for it is resized and refilled from
// seed 1, so the first bytes never change, e.g. after 1 MiB the first 8,192 bytes are those the 8
// KiB run used. The vector can be longer than `size`, so callers pass `size` explicitly, and the
// reference is only held within one benchmark since growing reallocates.
const std::vector<uint8_t>& Data(size_t size) {
  static std::vector<uint8_t> data;
  if (data.size() < size) {
    data.resize(size);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
  }
  return data;
}

void Sm3Ours(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Data(size);
  for (auto _ : state) {
    // The span is cut to `size` because Data may have grown longer for an earlier, larger run.
    auto digest = gm::Sm3Hash::Hash(std::span(data.data(), size));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Sm3Openssl(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Data(size);
  // The digest is fetched once outside the loop; each iteration then runs init, update and final,
  // the same work as one Hash call.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // SM3 digests are 32 bytes.
  unsigned char digest[32];
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), size);
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// 1 MiB is a whole number of 16-byte SM4 blocks, so ECB without padding covers the input exactly.
constexpr size_t kSm4Size = 1 << 20;
// Both sides use this same 16-byte key.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The values 0 and 1 are the benchmark arguments from DenseRange, which is why the ratios in main
// name Sm4Ours/0 and Sm4Ours/1.
enum Sm4Mode { kEcbEncrypt, kEcbDecrypt };

void Sm4Ours(benchmark::State& state) {
  const auto mode = static_cast<Sm4Mode>(state.range(0));
  // The key schedule is set up before timing, as on the OpenSSL side.
  const gm::Sm4Cipher cipher{std::span<const uint8_t, 16>(kKey)};
  const std::span<const uint8_t> in(Data(kSm4Size).data(), kSm4Size);
  std::vector<uint8_t> out(kSm4Size);
  for (auto _ : state) {
    bool ok = false;
    switch (mode) {
      // Decrypting the random input works because ECB without padding accepts any whole blocks; it
      // need not be a real ciphertext.
      case kEcbEncrypt: ok = cipher.Encrypt(out, in); break;
      case kEcbDecrypt: ok = cipher.Decrypt(out, in); break;
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSm4Size));
}

void Sm4Openssl(benchmark::State& state) {
  const auto mode = static_cast<Sm4Mode>(state.range(0));
  const int encrypt = mode == kEcbEncrypt;
  EVP_CIPHER* type = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, type, nullptr, kKey, nullptr, encrypt);
  // With padding off and whole blocks, each update emits all 1 MiB and keeps nothing buffered, so
  // the context is reused across iterations without re-initialising or a final call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const auto& in = Data(kSm4Size);
  std::vector<uint8_t> out(kSm4Size);
  for (auto _ : state) {
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kSm4Size));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(type);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSm4Size));
}

// SM2 on 32 bytes with one key; each side does what one export call would: our curve from
// InitDefault and the DER value, OpenSSL's EVP with the GM/T default identifier.
struct Sm2Fixture {
  // Members are initialised in declaration order, so the key exists before the constructor body
  // reads it; a new key is generated in each process.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  std::vector<uint8_t> message = std::vector<uint8_t>(32, 0x5A);
  gm::Sm2Value x{}, y{};
  std::vector<uint8_t> signature;
  // 1 KiB of text signed, and a certificate of the key, for the export.
  std::string text = std::string(1024, 't');
  std::vector<uint8_t> textSignature;
  std::string signatureBase64, certificateBase64;

  Sm2Fixture() {
    uint8_t pub[65];
    size_t size = 0;
    // The public key comes as an uncompressed point, one prefix byte then 32-byte X and 32-byte Y,
    // which the two copies split while skipping the prefix.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &size);
    std::copy(pub + 1, pub + 33, x.begin());
    std::copy(pub + 33, pub + 65, y.begin());
    // Both signatures are made before any benchmark runs, and the text signature is also
    // base64-encoded for the export.
    signature = Sign(message.data(), message.size());
    textSignature = Sign(text.data(), text.size());
    signatureBase64 = base64::Encode(textSignature);
    // A self-signed certificate: issuer set to the subject name, valid from now for 86,400
    // seconds, signed with SM3 by the same key.
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 15);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sm3());
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    // The export takes its certificate as base64 text of the DER.
    certificateBase64 = base64::Encode(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_free(cert);
  }
  std::vector<uint8_t> Sign(const void* data, size_t length) const {
    EVP_MD_CTX* md = DigestContext(true);
    // 80 bytes is more than the 72 a DER sequence of two 256-bit integers can take; the buffer is
    // shrunk to the length written.
    std::vector<uint8_t> der(80);
    size_t size = der.size();
    EVP_DigestSign(md, der.data(), &size, static_cast<const unsigned char*>(data), length);
    der.resize(size);
    EVP_MD_CTX_free(md);
    return der;
  }
  EVP_MD_CTX* DigestContext(bool sign) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    if (sign) {
      EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr);
    } else {
      EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr);
    }
    // The identifier is set on the key context after init so signing and verifying both hash the
    // default GM/T identifier into the digest.
    EVP_PKEY_CTX_set1_id(pctx, gm::kSm2DefaultUserId.data(), gm::kSm2DefaultUserId.size());
    return md;
  }
};

// One fixture for all SM2 benchmarks, built when the first of them calls this, before its timed
// loop.
const Sm2Fixture& Sm2Data() {
  static const Sm2Fixture fixture;
  return fixture;
}

void Sm2VerifyOurs(benchmark::State& state) {
  const Sm2Fixture& f = Sm2Data();
  for (auto _ : state) {
    gm::Sm2Curve curve;
    // Curve setup and DER decoding stay inside the loop so the time includes them, as an export
    // call would.
    curve.InitDefault();
    // The result is used through ->, which needs the fixture's DER signature to decode.
    const auto value = gm::DecodeSm2Signature(f.signature);
    gm::Sm2SignRecord record;
    record.message = f.message;
    record.x = f.x, record.y = f.y;
    record.r = value->r, record.s = value->s;
    const bool ok = curve.Verify(record);
    if (!ok) state.SkipWithError("signature refused");
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}

// Our curve's verification of the 1 KiB text, and the export that takes it with its signature and
// certificate as texts.
void Sm2VerifyTextOurs(benchmark::State& state) {
  const Sm2Fixture& f = Sm2Data();
  // The text is copied to bytes once, outside timing.
  const std::vector<uint8_t> text(f.text.begin(), f.text.end());
  for (auto _ : state) {
    gm::Sm2Curve curve;
    curve.InitDefault();
    const auto value = gm::DecodeSm2Signature(f.textSignature);
    gm::Sm2SignRecord record;
    record.message = text;
    record.x = f.x, record.y = f.y;
    record.r = value->r, record.s = value->s;
    if (!curve.Verify(record)) state.SkipWithError("signature refused");
  }
  state.SetItemsProcessed(state.iterations());
}

void Sm2VerifySignExport(benchmark::State& state) {
  const Sm2Fixture& f = Sm2Data();
  for (auto _ : state) {
    // The export returns 0 when it accepts the signature.
    if (SM2VerifySign(f.signatureBase64.c_str(), f.text.c_str(), f.certificateBase64.c_str()) != 0) {
      state.SkipWithError("SM2VerifySign refused");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Sm2VerifyOpenssl(benchmark::State& state) {
  const Sm2Fixture& f = Sm2Data();
  for (auto _ : state) {
    // A fresh verify context per iteration, set up like the signing one with the same identifier.
    EVP_MD_CTX* md = f.DigestContext(false);
    const int ok = EVP_DigestVerify(md, f.signature.data(), f.signature.size(), f.message.data(), f.message.size());
    if (ok != 1) state.SkipWithError("signature refused");
    EVP_MD_CTX_free(md);
  }
  state.SetItemsProcessed(state.iterations());
}

void Sm2EncryptOurs(benchmark::State& state) {
  const Sm2Fixture& f = Sm2Data();
  for (auto _ : state) {
    gm::Sm2Curve curve;
    curve.InitDefault();
    gm::Sm2CipherRecord record;
    record.message = f.message;
    record.x = f.x, record.y = f.y;
    if (!curve.Encrypt(record)) state.SkipWithError("encryption failed");
    // Encoding the ciphertext to DER is timed, as OpenSSL's output is DER too.
    const std::vector<uint8_t> der = gm::EncodeSm2Cipher(record);
    benchmark::DoNotOptimize(der.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void Sm2EncryptOpenssl(benchmark::State& state) {
  const Sm2Fixture& f = Sm2Data();
  // 256 bytes leave room for the DER ciphertext, which carries the 32-byte message, two 256-bit
  // coordinates and a 32-byte SM3 hash.
  std::vector<uint8_t> out(256);
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.key, nullptr);
    // Reset each time because the encrypt call overwrites it with the length written.
    size_t size = out.size();
    if (EVP_PKEY_encrypt_init(ctx) != 1 ||
        EVP_PKEY_encrypt(ctx, out.data(), &size, f.message.data(), f.message.size()) != 1) {
      state.SkipWithError("encryption failed");
    }
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Registered names take the argument as a suffix, Sm3Ours/8192 and Sm3Ours/1048576, matching the
// ratios below.
BENCHMARK(Sm3Ours)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(Sm3Openssl)->Arg(8 << 10)->Arg(1 << 20);
// DenseRange(0, 1) registers one encrypt and one decrypt run.
BENCHMARK(Sm4Ours)->DenseRange(kEcbEncrypt, kEcbDecrypt);
BENCHMARK(Sm4Openssl)->DenseRange(kEcbEncrypt, kEcbDecrypt);
BENCHMARK(Sm2VerifyOurs);
BENCHMARK(Sm2VerifyOpenssl);
BENCHMARK(Sm2VerifyTextOurs);
BENCHMARK(Sm2VerifySignExport);
BENCHMARK(Sm2EncryptOurs);
BENCHMARK(Sm2EncryptOpenssl);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("SM3 8 KiB", "Sm3Ours/8192", "Sm3Openssl/8192");
  reporter.PrintRatio("SM3 1 MiB", "Sm3Ours/1048576", "Sm3Openssl/1048576");
  reporter.PrintRatio("SM4-ECB encrypt 1 MiB", "Sm4Ours/0", "Sm4Openssl/0");
  reporter.PrintRatio("SM4-ECB decrypt 1 MiB", "Sm4Ours/1", "Sm4Openssl/1");
  reporter.PrintRatio("SM2 verify 32 bytes", "Sm2VerifyOurs", "Sm2VerifyOpenssl");
  reporter.PrintRatio("SM2 encrypt 32 bytes", "Sm2EncryptOurs", "Sm2EncryptOpenssl");
  // Time of the export over time of the verification alone (target: at most 1.10).
  reporter.PrintRatio("SM2VerifySign 1 KiB time/Verify", "Sm2VerifyTextOurs", "Sm2VerifySignExport");
  benchmark::Shutdown();
}
