// The file rules of the "Ex" exports, RSA and SM2, as a local program or a page could try them:
// inputs that are no regular files, outputs over what is no regular file, files too large to
// hold, large files signed and verified piece by piece, and the mode of what an export writes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/signing/rsa/rsa_fixture.h"

using namespace rsatest;
namespace err = sablin::err;
namespace fs = std::filesystem;

namespace {

// The largest resident size of the process so far, in MiB.
long PeakMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class FileRules : public RsaExports {
 protected:
  void SetUp() override {
    RsaExports::SetUp();
    record_ = RecordOf("rsa-sign");
    rsaCert_ = CertBase64("rsa-sign");
    rsaEnc_ = CertBase64("rsa-enc");
    sm2Cert_ = CertBase64("sm2-sign");
    sm2Enc_ = CertBase64("sm2-enc");
    Write("data", "data");
    std::string unused;
    DetachSignEx("", Path("data").c_str(), &record_, Path("detached.p7").c_str(), unused);
    AttachSignEx("", Path("data").c_str(), &record_, Path("attached.p7").c_str(), unused);
    ASSERT_TRUE(Exists("detached.p7") && Exists("attached.p7"));
  }

  // Every export that reads a path, with `bad` in the place of one of its files and good files
  // elsewhere; each names the file it is given in its trace.
  std::vector<std::pair<std::string, std::function<int(const std::string&)>>> Readers() {
    const std::string out = Path("out"), data = Path("data"), detached = Read("detached.p7");
    auto text = [](auto call) {
      return [call](const std::string& bad) {
        std::string s;
        call(bad, s);
        return GetErrorCode();
      };
    };
    CertInfoRecord* rec = &record_;
    // The code a failure leaves; 0 when the export did not fail.
    auto Code = [](int result) { return result == 0 ? 0 : GetErrorCode(); };
    return {
        {"CheckFile", [=](const std::string& bad) { return Code(CheckFile(bad.c_str())); }},
        {"EncryptEnvelopEx", text([=, this](const std::string& bad, std::string& s) {
           EncryptEnvelopEx(bad.c_str(), rsaEnc_.c_str(), out.c_str(), s);
         })},
        {"DecryptEnvelopEx",
         [=, this](const std::string& bad) { return Code(DecryptEnvelopEx(bad.c_str(), out.c_str())); }},
        {"CreateSignedEnvelopEx", text([=, this](const std::string& bad, std::string& s) {
           CreateSignedEnvelopEx("", bad.c_str(), rsaEnc_.c_str(), out.c_str(), rec, s);
         })},
        {"VerifySignedEnvelopEx",
         [=, this](const std::string& bad) { return Code(VerifySignedEnvelopEx(bad.c_str(), out.c_str())); }},
        {"DetachSignEx", text([=, this](const std::string& bad, std::string& s) {
           DetachSignEx("", bad.c_str(), rec, out.c_str(), s);
         })},
        {"AttachSignEx",
         text([=, this](const std::string& bad, std::string& s) { AttachSignEx("", bad.c_str(), rec, "", s); })},
        {"SignEx", text([=, this](const std::string& bad, std::string& s) { SignEx("", bad.c_str(), rec, "", s); })},
        {"VerifySignEx data",
         [=, this](const std::string& bad) { return Code(VerifySignEx("AAAA", "", bad.c_str(), rsaCert_.c_str())); }},
        {"VerifySignEx signature",
         [=, this](const std::string& bad) {
           return Code(VerifySignEx("", bad.c_str(), data.c_str(), rsaCert_.c_str()));
         }},
        {"VerifyDetachedSignEx data",
         [=, this](const std::string& bad) {
           return Code(VerifyDetachedSignEx(detached.c_str(), "", bad.c_str(), rec));
         }},
        {"VerifyDetachedSignEx signature",
         [=, this](const std::string& bad) { return Code(VerifyDetachedSignEx("", bad.c_str(), data.c_str(), rec)); }},
        {"VerifyAttachedSignEx",
         [=, this](const std::string& bad) { return Code(VerifyAttachedSignEx(bad.c_str(), rec)); }},
        {"SM2EncryptEnvelopEx", text([=, this](const std::string& bad, std::string& s) {
           (void)SM2EncryptEnvelopEx(bad.c_str(), sm2Enc_.c_str(), out.c_str(), s);  // the code is what counts
         })},
        {"SM2DecryptEnvelopEx",
         [=, this](const std::string& bad) { return Code(SM2DecryptEnvelopEx(bad.c_str(), out.c_str())); }},
        {"SM2VerifySignEx data",
         [=, this](const std::string& bad) {
           return Code(SM2VerifySignEx("AAAA", "", bad.c_str(), sm2Cert_.c_str()));
         }},
        {"SM2VerifySignEx signature",
         [=, this](const std::string& bad) {
           return Code(SM2VerifySignEx("", bad.c_str(), data.c_str(), sm2Cert_.c_str()));
         }},
        {"SM2VerifyDetachedSignEx signature",
         [=, this](const std::string& bad) {
           return Code(SM2VerifyDetachedSignEx("", bad.c_str(), data.c_str(), rec));
         }},
        {"SM2VerifyAttachedSignEx",
         [=, this](const std::string& bad) { return Code(SM2VerifyAttachedSignEx(bad.c_str(), rec)); }},
    };
  }

  CertInfoRecord record_{};
  std::string rsaCert_, rsaEnc_, sm2Cert_, sm2Enc_;
};

// Calls `call` on a thread of its own: should it wait in open on the FIFO, a writer comes after the
// deadline, so that the test reports instead of hanging.
int WithoutWaiting(const fs::path& fifo, const std::function<int()>& call) {
  std::atomic<bool> done{false};
  int code = 0;
  std::thread caller([&] {
    code = call();
    done = true;
  });
  if (!testsupport::WaitUntil([&] { return done.load(); }, std::chrono::seconds(30))) {
    ADD_FAILURE() << "waited in open on the FIFO";
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  caller.join();
  return code;
}

}  // namespace

TEST_F(FileRules, InputsThatAreNoRegularFilesFailAtOnce) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  // A FIFO without a writer (open would wait for one), an endless device, a /proc file (its size
  // reads as 0), a folder.
  for (const std::string& bad :
       {Path("fifo"), std::string("/dev/zero"), std::string("/proc/self/status"), Path("folder")}) {
    for (auto& [name, call] : Readers()) {
      SCOPED_TRACE(name + " on " + bad);
      sablin::ResetStateForTest();
      EXPECT_EQ(WithoutWaiting(dir_ / "fifo", [&, &call = call] { return call(bad); }), err::kOpenFile);
      EXPECT_FALSE(Exists("out"));
      fs::remove(dir_ / "out");
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

TEST_F(FileRules, OutputsOverWhatIsNoRegularFileAreRefused) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("/dev/null", dir_ / "null");
  std::string envelope = Path("data.env"), unused;
  EncryptEnvelopEx(Path("data").c_str(), rsaEnc_.c_str(), envelope.c_str(), unused);
  ASSERT_EQ(GetErrorCode(), 0);
  for (const std::string& target : {Path("fifo"), Path("folder"), Path("null")}) {
    struct Case {
      const char* name;
      std::function<void()> call;
    } cases[] = {
        // each fails: the code it leaves is what is checked
        {"EncryptEnvelopEx", [&] { EncryptEnvelopEx(Path("data").c_str(), rsaEnc_.c_str(), target.c_str(), unused); }},
        {"DecryptEnvelopEx", [&] { (void)DecryptEnvelopEx(envelope.c_str(), target.c_str()); }},
        {"DetachSignEx", [&] { DetachSignEx("", Path("data").c_str(), &record_, target.c_str(), unused); }},
        {"AttachSignEx", [&] { AttachSignEx("", Path("data").c_str(), &record_, target.c_str(), unused); }},
        {"SignEx", [&] { SignEx("", Path("data").c_str(), &record_, target.c_str(), unused); }},
        {"SM2EncryptEnvelopEx",
         [&] { (void)SM2EncryptEnvelopEx(Path("data").c_str(), sm2Enc_.c_str(), target.c_str(), unused); }},
        {"VerifyAttachedSignEx content",
         [&] {
           SetAttachedSignSourceFilePath(target.c_str());
           CertInfoRecord signer{};
           (void)VerifyAttachedSignEx(Path("attached.p7").c_str(), &signer);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " to " + target);
      sablin::ResetStateForTest();
      WithoutWaiting(dir_ / "fifo", [&] { return c.call(), 0; });
      EXPECT_EQ(GetErrorCode(), err::kOpenFile);
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(FileRules, FilesTooLargeToHoldAreRefusedBeforeReading) {
  // Files that take no disk: 2 GiB, a signature file no export may hold, and 512 MiB of data.
  for (auto [name, size] : {std::pair{"huge", off_t{1} << 31}, std::pair{"large", off_t{1} << 29}}) {
    int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  long before = PeakMiB();
  const std::string huge = Path("huge"), data = Path("data");
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"VerifyAttachedSignEx", [&] { return VerifyAttachedSignEx(huge.c_str(), &record_); }},
      {"VerifyDetachedSignEx", [&] { return VerifyDetachedSignEx("", huge.c_str(), data.c_str(), &record_); }},
      {"VerifySignEx", [&] { return VerifySignEx("", huge.c_str(), data.c_str(), rsaCert_.c_str()); }},
      {"SM2VerifyAttachedSignEx", [&] { return SM2VerifyAttachedSignEx(huge.c_str(), &record_); }},
      {"SM2VerifyDetachedSignEx", [&] { return SM2VerifyDetachedSignEx("", huge.c_str(), data.c_str(), &record_); }},
      {"SM2VerifySignEx", [&] { return SM2VerifySignEx("", huge.c_str(), data.c_str(), sm2Cert_.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(GetErrorCode(), err::kFileEmpty);
  }
  // Data that is only hashed is read piece by piece, whatever its size: the signature is judged.
  CertInfoRecord signer{};
  EXPECT_EQ(VerifyDetachedSignEx(Read("detached.p7").c_str(), "", Path("large").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);
  EXPECT_LT(PeakMiB() - before, 64) << "nothing was held";
}

TEST_F(FileRules, LargeFilesAreSignedAndVerifiedPieceByPiece) {
  // Random bytes, larger than the pieces a file is read in.
  std::string bytes(5 << 20, '\0');
  std::mt19937_64 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  Write("large", bytes);
  std::string unused;
  AttachSignEx("", Path("large").c_str(), &record_, Path("large.p7").c_str(), unused);
  ASSERT_EQ(GetErrorCode(), 0);
  // openssl reads the message, content and signature.
  std::string der = FromBase64(Read("large.p7"));
  testsupport::WriteFile(dir_ / "large.der", der);
  auto verified = Openssl("smime -verify -noverify -binary -inform DER -in " + Q(Path("large.der")) + " -out " +
                          Q(Path("large.out")));
  EXPECT_EQ(verified.exitCode, 0);
  EXPECT_TRUE(Read("large.out") == bytes);
  // The text form is the same text.
  std::string text = "kept:";
  AttachSignEx("", Path("large").c_str(), &record_, "", text);
  EXPECT_TRUE(text == "kept:" + Read("large.p7"));
  // And back: the content file holds every byte.
  SetAttachedSignSourceFilePath(Path("content").c_str());
  CertInfoRecord signer{};
  EXPECT_EQ(VerifyAttachedSignEx(Path("large.p7").c_str(), &signer), 0);
  EXPECT_TRUE(Read("content") == bytes);
  // Detached, signed from the file and verified against it.
  DetachSignEx("", Path("large").c_str(), &record_, Path("large.sig").c_str(), unused);
  EXPECT_EQ(VerifyDetachedSignEx("", Path("large.sig").c_str(), Path("large").c_str(), &signer), 0);
  std::string raw;
  SignEx("", Path("large").c_str(), &record_, "", raw);
  EXPECT_EQ(VerifySignEx(raw.c_str(), "", Path("large").c_str(), rsaCert_.c_str()), 0);
}

TEST_F(FileRules, AnInputThatChangesBetweenItsTwoReadingsIsRefused) {
  Write("input", "first content");
  sablin::TwiceReadInput input;
  ASSERT_EQ(input.Open(Path("input")), 0);
  std::string first;
  ASSERT_TRUE(input.ReadFirst([&](std::span<const uint8_t> piece) { first.append(piece.begin(), piece.end()); }));
  EXPECT_EQ(first, "first content");
  auto nothing = [](std::span<const uint8_t>) { return err::kSuccess; };
  EXPECT_EQ(input.ReadAgain(nothing), 0);
  Write("input", "other content");  // same length, other bytes
  EXPECT_EQ(input.ReadAgain(nothing), err::kOpenFile);
  Write("input", "first content, longer");
  EXPECT_EQ(input.ReadAgain(nothing), err::kOpenFile);
}

TEST_F(FileRules, OutputsKeepTheModeOfTheFileTheyReplace) {
  std::string envelope = Path("data.env"), unused;
  EncryptEnvelopEx(Path("data").c_str(), rsaEnc_.c_str(), envelope.c_str(), unused);
  ASSERT_EQ(GetErrorCode(), 0);
  mode_t oldMask = ::umask(022);
  auto mode = [&](const std::string& name) {
    struct stat st {};
    ::stat(Path(name).c_str(), &st);
    return st.st_mode & 07777;
  };
  // A private file decrypted over stays private; a new one is made as any program's output.
  Write("secret", "old");
  ::chmod(Path("secret").c_str(), 0600);
  EXPECT_EQ(DecryptEnvelopEx(envelope.c_str(), Path("secret").c_str()), 0);
  EXPECT_EQ(Read("secret"), "data");
  EXPECT_EQ(mode("secret"), 0600u);
  EXPECT_EQ(DecryptEnvelopEx(envelope.c_str(), Path("new").c_str()), 0);
  EXPECT_EQ(mode("new"), 0644u);
  ::umask(oldMask);
}

// An attached signature file is decoded as it is read, 1 MiB at a time, as strictly as the whole
// text would be: white space anywhere (a group cut by a piece's end among it), nothing after the
// filler, whichever piece it comes in.
TEST_F(FileRules, AttachedSignatureFilesAreDecodedPieceByPieceAsStrictlyAsWhole) {
  // A message whose text ends with a filler.
  std::string content = "content", text, unused;
  for (; text.empty() || text.back() != '='; content += "+") {
    Write("content.in", content);
    AttachSignEx("", Path("content.in").c_str(), &record_, "", text = "");
  }
  content.pop_back();
  std::string lines;  // 64 characters a line, CRLF, as openssl writes it
  for (size_t at = 0; at < text.size(); at += 64) lines += text.substr(at, 64) + "\r\n";
  const size_t piece = 1 << 20;
  const std::string toPieceEnd(piece - text.size(), ' ');
  struct Case {
    const char* what;
    std::string file;
    int32_t code;
  } cases[] = {
      {"as written", text, 0},
      {"in lines", lines, 0},
      {"ending with the first piece", toPieceEnd + text, 0},
      {"a group cut by the piece's end", toPieceEnd + "  " + text, 0},
      {"a group cut by the piece's end, in lines", std::string(piece - 7, '\n') + lines, 0},
      {"a group after the filler, in the next piece", toPieceEnd + text + "AAAA", err::kVerify},
      {"a group after the filler, in the same piece", text + "AAAA", err::kVerify},
      {"a lone character after the filler", text + "\nA", err::kVerify},
      {"no Base64 in the second piece", std::string(piece, '\t') + "@@@@", err::kVerify},
      {"only white space", std::string(piece + 5, ' '), err::kVerify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("message", c.file);
    fs::remove(Path("content.out"));
    SetAttachedSignSourceFilePath(Path("content.out").c_str());
    CertInfoRecord signer{};
    EXPECT_EQ(VerifyAttachedSignEx(Path("message").c_str(), &signer), c.code ? -1 : 0);
    EXPECT_EQ(GetErrorCode(), c.code);
    EXPECT_EQ(Exists("content.out"), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(Read("content.out"), content);
    }
  }
}
