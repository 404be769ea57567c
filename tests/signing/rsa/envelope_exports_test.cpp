// EncryptEnvelop, DecryptEnvelop, CreateSignedEnvelop, VerifySignedEnvelop and their "Ex" twins,
// with the openssl command line as the outside party.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/certstore/cert_store.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/signing/rsa/rsa_fixture.h"

using namespace rsatest;
namespace err = sablin::err;

namespace {

// Built with an explicit length so the two embedded NULs are kept; from the literal alone the
// string would stop at the first. NULs, a 0xff byte and CR/LF pairs are bytes a text export cannot
// carry, so the file round trips show every byte passes through.
const std::string kBinary("a\0b\0\xff\n\r\n", 8);
// Appended to openssl commands that meet single DES: openssl needs the legacy provider for it, and
// naming default too keeps the other algorithms available.
const char* kLegacy = " -provider legacy -provider default";

class EnvelopeExports : public RsaExports {
 protected:
  // Returns the Base64 envelope of text for recipient. An empty result fails the calling test with
  // the last error shown, but is still returned so later checks run too.
  std::string Envelope(const std::string& text, const std::string& recipient = "rsa-enc") {
    std::string out;
    EncryptEnvelop(text.c_str(), CertBase64(recipient).c_str(), out);
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  std::string SignedEnvelope(const std::string& text, const std::string& signer = "rsa-sign") {
    CertInfoRecord record = RecordOf(signer);
    std::string out;
    CreateSignedEnvelop("", text.c_str(), CertBase64("rsa-enc").c_str(), &record, out);
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  // Opens a block file with the openssl command line only.
  int OpenWithOpenssl(const std::string& file, const std::string& out, bool verify) {
    // The helper script gets the block file, rsa-enc's certificate and key, and the output path,
    // plus --verify for signed envelope files. Its stderr is discarded; only the exit code is
    // compared.
    return testsupport::RunCommand(Q(std::string(KETRAVO_SOURCE_DIR "/tests/signing/rsa/open_block_file.py")) + " " +
                                   Q(Path(file)) + " " + Q(Pem("rsa-enc")) + " " + Q(Key("rsa-enc")) + " " +
                                   Q(Path(out)) + (verify ? " --verify" : "") + " 2>/dev/null")
        .exitCode;
  }
};

}  // namespace

TEST_F(EnvelopeExports, CiphersAndRoundTrips) {
  // SetAlgorithm's second argument paired with the content cipher openssl then reports. Only the
  // exact text DESCBC picks single DES; lowercase descbc, DES3CBC and AES all give des-ede3-cbc.
  struct Case {
    const char* setting;
    const char* cipher;  // as `openssl cms -cmsout -print` names it
  } cases[] = {{"DESCBC", "des-cbc"}, {"DES3CBC", "des-ede3-cbc"}, {"descbc", "des-ede3-cbc"}, {"AES", "des-ede3-cbc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SetAlgorithm("SHA1RSA", c.setting);
    std::string envelope = Envelope("enveloped text");
    Write("env", FromBase64(envelope));
    auto printed = Openssl("cms -cmsout -print -inform DER -in " + Q(Path("env")));
    // The trailing " (" pins the end of the name, so a longer cipher name that merely starts with
    // the expected one cannot match.
    EXPECT_NE(printed.output.find(std::string("algorithm: ") + c.cipher + " ("), std::string::npos);
    ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(Path("env")) + " -recip " + Q(Pem("rsa-enc")) +
                      " -inkey " + Q(Key("rsa-enc")) + " -out " + Q(Path("out")) + kLegacy)
                  .exitCode,
              0);
    EXPECT_EQ(Read("out"), "enveloped text");
    std::string out;
    DecryptEnvelop(envelope.c_str(), out);
    EXPECT_EQ(out, "enveloped text");
  }
}

TEST_F(EnvelopeExports, OpensOpensslEnvelopes) {
  Write("data", "from openssl");
  for (std::string cipher : {std::string("-des3"), std::string("-des") + kLegacy}) {
    SCOPED_TRACE(cipher);
    ASSERT_EQ(Openssl("cms -encrypt -binary " + cipher + " -in " + Q(Path("data")) + " -outform DER -out " +
                      Q(Path("env")) + " " + Q(Pem("rsa-enc")))
                  .exitCode,
              0);
    std::string out;
    DecryptEnvelop(ToBase64(Read("env")).c_str(), out);
    EXPECT_EQ(out, "from openssl");
  }
}

// Each case must set its code and leave the caller's string as it was. The rsa-bmp and rsa-nousage
// envelopes are well formed yet fail like undecodable text. Cases 4 and 5 start as placeholders
// and are filled below, by index, with messages openssl makes at run time.
TEST_F(EnvelopeExports, DecryptErrors) {
  struct Case {
    const char* what;
    std::string envelope;
    int32_t code;
  } cases[] = {
      {"recipient outside MY", Envelope("x", "rsa-bmp"), err::kOpenEnvelope},
      {"recipient's key on a USB key", Envelope("x", "rsa-nousage"), err::kOpenEnvelope},
      {"not Base64", "@@@", err::kOpenEnvelope},
      {"not a message", ToBase64("junk"), err::kOpenEnvelope},
      {"a signed envelope's inner message", "", err::kOpenEnvelope},
      {"content with a NUL", Envelope("") /* replaced below */, err::kSourceData},
  };
  // Text exports cannot carry a NUL in; an envelope made by openssl can.
  Write("data", kBinary);
  // openssl envelopes kBinary, which no text export could take in. Opening it gives kSourceData
  // and leaves the string unchanged.
  ASSERT_EQ(Openssl("cms -encrypt -binary -des3 -in " + Q(Path("data")) + " -outform DER -out " + Q(Path("env")) + " " +
                    Q(Pem("rsa-enc")))
                .exitCode,
            0);
  cases[5].envelope = ToBase64(Read("env"));
  // What is inside a signed envelope is a signed message, not an envelope.
  Write("signed", FromBase64(SignedEnvelope("x")));
  // Decrypting a signed envelope leaves the signed message that was inside it; the library must
  // refuse that message as an envelope.
  ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(Path("signed")) + " -recip " + Q(Pem("rsa-enc")) +
                    " -inkey " + Q(Key("rsa-enc")) + " -out " + Q(Path("inner")))
                .exitCode,
            0);
  cases[4].envelope = ToBase64(Read("inner"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "untouched";
    DecryptEnvelop(c.envelope.c_str(), out);
    EXPECT_EQ(GetErrorCode(), c.code);
    EXPECT_EQ(out, "untouched");
  }
  // With opening the MY store made to fail, both the text and file exports report kOpenStore. The
  // file export is given the openssl envelope written above, and neither case gets an envelope
  // error.
  platform::SetStoreOpenFailureForTest("MY", true);
  std::string out;
  DecryptEnvelop(Envelope("x").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kOpenStore);
  EXPECT_EQ(DecryptEnvelopEx(Path("env").c_str(), Path("out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenStore);

  std::string untouched = "untouched";
  // Encryption errors leave the string unchanged too. Base64 that is no certificate gives
  // kBase64ToBinary; an SM2 certificate gives kCreateEnvelope.
  EncryptEnvelop("x", ToBase64("junk").c_str(), untouched);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  EncryptEnvelop("x", CertBase64("sm2-enc").c_str(), untouched);
  EXPECT_EQ(GetErrorCode(), err::kCreateEnvelope);
  EXPECT_EQ(untouched, "untouched");
}

TEST_F(EnvelopeExports, SignedEnvelopes) {
  std::string envelope = SignedEnvelope("signed and enveloped");
  std::string out;
  VerifySignedEnvelop(envelope.c_str(), out);
  EXPECT_EQ(out, "signed and enveloped");

  // openssl opens it and verifies the message inside, in two steps.
  Write("env", FromBase64(envelope));
  // openssl needs two commands where VerifySignedEnvelop needs one: decrypt to the inner message,
  // then verify it. -noverify checks the signature without checking the signer's chain.
  ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(Path("env")) + " -recip " + Q(Pem("rsa-enc")) +
                    " -inkey " + Q(Key("rsa-enc")) + " -out " + Q(Path("inner")))
                .exitCode,
            0);
  ASSERT_EQ(
      Openssl("cms -verify -binary -noverify -inform DER -in " + Q(Path("inner")) + " -out " + Q(Path("out"))).exitCode,
      0);
  EXPECT_EQ(Read("out"), "signed and enveloped");

  // openssl's sign-then-encrypt opens with ours, with and without signed attributes.
  Write("data", "signed by openssl");
  // -noattr signs without signed attributes and the empty string signs with them, so both forms
  // must open.
  for (const char* attributes : {"-noattr", ""}) {
    ASSERT_EQ(
        Openssl(std::string("cms -sign -binary -nodetach -md sha1 ") + attributes + " -signer " + Q(Pem("rsa-sign")) +
                " -inkey " + Q(Key("rsa-sign")) + " -in " + Q(Path("data")) + " -outform DER -out " + Q(Path("signed")))
            .exitCode,
        0);
    ASSERT_EQ(Openssl("cms -encrypt -binary -des3 -in " + Q(Path("signed")) + " -outform DER -out " + Q(Path("env")) +
                      " " + Q(Pem("rsa-enc")))
                  .exitCode,
              0);
    // Cleared so the check sees only this round's content, whether the export appends to the
    // string or replaces it.
    out.clear();
    VerifySignedEnvelop(ToBase64(Read("env")).c_str(), out);
    EXPECT_EQ(out, "signed by openssl");
  }
  // A plain envelope holds no signature.
  std::string untouched = "untouched";
  VerifySignedEnvelop(Envelope("plain").c_str(), untouched);
  EXPECT_EQ(GetErrorCode(), err::kVerifySignedEnvelope);
  EXPECT_EQ(untouched, "untouched");
}

TEST_F(EnvelopeExports, SignedEnvelopeErrors) {
  CertInfoRecord empty{};
  std::string out = "untouched";
  // The signer comes before the recipient.
  CreateSignedEnvelop("", "x", "junk", &empty, out);
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  CertInfoRecord record = RecordOf("rsa-sign");
  CreateSignedEnvelop("", "x", ToBase64("junk").c_str(), &record, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  CertInfoRecord usbKey = RecordOf("rsa-nousage");
  // A signer whose key is on a USB key, and an SM2 recipient, both give kSignAndEncrypt, whereas
  // EncryptEnvelop reports the SM2 recipient as kCreateEnvelope.
  CreateSignedEnvelop("", "x", CertBase64("rsa-enc").c_str(), &usbKey, out);
  EXPECT_EQ(GetErrorCode(), err::kSignAndEncrypt);
  CreateSignedEnvelop("", "x", CertBase64("sm2-enc").c_str(), &record, out);
  EXPECT_EQ(GetErrorCode(), err::kSignAndEncrypt);
  EXPECT_EQ(out, "untouched");

  // For a recipient without a key here.
  std::string forOther;
  // Enveloping to rsa-bmp, the certificate labelled outside MY above, succeeds. Opening the result
  // here fails with the same code as text that is not Base64.
  CreateSignedEnvelop("", "x", CertBase64("rsa-bmp").c_str(), &record, forOther);
  ASSERT_FALSE(forOther.empty());
  VerifySignedEnvelop(forOther.c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kVerifySignedEnvelope);
  VerifySignedEnvelop("@@@", out);
  EXPECT_EQ(GetErrorCode(), err::kVerifySignedEnvelope);
  EXPECT_EQ(out, "untouched");
}

TEST_F(EnvelopeExports, BlockFilesRoundTripAndOpenWithOpenssl) {
  for (std::string content : {std::string(), std::string("x"), kBinary + std::string(5000, 'z')}) {
    SCOPED_TRACE(content.size());
    Write("in", content);
    std::string out = "untouched";
    // Given an output path, the result goes to the file and the caller's string stays as it was.
    EncryptEnvelopEx(Path("in").c_str(), CertBase64("rsa-enc").c_str(), Path("env").c_str(), out);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(CheckFile(Path("env").c_str()), 0);
    ASSERT_EQ(DecryptEnvelopEx(Path("env").c_str(), Path("out").c_str()), 0);
    EXPECT_EQ(Read("out"), content);
    EXPECT_EQ(OpenWithOpenssl("env", "out2", false), 0);
    EXPECT_EQ(Read("out2"), content);

    // The text form is appended to `out`; saved as a file it reads the same.
    EncryptEnvelopEx(Path("in").c_str(), CertBase64("rsa-enc").c_str(), "", out);
    // The text was appended after the 9 characters of "untouched"; what follows them is the block
    // file in text form.
    ASSERT_EQ(out.substr(0, 9), "untouched");
    std::string text = out.substr(9);
    // The last 8 characters are the trailer. In text form it is padded with spaces, which a text
    // caller can keep, where NULs would end a C string.
    EXPECT_EQ(text.substr(text.size() - 8).find('\0'), std::string::npos) << "spaces, not NULs";
    Write("text", text);
    EXPECT_EQ(CheckFile(Path("text").c_str()), 0);
    ASSERT_EQ(DecryptEnvelopEx(Path("text").c_str(), Path("out").c_str()), 0);
    EXPECT_EQ(Read("out"), content);

    CertInfoRecord record = RecordOf("rsa-sign");
    CreateSignedEnvelopEx("", Path("in").c_str(), CertBase64("rsa-enc").c_str(), Path("signed").c_str(), &record, out);
    ASSERT_EQ(VerifySignedEnvelopEx(Path("signed").c_str(), Path("out").c_str()), 0);
    EXPECT_EQ(Read("out"), content);
    EXPECT_EQ(OpenWithOpenssl("signed", "out2", true), 0);
    EXPECT_EQ(Read("out2"), content);
  }
}

TEST_F(EnvelopeExports, BlockFileErrors) {
  Write("in", "some content");
  std::string out;
  EncryptEnvelopEx(Path("in").c_str(), CertBase64("rsa-enc").c_str(), Path("env").c_str(), out);
  std::string env = Read("env");
  // A block file is its messages followed by an 8-byte trailer. For this small content, length is
  // the size of the single message.
  size_t length = env.size() - 8;
  Write("out", "old output");

  // A second message that is not an envelope goes after the first, and the trailer is rebuilt from
  // the first message's length. The reader accepts the layout and fails only on opening the second
  // message.
  std::string badSecond = env.substr(0, length) + ToBase64("junk junk junk") + env.substr(length);
  badSecond.replace(badSecond.size() - 8, 8, sablin::EnvelopeBlockFile::Trailer(length, false));
  struct Case {
    const char* what;
    std::string file;
    std::string output;
    int32_t code;
  } cases[] = {
      {"empty output path", env, "", err::kOpenFile},
      {"trailer 0", env.substr(0, length) + std::string("0\0\0\0\0\0\0\0", 8), Path("out"), err::kDataFormat},
      {"trailer of NULs", env.substr(0, length) + std::string(8, '\0'), Path("out"), err::kDataFormat},
      {"trailer of letters", env.substr(0, length) + "abcdefgh", Path("out"), err::kDataFormat},
      {"trailer only", std::string("1\0\0\0\0\0\0\0", 8), Path("out"), err::kDataFormat},
      {"three bytes", "123", Path("out"), err::kDataFormat},
      {"second message broken", badSecond, Path("out"), err::kOpenEnvelope},
      {"output is the input", env, Path("file"), err::kParameter},
  };
  // Every failure returns -1 and leaves both the existing output and the input file as they were,
  // whether the fault lies in the trailer, a message or the paths.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("file", c.file);
    EXPECT_EQ(DecryptEnvelopEx(Path("file").c_str(), c.output.c_str()), -1);
    EXPECT_EQ(GetErrorCode(), c.code);
    EXPECT_EQ(Read("out"), "old output");
    EXPECT_EQ(Read("file"), c.file);
  }
  EXPECT_EQ(DecryptEnvelopEx(Path("missing").c_str(), Path("out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(VerifySignedEnvelopEx(Path("env").c_str(), Path("out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifySignedEnvelope);

  std::string untouched = "untouched";
  // Each of these errors leaves the string unchanged. An output path equal to the input path gives
  // kParameter, and the input keeps its content.
  EncryptEnvelopEx(Path("missing").c_str(), CertBase64("rsa-enc").c_str(), "", untouched);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EncryptEnvelopEx(Path("in").c_str(), "junk", "", untouched);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  EncryptEnvelopEx(Path("in").c_str(), CertBase64("rsa-enc").c_str(), Path("in").c_str(), untouched);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  CertInfoRecord usbKey = RecordOf("rsa-nousage");
  CreateSignedEnvelopEx("", Path("in").c_str(), CertBase64("rsa-enc").c_str(), "", &usbKey, untouched);
  EXPECT_EQ(GetErrorCode(), err::kSignAndEncrypt);
  EXPECT_EQ(untouched, "untouched");
  EXPECT_EQ(Read("in"), "some content");
  // out and file were written by the test itself; none of the failures above added another file.
  EXPECT_EQ(FileCount(), 4u) << "in, env, out, file: nothing else left behind";
}

// Each block of a signed envelope file is signed on its own; a reader at least requires one
// signer for the whole file, so blocks of another signer's file cannot be spliced in.
TEST_F(EnvelopeExports, SignedBlocksMustShareTheirSigner) {
  Write("in", "block content");
  auto signedFile = [&](const std::string& signer) {
    CertInfoRecord record = RecordOf(signer);
    std::string out;
    CreateSignedEnvelopEx("", Path("in").c_str(), CertBase64("rsa-enc").c_str(), "", &record, out);
    // Drops the 8-byte trailer, leaving the single signed message that this small input fits in.
    return out.substr(0, out.size() - 8);  // the one message
  };
  std::string first = signedFile("rsa-sign"), again = signedFile("rsa-sign"), other = signedFile("rsa-enc");
  ASSERT_EQ(first.size(), again.size());
  ASSERT_LT(other.size(), first.size()) << "so that it can stand last";
  // Built from first's size, this trailer fits both files because again has the same size. The
  // message after first is whatever remains before the trailer.
  std::string trailer = sablin::EnvelopeBlockFile::Trailer(first.size(), false);

  Write("same", first + again + trailer);
  ASSERT_EQ(VerifySignedEnvelopEx(Path("same").c_str(), Path("out").c_str()), 0);
  EXPECT_EQ(Read("out"), "block contentblock content");

  Write("spliced", first + other + trailer);
  // A second block signed with rsa-enc's record fails, and no output file is created, so nothing
  // from the first block reaches disk.
  EXPECT_EQ(VerifySignedEnvelopEx(Path("spliced").c_str(), Path("out2").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifySignedEnvelope);
  EXPECT_FALSE(Exists("out2"));
}

// One block and one byte: two messages, the second enveloping one byte, under the first's length.
TEST_F(EnvelopeExports, TwoBlockFile) {
  // One byte over a block, so the content splits into a full first block and a one-byte second
  // block.
  constexpr uint64_t kSize = sablin::EnvelopeBlockFile::kBlockSize + 1;
  std::string content(kSize, '\0');
  // Every 4096th byte holds its 4096-byte index cut to a char, so blocks joined in the wrong order
  // or at a wrong offset would not compare equal.
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
  content.back() = 'L';
  Write("in", content);
  std::string out;
  EncryptEnvelopEx(Path("in").c_str(), CertBase64("rsa-enc").c_str(), Path("env").c_str(), out);
  std::string env = Read("env");
  int64_t length = sablin::EnvelopeBlockFile::TrailerNumber(env.substr(env.size() - 8));
  // The first message carries a whole block, so it is large. The rest, before the trailer,
  // envelopes the single byte 'L'.
  ASSERT_GT(length, 69'000'000);
  EXPECT_LT(static_cast<uint64_t>(length), env.size() - 8);
  EXPECT_LT(env.size() - 8 - static_cast<uint64_t>(length), 1000u) << "the second message holds one byte";
  // Drops the large copy before decrypting, so the test's own memory does not add to the peak.
  env.clear();
  ASSERT_EQ(DecryptEnvelopEx(Path("env").c_str(), Path("out").c_str()), 0);
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print two strings of a block's
  // size.
  EXPECT_TRUE(Read("out") == content);
}
