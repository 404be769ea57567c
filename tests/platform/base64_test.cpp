#include "platform/base64.h"

#include <cctype>
#include <optional>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/base64_engine.h"
#include "tests/support/engines.h"
#include "tests/support/support.h"

namespace {

// The decoding of `text`, or nothing.
std::optional<std::string> Decoded(std::string_view text) {
  std::string out = "left over";
  if (!base64::Decode(text, out)) return std::nullopt;
  return out;
}

// Runs a test body once with each form of the bulk that this processor has.
template <class Body>
void ForEachEngine(Body body) {
  testsupport::ForEachEngine(base64::Engines(), body);
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"a", "YQ=="},
      {"ab", "YWI="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64::Encode(bytes), text);
    EXPECT_EQ(Decoded(text), bytes) << text;
  }
}

// Every form of the bulk against OpenSSL's EVP_EncodeBlock at the lengths around its steps, and
// the strict rules whatever the step that meets a character outside the alphabet.
TEST(Base64, EveryFormAgreesWithOpensslAndStaysStrict) {
  std::mt19937 rng(11);
  ForEachEngine([&] {
    for (size_t size = 0; size <= 200; ++size) {
      std::string data(size, '\0');
      for (auto& ch : data) ch = static_cast<char>(rng());
      std::string theirs(4 * ((size + 2) / 3) + 1, '\0');
      theirs.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()),
                                                        reinterpret_cast<const unsigned char*>(data.data()),
                                                        static_cast<int>(size))));
      ASSERT_EQ(base64::Encode(data), theirs) << size;
      std::vector<uint8_t> back;
      ASSERT_TRUE(base64::Decode(theirs, back)) << size;
      ASSERT_EQ(std::string(back.begin(), back.end()), data) << size;
      // A character outside the alphabet anywhere before the filler fails the whole text, and so
      // does a "=" that is not followed by filler alone.
      const size_t filler = theirs.find('=');
      for (size_t at = 0; at < std::min(theirs.size(), filler); ++at) {
        for (char bad : {'-', '_', '\x80', '\xFF', '='}) {
          if (bad == '=' && theirs.find_first_not_of('=', at + 1) == std::string::npos) continue;
          std::string text = theirs;
          text[at] = bad;
          ASSERT_FALSE(base64::Decode(text, back)) << size << " at " << at;
          ASSERT_TRUE(back.empty());
        }
      }
    }
    // Every byte that is neither in the alphabet nor white space nor "=", in steps of any place.
    const std::string text(96, 'Q');
    std::vector<uint8_t> back;
    for (int c = 0; c < 256; ++c) {
      const bool space = (c >= 7 && c <= 13) || c == ' ';
      if (space || c == '=' || std::isalnum(c) || c == '+' || c == '/') continue;
      std::string changed = text;
      changed[static_cast<size_t>(c * 7) % (text.size() - 4)] = static_cast<char>(c);
      EXPECT_FALSE(base64::Decode(changed, back)) << c;
    }
  });
}

TEST(Base64, WhiteSpaceIsDropped) {
  const char* texts[] = {"YW\r\nJj", "Y W J j", "\tYWJj\t", "Y\aW\bJ\vj\f", " YWJj "};
  for (const char* text : texts) EXPECT_EQ(Decoded(text), "abc") << text;
}

TEST(Base64, MissingFillerDecodesWhatTheGroupHolds) {
  EXPECT_EQ(Decoded("YQ"), "a");
  EXPECT_EQ(Decoded("YWI"), "ab");
}

TEST(Base64, InvalidTextFailsWithEmptyBytes) {
  const char* texts[] = {
      "Y",    "YWJjY", "YQ=A",    "@@@@", "YW=j", "YQ=", "Y===", "YWJj====", "=YWJ", "YWJj\xD9", "\x80\x80\x80\x80",
      "YWJ-", "YWJ_",  "YQ==YWJj"};
  for (const char* text : texts) {
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(base64::Decode(text, out)) << text;
    EXPECT_TRUE(out.empty());
  }
}

// Our codec against the openssl command line, both ways, at the sizes around the block edges.
TEST(Base64, AgreesWithOpenssl) {
  testsupport::TempDir dir;
  std::mt19937 rng(7);
  for (size_t size : {0, 1, 2, 3, 4095, 4096, 4097, 52428800}) {
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    testsupport::WriteFile(dir / "data.bin", data);
    std::string theirs = testsupport::RunCommand("openssl base64 -A -in " + (dir / "data.bin").string()).output;
    const std::string ours = base64::Encode(data);
    ASSERT_EQ(ours, theirs) << size;
    if (size == 52428800) {
      EXPECT_EQ(ours.size(), 69905068u);
    }

    EXPECT_TRUE(Decoded(theirs) == data) << size;
    testsupport::WriteFile(dir / "text.b64", ours);
    std::string back = testsupport::RunCommand("openssl base64 -d -A -in " + (dir / "text.b64").string()).output;
    EXPECT_TRUE(back == data) << size;
  }
}

TEST(Base64, FreeFunctionsReuseTheCallersMemory) {
  std::string text = "left over from before, longer than the result";
  base64::EncodeTo("foobar", 6, text);
  EXPECT_EQ(text, "Zm9vYmFy");
  base64::EncodeTo("", 0, text);
  EXPECT_EQ(text, "");
  std::vector<uint8_t> bytes(100, 7);
  ASSERT_TRUE(base64::Decode("Zm9v\r\nYmFy", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "foobar");
  ASSERT_TRUE(base64::Decode("YWJj", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}
