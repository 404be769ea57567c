/*
 * Tests the Base64 codec in two forms: the CBase64Coder object, which keeps the text and bytes of
 * its last call, and the base64 free functions, which write into buffers the caller supplies.
 * Results are checked against fixed vectors and against OpenSSL, both the EVP_EncodeBlock call and
 * the command-line tool. Strictness is checked too: bytes outside the alphabet are rejected, white
 * space is dropped, missing filler is allowed, and a failed decode leaves empty output.
 * ForEachEngine runs one body once per engine listed by base64::Engines(), so each engine gets the
 * same checks.
 */
#include "signing/base64/base64.h"

#include <cctype>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "signing/base64/base64_engine.h"
#include "tests/support/engines.h"
#include "tests/support/support.h"

namespace {

std::string Bytes(const CBase64Coder& c) {
  // Builds the string from the pointer and the length rather than from a NUL-terminated string, so
  // zero bytes in random data still take part in the comparison.
  return std::string(reinterpret_cast<const char*>(c.GetDecodedData()), c.GetDecodedLength());
}

// Runs a test body once with each form of the bulk that this processor has.
template <class Body>
void ForEachEngine(Body body) {
  testsupport::ForEachEngine(base64::Engines(), body);
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  // The inputs cover every length modulo 3. Lengths 0, 3 and 6 need no filler, length 1 needs "=="
  // and length 2 needs "=".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {"a", "YQ=="},    {"ab", "YWI="},
  };
  // One coder is reused for every vector, so each Encode and Decode must replace the previous
  // result rather than add to it.
  CBase64Coder coder;
  for (const auto& [bytes, text] : vectors) {
    coder.Encode(bytes.data(), bytes.size());
    EXPECT_EQ(coder.GetEncodedText(), text);
    EXPECT_EQ(coder.GetEncodedLength(), text.size());
    EXPECT_EQ(Bytes(coder), bytes) << "the byte form after encoding";
    ASSERT_TRUE(coder.Decode(text.c_str())) << text;
    EXPECT_EQ(Bytes(coder), bytes);
  }
}

// Every form of the bulk against OpenSSL's EVP_EncodeBlock at the lengths around its steps, and
// the strict rules whatever the step that meets a character outside the alphabet.
TEST(Base64, EveryFormAgreesWithOpensslAndStaysStrict) {
  // The fixed seed makes the run repeatable. The lambda captures rng by reference, so each engine
  // continues the sequence and gets different random bytes.
  std::mt19937 rng(11);
  ForEachEngine([&] {
    for (size_t size = 0; size <= 200; ++size) {
      std::string data(size, '\0');
      for (auto& ch : data) ch = static_cast<char>(rng());
      // EVP_EncodeBlock writes 4 characters for each started 3-byte group, then a NUL. For size 4
      // that is 4*2+1 = 9 bytes. Resizing to its return value drops the NUL.
      std::string theirs(4 * ((size + 2) / 3) + 1, '\0');
      theirs.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()),
                                                        reinterpret_cast<const unsigned char*>(data.data()),
                                                        static_cast<int>(size))));
      CBase64Coder coder;
      coder.Encode(data.data(), data.size());
      ASSERT_EQ(coder.GetEncodedText(), theirs) << size;
      std::vector<uint8_t> back;
      ASSERT_TRUE(base64::Decode(theirs, back)) << size;
      ASSERT_EQ(std::string(back.begin(), back.end()), data) << size;
      ASSERT_TRUE(coder.Decode(theirs)) << size;
      ASSERT_EQ(Bytes(coder), data) << size;
      // A character outside the alphabet anywhere before the filler fails the whole text, and so
      // does a "=" that is not followed by filler alone.
      const size_t filler = theirs.find('=');
      for (size_t at = 0; at < std::min(theirs.size(), filler); ++at) {
        for (char bad : {'-', '_', '\x80', '\xFF', '='}) {
          // Skips the one placement where every character after "at" is already "=" or there is
          // none, because the change would then form valid filler.
          if (bad == '=' && theirs.find_first_not_of('=', at + 1) == std::string::npos) continue;
          std::string text = theirs;
          text[at] = bad;
          ASSERT_FALSE(base64::Decode(text, back)) << size << " at " << at;
          // This also shows that a failed decode clears a vector that held the previous successful
          // result.
          ASSERT_TRUE(back.empty());
        }
      }
    }
    // Every byte that is neither in the alphabet nor white space nor "=", in steps of any place.
    const std::string text(96, 'Q');
    std::vector<uint8_t> back;
    for (int c = 0; c < 256; ++c) {
      // Bytes 7 to 13 and space count as white space. This is wider than isspace:
      // WhiteSpaceIsDropped shows \a and \b being dropped.
      const bool space = (c >= 7 && c <= 13) || c == ' ';
      if (space || c == '=' || std::isalnum(c) || c == '+' || c == '/') continue;
      std::string changed = text;
      // The offset c*7 mod 92 spreads the bad byte over many places and never reaches the last
      // group. For example, c=200 gives 1400 % 92 = 20.
      changed[static_cast<size_t>(c * 7) % (text.size() - 4)] = static_cast<char>(c);
      EXPECT_FALSE(base64::Decode(changed, back)) << c;
    }
  });
}

TEST(Base64, WhiteSpaceIsDropped) {
  const char* texts[] = {"YW\r\nJj", "Y W J j", "\tYWJj\t", "Y\aW\bJ\vj\f", " YWJj "};
  CBase64Coder coder;
  for (const char* text : texts) {
    ASSERT_TRUE(coder.Decode(text)) << text;
    EXPECT_EQ(Bytes(coder), "abc");
    // A successful decode also sets the encoded text to the canonical form, with the white space
    // gone.
    EXPECT_STREQ(coder.GetEncodedText(), "YWJj");
  }
}

// "YQ" carries 12 bits, which is enough for one byte. "YWI" carries 18 bits, which is enough for
// two.
TEST(Base64, MissingFillerDecodesWhatTheGroupHolds) {
  CBase64Coder coder;
  ASSERT_TRUE(coder.Decode("YQ"));
  EXPECT_EQ(Bytes(coder), "a");
  ASSERT_TRUE(coder.Decode("YWI"));
  EXPECT_EQ(Bytes(coder), "ab");
}

TEST(Base64, InvalidTextFailsWithEmptyBytes) {
  // The rejected cases include a single character (6 bits cannot make a byte), five characters,
  // data after or inside the filler, partial filler such as "YQ=" even though "YQ" decodes, bytes
  // outside ASCII, the URL-safe characters "-" and "_", and a second group after a padded one.
  const char* texts[] = {"Y", "YWJjY", "YQ=A", "@@@@", "YW=j", "YQ=", "Y===", "YWJj====", "=YWJ",
                         "YWJj\xD9", "\x80\x80\x80\x80", "YWJ-", "YWJ_", "YQ==YWJj"};
  for (const char* text : texts) {
    CBase64Coder coder;
    // Encoding first means the failed decode has earlier bytes that it must clear.
    coder.Encode("xyz", 3);
    EXPECT_FALSE(coder.Decode(text)) << text;
    EXPECT_EQ(coder.GetDecodedLength(), 0u) << text;
    EXPECT_EQ(Bytes(coder), "") << text;
    // The vector starts non-empty, so the check below shows that a failure empties it.
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(base64::Decode(text, out)) << text;
    EXPECT_TRUE(out.empty());
  }
}

TEST(Base64, NullTextChangesNothing) {
  CBase64Coder coder;
  coder.Encode("abc", 3);
  // The cast selects the const char* overload, since Decode also takes a std::string. A null text
  // returns false and leaves both the text and the bytes from the earlier Encode as they were.
  EXPECT_FALSE(coder.Decode(static_cast<const char*>(nullptr)));
  EXPECT_STREQ(coder.GetEncodedText(), "YWJj");
  EXPECT_EQ(Bytes(coder), "abc");
}

TEST(Base64, FreshAndReusedCodersShowOnlyTheLastResult) {
  CBase64Coder coder;
  EXPECT_STREQ(coder.GetEncodedText(), "");
  // A fresh coder gives a non-null decoded pointer, so Bytes works even at length 0.
  EXPECT_NE(coder.GetDecodedData(), nullptr);
  std::string big(10000, 'x');
  coder.Encode(big.data(), big.size());
  // A small decode after a large encode must show only the small result, in both the text and the
  // bytes.
  ASSERT_TRUE(coder.Decode("YQ=="));
  EXPECT_EQ(Bytes(coder), "a");
  EXPECT_STREQ(coder.GetEncodedText(), "YQ==");
  coder.Encode("", 0);
  EXPECT_STREQ(coder.GetEncodedText(), "");
  EXPECT_EQ(coder.GetDecodedLength(), 0u);
}

// Our codec against the openssl command line, both ways, at the sizes around the block edges.
TEST(Base64, AgreesWithOpenssl) {
  testsupport::TempDir dir;
  std::mt19937 rng(7);
  // The sizes 4095 to 4097 lie around 4096, and 52428800 is 50 MiB.
  for (size_t size : {0, 1, 2, 3, 4095, 4096, 4097, 52428800}) {
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    testsupport::WriteFile(dir / "data.bin", data);
    std::string theirs = testsupport::RunCommand("openssl base64 -A -in " + (dir / "data.bin").string()).output;
    CBase64Coder coder;
    coder.Encode(data.data(), data.size());
    ASSERT_EQ(coder.GetEncodedText(), theirs) << size;
    if (size == 52428800) {
      // 52428800 bytes make 17476267 started groups, because 52428800/3 = 17476266.67 rounded up.
      // 17476267 * 4 = 69905068 characters.
      EXPECT_EQ(coder.GetEncodedLength(), 69905068u);
    }

    ASSERT_TRUE(coder.Decode(theirs.c_str()));
    EXPECT_TRUE(Bytes(coder) == data) << size;
    testsupport::WriteFile(dir / "text.b64", coder.GetEncodedText());
    std::string back = testsupport::RunCommand("openssl base64 -d -A -in " + (dir / "text.b64").string()).output;
    EXPECT_TRUE(back == data) << size;
  }
}

TEST(Base64, FreeFunctionsReuseTheCallersMemory) {
  // The old contents are longer than the result, so the check shows that EncodeTo replaces the
  // text rather than leaving a tail.
  std::string text = "left over from before, longer than the result";
  base64::EncodeTo("foobar", 6, text);
  EXPECT_EQ(text, "Zm9vYmFy");
  base64::EncodeTo("", 0, text);
  EXPECT_EQ(text, "");
  // The vector holds 100 bytes of 7 beforehand, so the checks below show that Decode resizes it to
  // exactly the decoded bytes.
  std::vector<uint8_t> bytes(100, 7);
  ASSERT_TRUE(base64::Decode("Zm9v\r\nYmFy", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "foobar");
  ASSERT_TRUE(base64::Decode("YWJj", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}
