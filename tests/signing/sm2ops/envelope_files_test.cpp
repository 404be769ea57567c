// SM2EncryptEnvelopEx and SM2DecryptEnvelopEx: envelope block files in their file and text forms,
// contents of any bytes and sizes, trailers and pieces that do not belong together, and the file
// rules (read-only inputs, outputs put in place only on success).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "signing/base64/base64.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "tests/signing/sm2ops/envelope_fixture.h"

using namespace sablin;
using namespace sm2test;

namespace {

class Sm2EnvelopeFiles : public Sm2Envelopes {
 protected:
  // Encrypts a file for B into `outName` (empty: the text form, returned).
  std::string EncryptFile(const std::string& inName, const std::string& outName) {
    std::string out;
    EXPECT_EQ(SM2EncryptEnvelopEx(Path(inName).c_str(), keys.Base64("B-encrypt").c_str(),
                                  outName.empty() ? "" : Path(outName).c_str(), out),
              0)
        << GetErrorCode();
    return out;
  }
  int DecryptFile(const std::string& inName, const std::string& outName) {
    return SM2DecryptEnvelopEx(Path(inName).c_str(), Path(outName).c_str());
  }
};

std::string Trailer(size_t length, char fill) {
  std::string trailer = std::to_string(length);
  trailer.resize(8, fill);
  return trailer;
}

}  // namespace

TEST_F(Sm2EnvelopeFiles, TheFileAndTextFormsOpenByteForByte) {
  const std::string content("bytes\0with\0NULs\xff", 16);
  Write("in.bin", content);
  ::chmod(Path("in.bin").c_str(), 0400);  // inputs are only read
  EncryptFile("in.bin", "file.env");
  std::string file = Read("file.env");
  // One message, then its length in 8 bytes padded with NULs.
  EXPECT_EQ(file.substr(file.size() - 8), Trailer(file.size() - 8, '\0'));
  EXPECT_EQ(DecryptFile("file.env", "file.out"), 0);
  EXPECT_EQ(Read("file.out"), content);
  // The message alone is an envelope: the text export cuts the content at its first NUL.
  EXPECT_EQ(Decrypt(file.substr(0, file.size() - 8)), "bytes");

  // The text form is appended to what the string held; saved, it is a block file with spaces.
  std::string out = "before|";
  ASSERT_EQ(SM2EncryptEnvelopEx(Path("in.bin").c_str(), keys.Base64("B-encrypt").c_str(), "", out), 0);
  ASSERT_EQ(out.substr(0, 7), "before|");
  std::string text = out.substr(7);
  EXPECT_EQ(text.substr(text.size() - 8), Trailer(text.size() - 8, ' '));
  Write("text.env", text);
  EXPECT_EQ(CheckFile(Path("text.env").c_str()), 0);
  EXPECT_EQ(DecryptFile("text.env", "text.out"), 0);
  EXPECT_EQ(Read("text.out"), content);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2EnvelopeFiles, AnEmptyFileIsOneMessageOfNoContent) {
  Write("empty", "");
  EncryptFile("empty", "empty.env");
  std::string file = Read("empty.env");
  std::string message = file.substr(0, file.size() - 8);
  EXPECT_EQ(Decrypt(message), "");
  EXPECT_EQ(DecryptFile("empty.env", "empty.out"), 0);
  EXPECT_TRUE(Exists("empty.out"));
  EXPECT_EQ(Read("empty.out"), "");
}

TEST_F(Sm2EnvelopeFiles, AFileOneByteOverABlockIsTwoMessages) {
  std::string content(EnvelopeBlockFile::kBlockSize + 1, '\0');
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  content.back() = 'Z';
  Write("big.bin", content);
  EncryptFile("big.bin", "big.env");
  std::string file = Read("big.env");
  size_t first = static_cast<size_t>(EnvelopeBlockFile::TrailerNumber(file.substr(file.size() - 8)));
  // The second message envelopes the last byte alone.
  std::string second = file.substr(first, file.size() - 8 - first);
  EXPECT_LT(second.size(), 1000u);
  EXPECT_EQ(Decrypt(second), std::string(1, content.back()));
  EXPECT_EQ(DecryptFile("big.env", "big.out"), 0);
  EXPECT_TRUE(Read("big.out") == content);
}

TEST_F(Sm2EnvelopeFiles, PiecesMustCarryTheSameWrappedKey) {
  // Two envelopes of different lengths made apart: different content keys.
  std::string longer = Encrypt(std::string(100, 'L')), shorter = Encrypt("S");
  Write("mixed.env", longer + shorter + Trailer(longer.size(), '\0'));
  EXPECT_EQ(DecryptFile("mixed.env", "mixed.out"), -1);
  EXPECT_EQ(GetErrorCode(), err::kDataFormat);
  EXPECT_FALSE(Exists("mixed.out"));
  // The same message twice is one file's worth of pieces.
  Write("twice.env", longer + longer + Trailer(longer.size(), '\0'));
  EXPECT_EQ(DecryptFile("twice.env", "twice.out"), 0);
  EXPECT_EQ(Read("twice.out"), std::string(200, 'L'));
  // A later piece that is broken: nothing is put in place, and no temporary file stays.
  size_t before = FileCount();
  Write("broken.env", longer + longer.substr(0, longer.size() - 4) + "AAAA" + Trailer(longer.size(), '\0'));
  EXPECT_EQ(DecryptFile("broken.env", "broken.out"), -1);
  EXPECT_EQ(GetErrorCode(), err::kDataFormat);
  EXPECT_EQ(FileCount(), before + 1);
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2EnvelopeFiles, TrailersAndFilesThatCannotServe) {
  const std::string message = Encrypt("content");
  Write("out.old", "earlier output");
  struct Case {
    const char* what;
    std::string file;  // written as "in.env"; empty: not written
    std::string inPath, outPath;
    int32_t error;
  } cases[] = {
      {"a trailer of 0", message + std::string("0\0\0\0\0\0\0\0", 8), "in.env", "out.old", err::kDataFormat},
      {"a trailer of letters", message + "abcdefgh", "in.env", "out.old", err::kDataFormat},
      {"a trailer of NULs", message + std::string(8, '\0'), "in.env", "out.old", err::kDataFormat},
      {"a trailer longer than the messages", message + Trailer(message.size() + 1, '\0'), "in.env", "out.old",
       err::kDataFormat},
      {"a file of the trailer alone", Trailer(12, '\0'), "in.env", "out.old", err::kDataFormat},
      {"a file shorter than a trailer", "1234", "in.env", "out.old", err::kDataFormat},
      {"no input", "", "missing.env", "out.old", err::kOpenFile},
      {"no output path", message + Trailer(message.size(), '\0'), "in.env", "", err::kOpenFile},
      {"an output in no folder", message + Trailer(message.size(), '\0'), "in.env", "no/folder/out", err::kOpenFile},
      {"the input as output", message + Trailer(message.size(), '\0'), "in.env", "in.env", err::kParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "in.env");
    if (!c.file.empty()) Write("in.env", c.file);
    std::string outPath = c.outPath.empty() ? "" : Path(c.outPath);
    EXPECT_EQ(SM2DecryptEnvelopEx(Path(c.inPath).c_str(), outPath.c_str()), -1);
    EXPECT_EQ(GetErrorCode(), c.error);
    EXPECT_EQ(Read("out.old"), "earlier output");
    EXPECT_EQ(FileCount(), c.file.empty() ? 1u : 2u);
  }
  // The writer: no input, an output it cannot make.
  std::string out = "untouched";
  const std::string b = keys.Base64("B-encrypt");
  EXPECT_EQ(SM2EncryptEnvelopEx(Path("missing").c_str(), b.c_str(), "", out), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(SM2EncryptEnvelopEx(Path("out.old").c_str(), b.c_str(), Path("no/folder/out").c_str(), out), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(SM2EncryptEnvelopEx(Path("out.old").c_str(), b.c_str(), Path("out.old").c_str(), out), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(Read("out.old"), "earlier output");
}

// A message is opened as its text is read: white space in the text is skipped as the text exports
// skip it, and a message cut short or running on after its content is refused, with no output.
TEST_F(Sm2EnvelopeFiles, MessagesOpenAsTheirTextIsRead) {
  std::string content(5000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 17);
  Write("in.bin", content);
  EncryptFile("in.bin", "file.env");
  std::string file = Read("file.env");
  std::vector<uint8_t> der;
  ASSERT_TRUE(base64::Decode(file.substr(0, file.size() - 8), der));
  auto blockFile = [](const std::string& message) { return message + Trailer(message.size(), '\0'); };
  std::string folded = base64::Encode(der);
  for (size_t at = 64; at < folded.size(); at += 66) folded.insert(at, "\r\n");
  std::vector<uint8_t> longer = der, shorter(der.begin(), der.end() - 16);
  longer.push_back(0);
  struct Case {
    const char* what;
    std::string file;
    int code;
  } cases[] = {
      {"folded lines", blockFile(folded), 0},
      {"a byte after the content", blockFile(base64::Encode(longer)), err::kDataFormat},
      {"content cut short", blockFile(base64::Encode(shorter)), err::kDataFormat},
      {"a filler inside", blockFile("QQ==" + base64::Encode(der)), err::kDataFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("case.env", c.file);
    EXPECT_EQ(DecryptFile("case.env", "case.out"), c.code == 0 ? 0 : -1);
    EXPECT_EQ(GetErrorCode(), c.code);
    EXPECT_EQ(Exists("case.out"), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(Read("case.out"), content);
      std::remove(Path("case.out").c_str());
    }
  }
}
