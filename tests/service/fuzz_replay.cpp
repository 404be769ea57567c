// Runs the protocol fuzz target where libFuzzer is not at hand (GCC builds, CI): known inputs and
// a fixed-seed series of their mutations (bit flips, cuts, splices, repeats).
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/service/client_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  using namespace servicetest;
  // The first argument sets the number of inputs; without one, 200000 run.
  long runs = argc > 1 ? std::atol(argv[1]) : 200000;
  std::vector<std::string> seeds = {
      UpgradeRequest() + TextFrame(R"({"FuncCode":5,"param0":16})"),
      UpgradeRequest() + Masked(0x01, "{") + Masked(0x89, "p") + Masked(0x80, "}") + Masked(0x88, "\x03\xE8"),
      UpgradeRequest() + Masked(0x81, std::string(300, 'a'), 7, 2) + Masked(0x81, "b", 9, 8),
      UpgradeRequest("localhost", "Origin: http://a.example\r\n") + TextFrame("x") + TextFrame("y"),
      "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  // A fixed seed makes the series the same on every run, so a failing input can be produced again.
  std::mt19937_64 random(20261214);
  auto run = [](const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  };
  for (long i = 0; i < runs; ++i) {
    // Each input starts with one random byte ahead of a whole seed, then gets one to four
    // mutations.
    std::string input(1, static_cast<char>(random()));
    input += seeds[random() % seeds.size()];
    int mutations = 1 + static_cast<int>(random() % 4);
    // A cut at 0 can empty the input; the loop then stops, and the empty input is still run.
    for (int m = 0; m < mutations && !input.empty(); ++m) {
      size_t at = random() % input.size();
      // Picks a bit flip, a cut at position at, a seed spliced in, a run of one to eight equal
      // bytes, or an erase of up to 15 bytes.
      switch (random() % 5) {
        case 0: input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8))); break;
        case 1: input.resize(at); break;
        case 2: input.insert(at, seeds[random() % seeds.size()]); break;
        case 3: input.insert(at, std::string(1 + random() % 8, static_cast<char>(random()))); break;
        case 4: input.erase(at, random() % 16); break;
      }
    }
    run(input);
  }
  std::printf("%ld inputs\n", runs);
  return 0;
}
