// Our Base64 against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on 50 MiB.
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/base64.h"

namespace {

constexpr size_t kSize = 50 * 1024 * 1024;

const std::vector<uint8_t>& Data() {
  // Built on first use only; the fixed seed 1 gives the same bytes in every run, and each 32-bit
  // draw keeps only its low byte.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kSize);
    std::mt19937 rng(1);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

const std::string& Text() {
  // Encoded once with our encoder and shared by both decode benchmarks, so both sides decode the
  // same text.
  static const std::string text = base64::Encode(Data());
  return text;
}

// Both sides write into buffers that exist before the timing starts.
void EncodeOurs(benchmark::State& state) {
  std::string text;
  // This untimed call also builds Data(), so generating the 50 MiB is never part of a measured
  // iteration.
  base64::EncodeTo(Data().data(), Data().size(), text);
  for (auto _ : state) {
    base64::EncodeTo(Data().data(), Data().size(), text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void EncodeOpenssl(benchmark::State& state) {
  // One byte more than the text for the NUL that EVP_EncodeBlock writes after it; calling Text()
  // here also builds the text before timing.
  std::vector<unsigned char> out(Text().size() + 1);
  for (auto _ : state) {
    int n = EVP_EncodeBlock(out.data(), Data().data(), static_cast<int>(Data().size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void DecodeOurs(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  (void)base64::Decode(Text(), bytes);  // the buffer, made before the timing starts
  for (auto _ : state) {
    bool ok = base64::Decode(Text(), bytes);
    benchmark::DoNotOptimize(ok);
  }
  // Counted in decoded bytes, the same unit as the encode benchmarks, so all four rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void DecodeOpenssl(benchmark::State& state) {
  // EVP_DecodeBlock writes 3 bytes per 4 characters, padding included: 52,428,800 bytes round up
  // to 52,428,801, so kSize + 3 leaves enough room.
  std::vector<unsigned char> out(kSize + 3);
  const auto* in = reinterpret_cast<const unsigned char*>(Text().data());
  for (auto _ : state) {
    int n = EVP_DecodeBlock(out.data(), in, static_cast<int>(Text().size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(EncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOpenssl)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOpenssl)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Names are the plain function names because none of these benchmarks takes an argument.
  reporter.PrintRatio("base64 encode", "EncodeOurs", "EncodeOpenssl");
  reporter.PrintRatio("base64 decode", "DecodeOurs", "DecodeOpenssl");
  benchmark::Shutdown();
}
