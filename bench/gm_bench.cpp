// SM3, SM4 and SM2 against OpenSSL 3's EVP in the same run.
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "bench/ratio.h"
#include "signing/gm/sm3/sm3.h"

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

}  // namespace

BENCHMARK(Sm3Ours)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(Sm3Openssl)->Arg(8 << 10)->Arg(1 << 20);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("SM3 8 KiB", "Sm3Ours/8192", "Sm3Openssl/8192");
  reporter.PrintRatio("SM3 1 MiB", "Sm3Ours/1048576", "Sm3Openssl/1048576");
  benchmark::Shutdown();
}
