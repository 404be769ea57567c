/*
 * Checks the INI profile reader and writer against the behaviour their test names describe as
 * Windows-like. FindProfileValue parses text held in memory, LayeredProfile and GetProfileString
 * read files, and WriteProfileString changes a single line of a file. Each reading case runs three
 * ways: on the raw text, on a file written to a temporary folder, and on a Snapshot of that file,
 * so all three paths must agree. The write tests compare the file byte for byte and then read the
 * value back. The layer test shows that reads fall through an ordered list of files while writes
 * go to the first.
 */
#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using platform::Gbk;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the NUL the compiler adds at the end, so N - 1 keeps every byte the literal spells,
  // embedded NULs included. Building the string from a plain pointer would stop at the first NUL.
  // For example, Bytes("a\0b") gives three bytes.
  return std::string(literal, N - 1);
}

}  // namespace

// Each case gives profile text, the section and key to look up, and the expected result.
TEST(ProfileRead, AsWindowsReadsIt) {
  // A GBK character whose second byte is the letter "A" (0xB0 0x41), and the one with "a".
  const std::string upperTrail = "\xB0\x41", lowerTrail = "\xB0\x61";
  struct Case {
    const char* what;
    std::string text, section, key;
    // std::nullopt means the lookup must fail, while an empty string means the key is present with
    // no value.
    std::optional<std::string> value;
  } cases[] = {
      {"names in any case", "[Update]\nState=1\n", "UPDATE", "STATE", "1"},
      {"blanks around names and value", "  [  UPDATE ]  \n\t STATE \t=  1 0 \t\n", "UPDATE", "STATE", "1 0"},
      {"double quotes stripped", "[S]\nk=\"a b\"\n", "S", "k", "a b"},
      {"single quotes stripped", "[S]\nk='a b'\n", "S", "k", "a b"},
      {"quotes that do not match kept", "[S]\nk=\"a b'\n", "S", "k", "\"a b'"},
      {"a lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
      {"no inline comment", "[INI_FILE]\nFileUrl=http://h/a;b?c=1 ;x\n", "INI_FILE", "FileUrl", "http://h/a;b?c=1 ;x"},
      {"equals signs inside the value", "[S]\nk=a=b\n", "S", "k", "a=b"},
      {"empty value", "[S]\nk=\n", "S", "k", ""},
      {"first of duplicate keys", "[S]\nk=1\nk=2\n", "S", "k", "1"},
      {"key of a repeated section", "[S]\na=1\n[T]\nk=0\n[s]\nk=2\n", "S", "k", "2"},
      {"first section wins when both hold it", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
      {"lines without = ignored", "[S]\nk\nk=3\n", "S", "k", "3"},
      {"a comment is no key", "[S]\n;k=1\nk=2\n", "S", "k", "2"},
      {"keys before any section belong to none", "k=1\n[S]\n", "S", "k", std::nullopt},
      {"missing key", "[S]\nj=1\n", "S", "k", std::nullopt},
      {"missing section", "[T]\nk=1\n", "S", "k", std::nullopt},
      {"key of another section", "[S]\n[T]\nk=1\n", "S", "k", std::nullopt},
      {"no final newline", "[S]\nk=last", "S", "k", "last"},
      {"CRLF lines", "[S]\r\nk=v\r\n", "S", "k", "v"},
      {"section without closing bracket", "[S\nk=v\n", "S", "k", "v"},
      {"CP936 section, key and value", Gbk("[驱动]\n名称=USB Key驱动\n"), Gbk("驱动"), Gbk("名称"), Gbk("USB Key驱动")},
      {"a double-byte character is not folded", "[" + upperTrail + "]\nk=1\n", lowerTrail, "k", std::nullopt},
      {"but matches itself", "[" + upperTrail + "]\nk=1\n", upperTrail, "K", "1"},
      {"a NUL ends the value", Bytes("[S]\nk=ab\0cd\n"), "S", "k", "ab"},
      {"binary lines around", Bytes("\x01\xff\xfe[\n[S]\n\x80\x90=\nk=v\n\0\0\0"), "S", "k", "v"},
  };
  // One file path is reused for every case, and WriteFile replaces its content each time.
  testsupport::TempDir dir;
  const std::string path = (dir / "QUVOconfig.ini").string();
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FindProfileValue(c.text, c.section, c.key), c.value) << c.what;
    // Read from a file, and from a snapshot of it, the same.
    WriteFile(path, c.text);
    // A new LayeredProfile per case reads the file just written for that case.
    platform::LayeredProfile file({path});
    EXPECT_EQ(file.Find(c.section, c.key), c.value) << c.what;
    EXPECT_EQ(file.Snapshot().Find(c.section, c.key), c.value) << c.what;
  }
}

// ParseProfileInt reads a leading sign, then hex after 0x or 0X, else decimal, and stops at the
// first byte that does not fit. "55zz" gives 55 and "01" gives 1, so there is no octal. 4294967297
// is 2^32 + 1 and wraps to 1, so the result is taken modulo 2^32.
TEST(ProfileRead, IntegersAsWindowsReadsThem) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"2", 2},  {"0x10", 16}, {"0X1f", 31}, {"55zz", 55},   {"abc", 0},        {"-1", -1}, {"+3", 3},
      {" 7", 7}, {"01", 1},    {"0x", 0},    {"-0x10", -16}, {"4294967297", 1}, {"-", 0},   {"1 2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ParseProfileInt(c.text), c.value) << c.text;

  testsupport::TempDir dir;
  std::string path = (dir / "QUVOconfig.ini").string();
  // TOTNUM is empty, DRINUM is quoted and OCXNUM is not a number, which separates "no value" from
  // "a value that parses to 0".
  WriteFile(path, "[D]\nTOTNUM=\nDRINUM=\"3\"\nOCXNUM=x\n");
  const platform::LayeredProfile profile({path});
  EXPECT_EQ(profile.GetInt("D", "TOTNUM", 9), 9);  // empty: the default
  // The quotes are stripped before parsing, so "3" reads as 3.
  EXPECT_EQ(profile.GetInt("D", "DRINUM", 9), 3);
  // A present value that is not a number gives 0, not the default, so only an absent or empty
  // value falls back.
  EXPECT_EQ(profile.GetInt("D", "OCXNUM", 9), 0);
  EXPECT_EQ(profile.GetInt("D", "MISSING", 9), 9);
  // A profile whose only file is missing gives the default.
  EXPECT_EQ(platform::LayeredProfile({(dir / "none.ini").string()}).GetInt("D", "DRINUM", 4), 4);
}

// A directory, a missing path and a file over the size limit all give the caller's default rather
// than an error.
TEST(ProfileRead, FilesThatCannotBeReadGiveTheDefault) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "folder.ini");
  EXPECT_EQ(platform::GetProfileString((dir / "folder.ini").string(), "S", "k", "d"), "d");
  EXPECT_EQ(platform::GetProfileString((dir / "missing.ini").string(), "S", "k", "d"), "d");
  // Larger than a profile file may be (sparse, so cheap).
  std::string big = (dir / "big.ini").string();
  WriteFile(big, "[S]\nk=v\n");
  // The file grows one byte past kMaxProfileFileSize while its start still holds [S] k=v. The
  // returned "d" therefore shows that the size alone decides.
  ASSERT_EQ(::truncate(big.c_str(), platform::kMaxProfileFileSize + 1), 0);
  EXPECT_EQ(platform::GetProfileString(big, "S", "k", "d"), "d");
  // A huge line is read like any other.
  std::string longLine = (dir / "long.ini").string();
  // A 4 MiB line comes before the key, and the last line has no newline. The test relies on this
  // file staying under kMaxProfileFileSize.
  WriteFile(longLine, "[S]\nx=" + std::string(4 * 1024 * 1024, 'y') + "\nk=v");
  EXPECT_EQ(platform::GetProfileString(longLine, "S", "k"), "v");
}

// Each case gives the file before the write, the write, and the exact bytes expected after it.
TEST(ProfileWrite, ChangesOneLineAndKeepsTheRest) {
  const std::string gbkComment = Gbk("; 注释：保持原样");
  struct Case {
    const char* what;
    std::string before, section, key, value, after;
  } cases[] = {
      {"value replaced in place", "; top\r\n[UPDATE]\r\n  State = 0  \r\n" + gbkComment + "\r\nX=1", "update", "STATE",
       "1", "; top\r\n[UPDATE]\r\nState=1\r\n" + gbkComment + "\r\nX=1"},
      {"key added at the end of its section", "[A]\na=1\n\n[B]\nb=2\n", "A", "k", "v", "[A]\na=1\nk=v\n\n[B]\nb=2\n"},
      {"key added to an empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
      {"key added to the last section without a final newline", "[A]\na=1", "A", "k", "v", "[A]\na=1\nk=v\n"},
      {"section appended", "[A]\na=1\n", "UPDATE", "STATE", "1", "[A]\na=1\n[UPDATE]\nSTATE=1\n"},
      {"section appended after a last line without newline", "[A]\r\na=1", "B", "k", "v",
       "[A]\r\na=1\r\n[B]\r\nk=v\r\n"},
      {"key of the repeated section replaced where it is read", "[S]\na=1\n[S]\nk=2\n", "S", "k", "3",
       "[S]\na=1\n[S]\nk=3\n"},
      {"first of duplicate keys replaced", "[S]\nk=1\nk=2\n", "S", "k", "0", "[S]\nk=0\nk=2\n"},
      {"binary bytes elsewhere kept", Bytes("\xff\x00\x01\n[S]\nk=1\n"), "S", "k", "0",
       Bytes("\xff\x00\x01\n[S]\nk=0\n")},
      {"CP936 value", "[S]\nk=1\n", "S", "k", Gbk("开"), "[S]\nk=" + Gbk("开") + "\n"},
  };
  // The cases below cover several rules. A replaced line keeps the file's spelling of the key
  // ("State"), drops its blanks, and keeps CRLF endings and the GBK comment. A new key goes after
  // the last key line of its section, before any blank line. A missing section is appended with
  // the file's own line ending, after a newline is added to an unterminated last line. In a
  // repeated section the key is changed where a read finds it.
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    std::string path = (dir / "QUVOconfig.ini").string();
    WriteFile(path, c.before);
    ASSERT_EQ(platform::WriteProfileString(path, c.section, c.key, c.value), platform::ProfileWriteError::None)
        << c.what;
    EXPECT_EQ(ReadFile(path), c.after) << c.what;
    // The written value must also read back through the normal lookup.
    EXPECT_EQ(platform::GetProfileString(path, c.section, c.key), c.value) << c.what;
  }
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProfileWrite, CreatesTheFileAndItsFolder) {
  testsupport::TempDir dir;
  // Neither folder a nor b exists yet.
  std::string path = (dir / "a" / "b" / "QUVOconfig.ini").string();
  ASSERT_EQ(platform::WriteProfileString(path, "UPDATE", "STATE", "1"), platform::ProfileWriteError::None);
  // A new file uses "\n" line endings.
  EXPECT_EQ(ReadFile(path), "[UPDATE]\nSTATE=1\n");
}

TEST(ProfileWrite, RefusesWhatItCannotWriteSafely) {
  testsupport::TempDir dir;
  std::string path = (dir / "QUVOconfig.ini").string();
  const std::string before = "[S]\nk=1\n";
  WriteFile(path, before);
  ::chmod(path.c_str(), 0600);
  using platform::ProfileWriteError;
  struct Case {
    std::string section, key, value;
  } bad[] = {{"S", "k", "a\nb"}, {"S", "k", "a\rb"}, {"S", "k", Bytes("a\0b")}, {"S", "k=", "1"}, {"S", "", "1"},
             {"S]", "k", "1"},   {"", "k", "1"},     {"S", "[k", "1"},          {"S", ";k", "1"}, {" S", "k", "1"},
             {"S", "k ", "1"}};
  for (const Case& c : bad) {
    EXPECT_EQ(platform::WriteProfileString(path, c.section, c.key, c.value), ProfileWriteError::BadName) << c.key;
  }
  // No refused write touched the file.
  EXPECT_EQ(ReadFile(path), before);

  // A file that is there but cannot be read is left alone, not replaced by a new one.
  fs::create_directory(dir / "folder.ini");
  EXPECT_EQ(platform::WriteProfileString((dir / "folder.ini").string(), "S", "k", "1"), ProfileWriteError::Unreadable);
  // The directory is still there, so an unreadable target is never replaced.
  EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
  std::string big = (dir / "big.ini").string();
  WriteFile(big, before);
  ASSERT_EQ(::truncate(big.c_str(), platform::kMaxProfileFileSize + 1), 0);
  EXPECT_EQ(platform::WriteProfileString(big, "S", "k", "2"), ProfileWriteError::Unreadable);
  // The oversized file keeps its size, so a refused write does not truncate it.
  EXPECT_EQ(fs::file_size(big), platform::kMaxProfileFileSize + 1);

  // A file beneath a plain file cannot be made.
  EXPECT_EQ(platform::WriteProfileString(path + "/x.ini", "S", "k", "1"), ProfileWriteError::WriteFailed);

  // A good write keeps the file's own mode.
  ASSERT_EQ(platform::WriteProfileString(path, "S", "k", "2"), ProfileWriteError::None);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The rewritten file still has mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The user's file comes first and does not exist yet, so reads fall through to the installed file.
// The write creates the user file and its folder with only the written key. Keys that were never
// written still come from the installed file, which stays unchanged.
TEST(ProfileLayers, TheUsersFileFirstAndWritesGoThere) {
  testsupport::TempDir dir;
  std::string user = (dir / "user" / "QUVOconfig.ini").string();
  std::string installed = (dir / "QUVOconfig.ini").string();
  const std::string shipped = "[UPDATE]\nSTATE=1\n[INI_FILE]\nFileUrl=https://example.test/v.ini\n";
  WriteFile(installed, shipped);
  platform::LayeredProfile profile({user, installed});
  EXPECT_EQ(profile.GetInt("UPDATE", "STATE"), 1);
  ASSERT_EQ(profile.WriteString("UPDATE", "STATE", "0"), platform::ProfileWriteError::None);
  EXPECT_EQ(profile.GetInt("UPDATE", "STATE"), 0);
  EXPECT_EQ(profile.GetString("INI_FILE", "FileUrl"), "https://example.test/v.ini");
  EXPECT_EQ(profile.GetString("INI_FILE", "Missing", "d"), "d");
  EXPECT_EQ(ReadFile(installed), shipped);
  EXPECT_EQ(ReadFile(user), "[UPDATE]\nSTATE=0\n");
}
