#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ketravo-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Ansi(const std::string& utf8Name) { return platform::Utf8ToGbk((dir_ / utf8Name).string()); }
  fs::path dir_;
};

TEST_F(Files, ChineseAnsiPathsReachUtf8Files) {
  std::string path = Ansi("数字证书.txt");
  ASSERT_TRUE(platform::WriteWholeFile(path, "hello", 5));
  EXPECT_TRUE(fs::exists(dir_ / "数字证书.txt"));
  std::vector<uint8_t> bytes;
  ASSERT_EQ(platform::ReadWholeFile(path, bytes), platform::FileError::None);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  EXPECT_EQ(platform::FileSize(path), 5u);
  std::string renamed = Ansi("签名.txt");
  ASSERT_TRUE(platform::RenameFile(path, renamed));
  EXPECT_FALSE(platform::FileExists(path));
  ASSERT_TRUE(platform::RemoveFile(renamed));
  EXPECT_FALSE(fs::exists(dir_ / "签名.txt"));
}

TEST_F(Files, ReadErrors) {
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(platform::ReadWholeFile(Ansi("missing"), bytes), platform::FileError::Open);
  EXPECT_EQ(platform::ReadWholeFile("", bytes), platform::FileError::Open);
  EXPECT_EQ(platform::ReadWholeFile(platform::Utf8ToGbk(dir_.string()), bytes), platform::FileError::Open);
  ASSERT_TRUE(platform::WriteWholeFile(Ansi("ten"), "0123456789", 10));
  EXPECT_EQ(platform::ReadWholeFile(Ansi("ten"), bytes, 9), platform::FileError::TooLarge);
  EXPECT_EQ(bytes.size(), 3u);  // untouched on failure
}

TEST_F(Files, ReadOnlyFilesOpenForReading) {
  std::string path = Ansi("ro");
  ASSERT_TRUE(platform::WriteWholeFile(path, "x", 1));
  ::chmod((dir_ / "ro").c_str(), 0444);
  EXPECT_TRUE(platform::File::Open(path, platform::File::Mode::Read).has_value());
}

TEST_F(Files, AbandonedWriteLeavesTargetAndNoTemporary) {
  std::string path = Ansi("target");
  ASSERT_TRUE(platform::WriteWholeFile(path, "old", 3));
  {
    platform::AtomicFileWriter writer(path);
    ASSERT_TRUE(writer.Write("new content"));
  }
  std::vector<uint8_t> bytes;
  ASSERT_EQ(platform::ReadWholeFile(path, bytes), platform::FileError::None);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, NativePathsAreWrittenAsTheyStand) {
  // A UTF-8 name that no ANSI path can spell, and a file replaced whole with the mode asked for.
  const fs::path path = dir_ / "😀 state.json";
  ASSERT_TRUE(platform::WriteWholeFile(platform::NativePath{path.string()}, "first", 5, 0600));
  ASSERT_TRUE(platform::WriteWholeFile(platform::NativePath{path.string()}, "second", 6, 0600));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(platform::WriteWholeFile(platform::NativePath{""}, "x", 1));
}

TEST_F(Files, WriteIntoMissingFolderFails) {
  EXPECT_FALSE(platform::WriteWholeFile(Ansi("no/such/folder/file"), "x", 1));
}

TEST_F(Files, SameFileComparesTheFileNotTheSpelling) {
  std::string path = Ansi("same");
  ASSERT_TRUE(platform::WriteWholeFile(path, "x", 1));
  fs::create_directories(dir_ / "sub");
  fs::create_hard_link(dir_ / "same", dir_ / "link");
  EXPECT_TRUE(platform::SameFile(path, Ansi("sub/../same")));
  EXPECT_TRUE(platform::SameFile(path, Ansi("link")));
  EXPECT_FALSE(platform::SameFile(path, Ansi("missing")));
  EXPECT_FALSE(platform::SameFile(path, ""));
  EXPECT_TRUE(platform::IsDirectory(Ansi("sub")));
  EXPECT_FALSE(platform::IsDirectory(path));
}

TEST_F(Files, FindFirstEntryAsWindowsSearches) {
  fs::create_directories(dir_ / "SysWOW64" / "drivers");
  std::ofstream(dir_ / "SysWOW64" / "QUVOKeyConfig.xml") << "x";
  std::ofstream(dir_ / "SysWOW64" / "签名控件.OCX") << "x";
  fs::create_symlink(dir_ / "missing-target", dir_ / "SysWOW64" / "dangling.dll");
  std::string sys = Ansi("SysWOW64");
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {sys + "/QUVOKeyConfig.xml", true},
      {sys + "/quvokeyconfig.XML", true},  // names in any case
      {sys + "/" + platform::Gbk("签名控件.ocx"), true},
      {sys + "/drivers", true},             // a folder is an entry
      {sys + "/dangling.dll", true},        // so is a link, wherever it leads
      {sys + "/QUVO*.xml", true},
      {sys + "/QUVOKeyConfig.xm?", true},
      {sys + "/*.sys", false},
      {sys + "/", false},                   // a trailing separator finds nothing
      {sys + "/drivers/", false},
      {sys + "/missing.dll", false},
      {Ansi("Missing") + "/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::FindFirstEntry(c.path), c.found) << c.path;
  EXPECT_TRUE(platform::IsRegularFile(sys + "/QUVOKeyConfig.xml"));
  EXPECT_FALSE(platform::IsRegularFile(sys + "/drivers"));
  EXPECT_FALSE(platform::IsRegularFile(sys + "/dangling.dll"));
}
