/*
 * Tests EnvelopeBlockFile. Write cuts an input into blocks, has an encoder turn each into a
 * message and writes the messages' Base64 followed by an eight-character trailer holding the
 * length of the first message's text, in a file or appended to a string. Read splits such a file
 * by that number and passes each message through a decoder. BlockEncoder gathers a whole block and
 * makes its message at End, CopyEncoder and CopyDecoder stream "#" and the bytes, and
 * PreviewDecoder looks at the first message before reading. The cases cover trailer forms and
 * parsing, block boundaries, round trips, refused trailers and paths, failures that leave no
 * output, pieces against whole blocks, Base64 rules across piece cuts, and reading the first
 * message out of place.
 */
#include "signing/envelope/block_file.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using sablin::EnvelopeBlockFile;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace err = sablin::err;

namespace {

constexpr uint64_t B = EnvelopeBlockFile::kBlockSize;

// Messages made by `make` from each whole block: the block is gathered as it comes.
class BlockEncoder : public EnvelopeBlockFile::MessageEncoder {
 public:
  using Make = std::function<int32_t(std::span<const uint8_t> block, std::vector<uint8_t>& der)>;
  explicit BlockEncoder(Make make) : make_(std::move(make)) {}
  // The size argument is ignored; the block is cleared so each message holds only its own block.
  int32_t Begin(uint64_t, std::vector<uint8_t>&) override {
    block_.clear();
    return 0;
  }
  int32_t Update(std::span<const uint8_t> piece, std::vector<uint8_t>&) override {
    block_.insert(block_.end(), piece.begin(), piece.end());
    return 0;
  }
  // make sees the whole block at once, only when it has all been gathered.
  int32_t End(std::vector<uint8_t>& der) override { return make_(block_, der); }

 private:
  Make make_;
  std::vector<uint8_t> block_;
};

// A message that is "#" and the block: equal blocks give equal lengths.
int32_t CopyBlock(std::span<const uint8_t> block, std::vector<uint8_t>& der) {
  der.push_back('#');
  der.insert(der.end(), block.begin(), block.end());
  return 0;
}
// The same messages made and opened piece by piece.
class CopyEncoder : public EnvelopeBlockFile::MessageEncoder {
 public:
  // "#" comes at Begin and each piece as it arrives, so the messages equal CopyBlock's whether
  // they are made whole or in pieces.
  int32_t Begin(uint64_t, std::vector<uint8_t>& der) override {
    der.push_back('#');
    return 0;
  }
  int32_t Update(std::span<const uint8_t> piece, std::vector<uint8_t>& der) override {
    der.insert(der.end(), piece.begin(), piece.end());
    return 0;
  }
  int32_t End(std::vector<uint8_t>&) override { return 0; }
};
class CopyDecoder : public EnvelopeBlockFile::MessageDecoder {
 public:
  // The first byte of each message must be '#' and is dropped; any other first byte fails with
  // kOpenEnvelope.
  int32_t Update(std::span<const uint8_t> der, std::vector<uint8_t>& content) override {
    for (uint8_t b : der) {
      if (!started_ && b != '#') return err::kOpenEnvelope;
      if (started_) content.push_back(b);
      started_ = true;
    }
    return 0;
  }
  int32_t End(std::vector<uint8_t>&) override {
    // started_ is reset so the next message must begin with '#' again; a message that gave no
    // bytes fails.
    bool started = started_;
    started_ = false;
    return started ? 0 : err::kOpenEnvelope;
  }
  int32_t NotBase64() const override { return err::kOpenEnvelope; }

 private:
  bool started_ = false;
};

// Reads a file of those messages with a fresh decoder.
int32_t Uncopied(const EnvelopeBlockFile& file, const std::string& in, const std::string& out,
                 const EnvelopeBlockFile::Finisher& finish = nullptr) {
  CopyDecoder decoder;
  return file.Read(in, out, decoder, finish);
}

// The same, looking at the first message out of place before the messages are opened.
class PreviewDecoder : public CopyDecoder {
 public:
  std::function<void(const EnvelopeBlockFile::FirstMessage&)> look;
  // look must be set before reading; an empty std::function throws when called.
  int32_t Preview(const EnvelopeBlockFile::FirstMessage& first) override {
    look(first);
    return 0;
  }
};

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  // Each byte depends on its position, so a byte that is lost or moved changes the text.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + i / 7);
  return s;
}

class BlockFile : public ::testing::Test {
 protected:
  void SetUp() override { sablin::ResetStateForTest(); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  testsupport::TempDir dir_;
};

}  // namespace

TEST(BlockFileTrailer, FileAndTextForms) {
  // The trailer is the decimal number padded to eight characters, with NULs in the file form and
  // spaces in the text form; eight digits fill it without padding.
  EXPECT_EQ(EnvelopeBlockFile::Trailer(1234, false), std::string("1234\0\0\0\0", 8));
  EXPECT_EQ(EnvelopeBlockFile::Trailer(1234, true), "1234    ");
  EXPECT_EQ(EnvelopeBlockFile::Trailer(69905072, false), "69905072");
}

TEST(BlockFileTrailer, ReadAsAtoiReadsIt) {
  struct Case {
    std::string trailer;
    int64_t number;
  } cases[] = {
      {std::string("1234\0\0\0\0", 8), 1234},
      {"1234    ", 1234},
      {"00000012", 12},
      {"  12    ", 12},
      {"+7      ", 7},
      {"-5      ", -5},
      {"12abc   ", 12},
      {"abc     ", 0},
      {std::string(8, '\0'), 0},
      {"0       ", 0},
      {"99999999", 99999999},
  };
  // TrailerNumber reads as atoi does: leading spaces, a sign, then digits up to the first
  // non-digit; no digits give 0.
  for (const Case& c : cases) EXPECT_EQ(EnvelopeBlockFile::TrailerNumber(c.trailer), c.number) << c.trailer;
}

// The real block size, on sparse inputs, with a small message per block that names its size.
TEST_F(BlockFile, BlockBoundaries) {
  struct Case {
    uint64_t size;
    std::vector<uint64_t> blocks;
  } cases[] = {
      {0, {0}}, {1, {1}}, {B - 1, {B - 1}}, {B, {B}}, {B + 1, {B, 1}}, {2 * B + 1, {B, B, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string input = Path("sparse");
    WriteFile(input, "");
    // resize_file makes a file of the wanted size without writing its bytes.
    fs::resize_file(input, c.size);
    std::vector<uint64_t> seen;
    BlockEncoder make([&](std::span<const uint8_t> block, std::vector<uint8_t>& der) {
      seen.push_back(block.size());
      std::string size = std::to_string(block.size());
      size.resize(9, ' ');
      // Nine bytes become twelve Base64 characters, so every message has the same length and the
      // trailer reads 12.
      der.insert(der.end(), size.begin(), size.end());  // 12 characters of Base64 for every block
      return 0;
    });
    std::string out = "kept";
    ASSERT_EQ(EnvelopeBlockFile().Write(input, Path("file"), out, make), 0);
    // An empty input still makes one message for an empty block; exactly B bytes make one block,
    // and B + 1 a full block and one byte.
    EXPECT_EQ(seen, c.blocks);
    EXPECT_EQ(out, "kept");
    std::string file = ReadFile(Path("file"));
    EXPECT_EQ(file.size(), 12 * c.blocks.size() + 8);
    EXPECT_EQ(file.substr(file.size() - 8), std::string("12\0\0\0\0\0\0", 8));

    ASSERT_EQ(EnvelopeBlockFile().Write(input, "", out, make), 0);
    // The text form appends to out: the same messages, then the trailer padded with spaces instead
    // of NULs.
    EXPECT_EQ(out, "kept" + file.substr(0, file.size() - 8) + "12      ");
  }
  // The reader cuts the same way: one message per block, in order.
  struct SizeDecoder : EnvelopeBlockFile::MessageDecoder {
    std::string size;
    std::vector<uint64_t> opened;
    int32_t Update(std::span<const uint8_t> der, std::vector<uint8_t>&) override {
      size.append(der.begin(), der.end());
      return 0;
    }
    int32_t End(std::vector<uint8_t>& content) override {
      opened.push_back(std::stoull(size));
      size.clear();
      content.assign(1, 'x');
      return 0;
    }
    int32_t NotBase64() const override { return err::kOpenEnvelope; }
  } sizes;
  // The reader splits every 12 characters, the trailer's number, so each End sees one size; the
  // file read is the last case's, 2B + 1 bytes.
  ASSERT_EQ(EnvelopeBlockFile().Read(Path("file"), Path("content"), sizes), 0);
  EXPECT_EQ(sizes.opened, (std::vector<uint64_t>{B, B, 1}));
  // Each End gives one 'x', so three messages were opened.
  EXPECT_EQ(ReadFile(Path("content")), "xxx");
}

TEST_F(BlockFile, RoundTripsInBothForms) {
  EnvelopeBlockFile small(16);
  CopyEncoder copy;
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 32u, 100u}) {
    SCOPED_TRACE(size);
    std::string data = Pattern(size);
    WriteFile(Path("in"), data);
    std::string unused;
    ASSERT_EQ(small.Write(Path("in"), Path("env"), unused, copy), 0);
    ASSERT_EQ(Uncopied(small, Path("env"), Path("back")), 0);
    EXPECT_EQ(ReadFile(Path("back")), data);
    EXPECT_EQ(CheckFile(Path("env").c_str()), 0);

    std::string text;
    ASSERT_EQ(small.Write(Path("in"), "", text, copy), 0);
    std::string file = ReadFile(Path("env"));
    // The two forms differ only in the trailer's padding.
    ASSERT_EQ(text.size(), file.size());
    EXPECT_EQ(text.substr(0, text.size() - 8), file.substr(0, file.size() - 8));
    WriteFile(Path("text"), text);
    EXPECT_EQ(CheckFile(Path("text").c_str()), 0);
    ASSERT_EQ(Uncopied(small, Path("text"), Path("back2")), 0);
    EXPECT_EQ(ReadFile(Path("back2")), data);
  }
}

TEST_F(BlockFile, ReaderRefusesBadTrailers) {
  std::string message = base64::Encode(std::string("#hello, world"));  // 20 characters
  struct Case {
    const char* what;
    std::string file;
    int32_t code;
  } cases[] = {
      {"all NUL", message + std::string(8, '\0'), err::kDataFormat},
      {"letters", message + "abcdefgh", err::kDataFormat},
      {"zero", message + std::string("0\0\0\0\0\0\0\0", 8), err::kDataFormat},
      {"negative", message + std::string("-5\0\0\0\0\0\0", 8), err::kDataFormat},
      {"longer than the messages", message + std::string("21\0\0\0\0\0\0", 8), err::kDataFormat},
      {"three bytes", "123", err::kDataFormat},
      {"trailer only", std::string("1\0\0\0\0\0\0\0", 8), err::kDataFormat},
      {"empty", "", err::kDataFormat},
      {"leading zeros", message + "00000020", 0},
      {"text form", message + "20      ", 0},
      {"cut inside a message", message + std::string("5\0\0\0\0\0\0\0", 8), err::kOpenEnvelope},
  };
  // Trailers that are not a positive number, that pass the end of the messages, or files too short
  // for one give kDataFormat; a number that cuts a message in the middle gets to the decoder and
  // fails there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("in"), c.file);
    fs::remove(Path("out"));
    EXPECT_EQ(Uncopied(EnvelopeBlockFile(), Path("in"), Path("out")), c.code);
    // The output exists only when reading succeeds.
    EXPECT_EQ(fs::exists(Path("out")), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(ReadFile(Path("out")), "hello, world");
    }
  }
  // Only "in" is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file left";
}

TEST_F(BlockFile, FailureLeavesNoOutputAndOutAsItWas) {
  EnvelopeBlockFile small(16);
  // 40 bytes in 16-byte blocks are blocks of 16, 16 and 8 bytes.
  WriteFile(Path("in"), Pattern(40));  // three blocks
  int made = 0;
  BlockEncoder failSecond([&](std::span<const uint8_t> block, std::vector<uint8_t>& der) {
    return ++made == 2 ? err::kCreateEnvelope : CopyBlock(block, der);
  });
  CopyEncoder copy;
  std::string out = "before";
  EXPECT_EQ(small.Write(Path("in"), "", out, failSecond), err::kCreateEnvelope);
  EXPECT_EQ(out, "before");

  WriteFile(Path("out"), "old content");
  made = 0;
  EXPECT_EQ(small.Write(Path("in"), Path("out"), out, failSecond), err::kCreateEnvelope);
  // An output file that already existed keeps its content when writing fails.
  EXPECT_EQ(ReadFile(Path("out")), "old content");
  made = 0;
  EXPECT_EQ(small.Write(Path("in"), Path("new"), out, failSecond), err::kCreateEnvelope);
  EXPECT_FALSE(fs::exists(Path("new")));

  std::string unused;
  ASSERT_EQ(small.Write(Path("in"), Path("env"), unused, copy), 0);
  struct FailSecond : CopyDecoder {
    int ended = 0;
    int32_t End(std::vector<uint8_t>& content) override {
      return ++ended == 2 ? err::kOpenEnvelope : CopyDecoder::End(content);
    }
  } openFailSecond;
  // The second message's End failing also leaves "out" as it was.
  EXPECT_EQ(small.Read(Path("env"), Path("out"), openFailSecond), err::kOpenEnvelope);
  EXPECT_EQ(ReadFile(Path("out")), "old content");
  // The finisher's error is returned, and the output still keeps its old content.
  EXPECT_EQ(Uncopied(small, Path("env"), Path("out"), [] { return err::kVerifySignedEnvelope; }),
            err::kVerifySignedEnvelope);
  EXPECT_EQ(ReadFile(Path("out")), "old content");
  // Only in, env and out are left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
      << "no temporary file left";
}

TEST_F(BlockFile, FilesThatCannotServe) {
  EnvelopeBlockFile small(16);
  CopyEncoder copy;
  WriteFile(Path("in"), Pattern(40));
  std::string unused;
  ASSERT_EQ(small.Write(Path("in"), Path("env"), unused, copy), 0);
  fs::create_directory(Path("folder"));
  struct Case {
    const char* what;
    int32_t code;
    int32_t got;
  } cases[] = {
      {"write: missing input", err::kOpenFile, small.Write(Path("missing"), Path("x"), unused, copy)},
      {"write: input is a folder", err::kOpenFile, small.Write(Path("folder"), Path("x"), unused, copy)},
      {"write: output is a folder", err::kOpenFile, small.Write(Path("in"), Path("folder"), unused, copy)},
      {"write: output in a missing folder", err::kOpenFile, small.Write(Path("in"), Path("no/x"), unused, copy)},
      {"write: output is the input", err::kParameter, small.Write(Path("in"), Path("./in"), unused, copy)},
      {"read: missing input", err::kOpenFile, Uncopied(small, Path("missing"), Path("x"))},
      {"read: input is a folder", err::kOpenFile, Uncopied(small, Path("folder"), Path("x"))},
      {"read: empty output path", err::kOpenFile, Uncopied(small, Path("env"), "")},
      {"read: output is a folder", err::kOpenFile, Uncopied(small, Path("env"), Path("folder"))},
      {"read: output is the input", err::kParameter, Uncopied(small, Path("env"), Path("folder/../env"))},
  };
  // Each call ran when the array was built; paths that name the same file, such as "./in" or
  // "folder/../env", give kParameter rather than overwriting the input.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  EXPECT_EQ(ReadFile(Path("in")), Pattern(40));
  EXPECT_FALSE(fs::exists(Path("x")));
  // A failed text-form write leaves out empty.
  EXPECT_EQ(unused, "");
}

TEST_F(BlockFile, MessagesThatBreakTheFormatAreRefused) {
  EnvelopeBlockFile small(16);
  WriteFile(Path("in"), Pattern(40));
  int made = 0;
  // Each message is three bytes longer than the one before, so later messages no longer match the
  // length the trailer records, and the write is refused.
  BlockEncoder growing([&](std::span<const uint8_t>, std::vector<uint8_t>& der) {
    der.assign(3 * ++made, 0);
    return 0;
  });
  std::string out;
  EXPECT_EQ(small.Write(Path("in"), Path("env"), out, growing), err::kDataFormat);
  EXPECT_FALSE(fs::exists(Path("env")));
  // An encoder that makes no bytes gives empty messages, which are refused too, with out left
  // empty.
  BlockEncoder empty([](std::span<const uint8_t>, std::vector<uint8_t>&) { return 0; });
  EXPECT_EQ(small.Write(Path("in"), "", out, empty), err::kDataFormat);
  EXPECT_EQ(out, "");
}

// Made piece by piece, a file is the one made of whole blocks, in both forms; read piece by piece,
// it gives what reading whole messages gives.
TEST_F(BlockFile, PieceByPieceAsWhole) {
  for (size_t pieceSize : {16u, 48u, 4096u}) {
    // 96-byte blocks, read and written in pieces of the given size.
    EnvelopeBlockFile small(96, pieceSize);
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 95u, 96u, 97u, 200u, 1000u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(pieceSize));
      WriteFile(Path("in"), Pattern(size));
      std::string unused, whole, pieces;
      CopyEncoder encoder;
      BlockEncoder blocks(CopyBlock);
      ASSERT_EQ(small.Write(Path("in"), Path("whole"), unused, blocks), 0);
      ASSERT_EQ(small.Write(Path("in"), Path("pieces"), unused, encoder), 0);
      EXPECT_EQ(ReadFile(Path("pieces")), ReadFile(Path("whole")));
      ASSERT_EQ(small.Write(Path("in"), "", whole, blocks), 0);
      ASSERT_EQ(small.Write(Path("in"), "", pieces, encoder), 0);
      EXPECT_EQ(pieces, whole);
      CopyDecoder decoder;
      ASSERT_EQ(small.Read(Path("pieces"), Path("back"), decoder), 0);
      EXPECT_EQ(ReadFile(Path("back")), Pattern(size));
    }
  }
}

// Base64 text read in pieces keeps the decoder's strict rules, wherever the pieces are cut.
TEST_F(BlockFile, PiecesOfTextKeepTheBase64Rules) {
  const std::string hello = base64::Encode(std::string("#hello, world!"));  // "=" at the end
  const std::string texts[] = {
      hello,
      "IyBo ZWxs\r\nbyw g\td29y bGQh",    // white space anywhere
      hello.substr(0, hello.size() - 2),  // the last group without its filler
      "IyBoZWxsbyw=" + hello,             // a filler inside
      hello + "A",                        // a lone last character
      "IyBo*ZWxs",                        // outside the alphabet
      " \n ",                             // nothing but white space
  };
  for (const std::string& text : texts) {
    // The trailer is the text's length, so the whole text is one message.
    WriteFile(Path("in"), text + EnvelopeBlockFile::Trailer(text.size(), false));
    // What the whole text gives to the strict decoder of whole texts.
    std::vector<uint8_t> whole;
    // The expected result is what base64::Decode and the '#' check give for the whole text, and
    // every piece size must give the same.
    const bool decodes = base64::Decode(text, whole) && !whole.empty() && whole[0] == '#';
    const int32_t expected = decodes ? 0 : err::kOpenEnvelope;
    for (size_t pieceSize : {1u, 2u, 3u, 5u, 4096u}) {
      SCOPED_TRACE("\"" + text + "\" in pieces of " + std::to_string(pieceSize));
      CopyDecoder decoder;
      fs::remove(Path("pieces"));
      EXPECT_EQ(EnvelopeBlockFile(EnvelopeBlockFile::kBlockSize, pieceSize).Read(Path("in"), Path("pieces"), decoder),
                expected);
      EXPECT_EQ(fs::exists(Path("pieces")), expected == 0);
      if (expected == 0) {
        EXPECT_EQ(ReadFile(Path("pieces")), std::string(whole.begin() + 1, whole.end()));
      }
    }
  }
}

// The first message's DER read out of place, wherever a range begins and ends within its groups of
// four characters; the messages are then read from the start as ever.
TEST_F(BlockFile, TheFirstMessageReadOutOfPlace) {
  for (size_t n : {1u, 2u, 3u, 10u, 11u, 12u, 100u}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    // The DER is n bytes starting with '#'; a second, shorter message follows it.
    const std::string der = "#" + Pattern(n - 1), first = base64::Encode(der), second = base64::Encode("#ab");
    WriteFile(Path("in"), first + second + EnvelopeBlockFile::Trailer(first.size(), false));
    PreviewDecoder decoder;
    decoder.look = [&](const EnvelopeBlockFile::FirstMessage& message) {
      // Holds is true for the DER's size and false for three bytes more.
      EXPECT_TRUE(message.Holds(n));
      EXPECT_FALSE(message.Holds(n + 3));
      std::vector<uint8_t> read;
      for (size_t offset = 0; offset <= n + 1; ++offset) {
        for (size_t size : {1u, 2u, 3u, 4u, 7u, 200u}) {
          SCOPED_TRACE(std::to_string(size) + " bytes at " + std::to_string(offset));
          // ReadDer succeeds for any offset inside the DER and gives at most size bytes, fewer at
          // the end; an offset at or past the end fails.
          EXPECT_EQ(message.ReadDer(offset, size, read), offset < n);
          if (offset < n) {
            EXPECT_EQ(std::string(read.begin(), read.end()), der.substr(offset, size));
          }
        }
      }
    };
    // Blocks of 16 and pieces of 5 make the first message's text cross piece boundaries.
    ASSERT_EQ(EnvelopeBlockFile(16, 5).Read(Path("in"), Path("out"), decoder), 0);
    // Looking at the first message out of place leaves the normal read unchanged.
    EXPECT_EQ(ReadFile(Path("out")), Pattern(n - 1) + "ab");
  }
  // Where the text skips white space, or has a filler before its end, its offsets say nothing.
  struct Case {
    std::string text;
    size_t offset, size;
  } cases[] = {
      {"IyBo ZWxs", 0, 6},
      {"IyBoZWxs\r\n", 3, 4},
      {"IyE=IyI=", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(Path("in"), c.text + EnvelopeBlockFile::Trailer(c.text.size(), false));
    PreviewDecoder decoder;
    decoder.look = [&](const EnvelopeBlockFile::FirstMessage& message) {
      std::vector<uint8_t> read;
      // White space or a filler before the end breaks the match between text offsets and DER
      // offsets, so ReadDer refuses.
      EXPECT_FALSE(message.ReadDer(c.offset, c.size, read));
    };
    (void)EnvelopeBlockFile().Read(Path("in"), Path("out"), decoder);  // only what the preview saw counts here
  }
}
