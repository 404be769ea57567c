// SM3, SM4 and SM2 against OpenSSL 3's EVP in the same run.
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "bench/ratio.h"
#include "signing/gm/sm3/sm3.h"
#include "signing/gm/sm4/sm4.h"

namespace {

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
    auto digest = gm::Sm3Hash::Hash(std::span(data.data(), size));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Sm3Openssl(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Data(size);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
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

constexpr size_t kSm4Size = 1 << 20;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

enum Sm4Mode { kEcbEncrypt, kEcbDecrypt, kCbcEncrypt, kCbcDecrypt };

void Sm4Ours(benchmark::State& state) {
  const auto mode = static_cast<Sm4Mode>(state.range(0));
  const gm::Sm4Cipher cipher{std::span<const uint8_t, 16>(kKey)};
  const std::span<const uint8_t> in(Data(kSm4Size).data(), kSm4Size);
  std::vector<uint8_t> out(kSm4Size);
  for (auto _ : state) {
    bool ok = false;
    switch (mode) {
      case kEcbEncrypt: ok = cipher.Encrypt(out, in); break;
      case kEcbDecrypt: ok = cipher.Decrypt(out, in); break;
      case kCbcEncrypt: ok = cipher.EncryptCbc(kIv, out, in); break;
      case kCbcDecrypt: ok = cipher.DecryptCbc(kIv, out, in); break;
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSm4Size));
}

void Sm4Openssl(benchmark::State& state) {
  const auto mode = static_cast<Sm4Mode>(state.range(0));
  const bool cbc = mode == kCbcEncrypt || mode == kCbcDecrypt;
  const int encrypt = mode == kEcbEncrypt || mode == kCbcEncrypt;
  EVP_CIPHER* type = EVP_CIPHER_fetch(nullptr, cbc ? "SM4-CBC" : "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, type, nullptr, kKey, cbc ? kIv : nullptr, encrypt);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const auto& in = Data(kSm4Size);
  std::vector<uint8_t> out(kSm4Size);
  for (auto _ : state) {
    int n = 0;
    if (cbc) EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kSm4Size));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(type);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSm4Size));
}

}  // namespace

BENCHMARK(Sm3Ours)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(Sm3Openssl)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(Sm4Ours)->DenseRange(kEcbEncrypt, kCbcDecrypt);
BENCHMARK(Sm4Openssl)->DenseRange(kEcbEncrypt, kCbcDecrypt);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("SM3 8 KiB", "Sm3Ours/8192", "Sm3Openssl/8192");
  reporter.PrintRatio("SM3 1 MiB", "Sm3Ours/1048576", "Sm3Openssl/1048576");
  reporter.PrintRatio("SM4-ECB encrypt 1 MiB", "Sm4Ours/0", "Sm4Openssl/0");
  reporter.PrintRatio("SM4-ECB decrypt 1 MiB", "Sm4Ours/1", "Sm4Openssl/1");
  reporter.PrintRatio("SM4-CBC encrypt 1 MiB", "Sm4Ours/2", "Sm4Openssl/2");
  reporter.PrintRatio("SM4-CBC decrypt 1 MiB", "Sm4Ours/3", "Sm4Openssl/3");
  benchmark::Shutdown();
}
