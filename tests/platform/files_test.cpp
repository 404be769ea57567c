/*
 * Tests the platform file layer, whose functions take paths spelled in GBK (CP936) and reach the
 * UTF-8 names on disk, with NativePath to pass a native spelling unchanged. It covers reading and
 * writing whole files, size, existence and removal, same-file and folder checks, and
 * AtomicFileWriter. That writer writes to a hidden temporary file, renames it over the target on
 * Commit, and removes it when abandoned. It also covers the refusal of FIFOs, devices, folders and
 * links, paths that do not convert, and FindFirstEntry's Windows-style search. Each test works in
 * a folder that SetUp creates and TearDown removes.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("ketravo-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds the absolute path under dir_ and converts it to GBK, the spelling the platform
  // functions expect.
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
  ASSERT_TRUE(platform::RemoveFile(path));
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_FALSE(fs::exists(dir_ / "数字证书.txt"));
}

TEST_F(Files, ReadErrors) {
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(platform::ReadWholeFile(Ansi("missing"), bytes), platform::FileError::Open);
  // An empty path and a folder are both refused when opening, just like a missing file.
  EXPECT_EQ(platform::ReadWholeFile("", bytes), platform::FileError::Open);
  EXPECT_EQ(platform::ReadWholeFile(platform::Utf8ToGbk(dir_.string()), bytes), platform::FileError::Open);
  ASSERT_TRUE(platform::WriteWholeFile(Ansi("ten"), "0123456789", 10));
  // The third argument is a size limit: the file's 10 bytes exceed the limit of 9, so the read
  // reports TooLarge.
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
    // The writer is destroyed without Commit: the target keeps "old", and the temporary file is
    // removed, which leaves one entry in the folder.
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
  // NativePath skips the GBK conversion. The second write replaces the file whole, with the
  // requested mode 0600, and leaves no temporary file behind.
  ASSERT_TRUE(platform::WriteWholeFile(platform::NativePath{path.string()}, "first", 5, 0600));
  ASSERT_TRUE(platform::WriteWholeFile(platform::NativePath{path.string()}, "second", 6, 0600));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(platform::WriteWholeFile(platform::NativePath{""}, "x", 1));
}

TEST_F(Files, WriteIntoMissingFolderFails) {
  // Writing does not create the missing folders on the way, so it fails.
  EXPECT_FALSE(platform::WriteWholeFile(Ansi("no/such/folder/file"), "x", 1));
}

TEST_F(Files, SameFileComparesTheFileNotTheSpelling) {
  std::string path = Ansi("same");
  ASSERT_TRUE(platform::WriteWholeFile(path, "x", 1));
  fs::create_directories(dir_ / "sub");
  fs::create_hard_link(dir_ / "same", dir_ / "link");
  // The comparison is made on the file itself: a path through sub/.. and a hard link both match,
  // while a missing file or an empty path never does.
  EXPECT_TRUE(platform::SameFile(path, Ansi("sub/../same")));
  EXPECT_TRUE(platform::SameFile(path, Ansi("link")));
  EXPECT_FALSE(platform::SameFile(path, Ansi("missing")));
  EXPECT_FALSE(platform::SameFile(path, ""));
  EXPECT_TRUE(platform::IsDirectory(Ansi("sub")));
  EXPECT_FALSE(platform::IsDirectory(path));
}

namespace {

// Runs `open` on a FIFO without a writer on a thread of its own; should it wait in open, a writer
// comes after the deadline so that the test reports instead of hanging.
template <typename Open>
void WithoutWaiting(const fs::path& fifo, Open open) {
  // The flag is set only once open() returns. WaitUntil polls it for up to 20 seconds.
  std::atomic<bool> done{false};
  std::thread opener([&] {
    open();
    done = true;
  });
  if (!testsupport::WaitUntil([&] { return done.load(); }, std::chrono::seconds(20))) {
    ADD_FAILURE() << "waited in open on " << fifo;
    // Opening the FIFO write-only and non-blocking succeeds only while a reader is waiting, which
    // is the case when the opener is stuck. That gives the reader its writer, open returns, and
    // join cannot hang.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  opener.join();
}

}  // namespace

TEST_F(Files, WhatIsNoRegularFileIsNeitherReadNorWrittenOver) {
  // The cases are a FIFO, a folder and a link to /dev/null in dir_, plus /dev/zero and
  // /proc/self/status. Each one must be refused for reading, and the ones in dir_ must also be
  // refused for writing.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("/dev/null", dir_ / "null");
  for (std::string path :
       {Ansi("fifo"), std::string("/dev/zero"), std::string("/proc/self/status"), Ansi("folder"), Ansi("null")}) {
    SCOPED_TRACE(path);
    WithoutWaiting(dir_ / "fifo", [&] {
      EXPECT_FALSE(platform::File::Open(path).has_value());
      std::vector<uint8_t> bytes;
      EXPECT_EQ(platform::ReadWholeFile(path, bytes), platform::FileError::Open);
    });
    // Ansi paths start with dir_, so only the two system paths skip the write attempts.
    if (path[0] == '/' && path.find(dir_.string()) != 0) continue;  // not ours to write over
    EXPECT_FALSE(platform::AtomicFileWriter(path).ok());
    EXPECT_FALSE(platform::WriteWholeFile(path, "x", 1));
  }
  // The failed writes must not have replaced the FIFO or the link. The three entries left are the
  // FIFO, the folder and the link.
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3) << "no temporary file left";
}

TEST_F(Files, PathsThatDoNotConvertNameNoFile) {
  // "r?.txt" exists so that a conversion turning bad bytes into '?' would reach it. The test
  // checks that this file keeps its content and that no other file appears.
  ASSERT_TRUE(platform::WriteWholeFile(Ansi("r?.txt"), "kept", 4));
  // Bytes that are no CP936 text: never "?", never another file.
  for (std::string name : {"r\xFF.txt", "r\x81", "r\xD6"}) {
    // Ansi("") ends in a separator, so appending name gives a file directly inside dir_. Each name
    // ends in bytes that do not form CP936 text.
    std::string path = Ansi("") + name;
    SCOPED_TRACE(path);
    EXPECT_FALSE(platform::FsPath(path).has_value());
    EXPECT_FALSE(platform::FileExists(path));
    EXPECT_FALSE(platform::File::Open(path).has_value());
    EXPECT_FALSE(platform::WriteWholeFile(path, "lost", 4));
    EXPECT_FALSE(platform::RemoveFile(path));
  }
  std::vector<uint8_t> bytes;
  ASSERT_EQ(platform::ReadWholeFile(Ansi("r?.txt"), bytes), platform::FileError::None);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, ReplacedFilesKeepTheirModeNewOnesGetTheUmask) {
  // With umask 027, a new file requested as 0666 gets 0666 & ~027 = 0640. An existing file keeps
  // its mode unless the request is 0600, which makes it private (0644 becomes 0600). The old mask
  // is restored afterwards.
  mode_t oldMask = ::umask(027);
  struct Case {
    const char* what;
    int existing;  // -1: no file yet
    unsigned mode;
    unsigned expected;
  } cases[] = {
      {"new file", -1, 0666, 0640},
      {"new private file", -1, 0600, 0600},
      {"replaces a private file", 0600, 0666, 0600},
      {"replaces an executable", 0755, 0666, 0755},
      {"replaces a file others may read", 0644, 0666, 0644},
      {"a private write stays private", 0644, 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "target");
    if (c.existing >= 0) {
      testsupport::WriteFile(dir_ / "target", "old");
      ASSERT_EQ(::chmod((dir_ / "target").c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    platform::AtomicFileWriter writer(Ansi("target"), c.mode);
    ASSERT_TRUE(writer.Write("new"));
    // Until it is renamed the temporary file is the user's alone.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() == "target") continue;
      struct stat st;
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
    }
    ASSERT_TRUE(writer.Commit());
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "target"), "new");
  }
  ::umask(oldMask);
}

TEST_F(Files, TemporaryNamesAreShortHiddenAndCleanedUp) {
  // A target name of the longest length a folder allows.
  std::string longName(255, 'n');
  ASSERT_TRUE(platform::WriteWholeFile(Ansi(longName), "x", 1));
  EXPECT_EQ(testsupport::ReadFile(dir_ / longName), "x");

  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      // rfind with position 0 tests whether the name starts with the prefix.
      if (name.rfind(".ktmp-", 0) == 0) names.push_back(name);
    }
    return names;
  };
  // A live writer's temporary file: hidden, nothing like the target's name.
  auto live = std::make_unique<platform::AtomicFileWriter>(Ansi("target"));
  ASSERT_TRUE(live->Write("live"));
  std::vector<std::string> names = temporaries();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_LE(names[0].size(), 32u);
  // One left by a writer that was killed: the same name but for its random part, and no lock.
  std::string stale = names[0].substr(0, names[0].size() - 6) + "KILLED";
  testsupport::WriteFile(dir_ / stale, "half");
  // A temporary file of another target stays too.
  platform::AtomicFileWriter other(Ansi("other"));
  // The three temporary files are the live writer's, the stale one, and the one for "other".
  ASSERT_EQ(temporaries().size(), 3u);

  // The next write to the same target removes the stale file only.
  ASSERT_TRUE(platform::WriteWholeFile(Ansi("target"), "next", 4));
  names = temporaries();
  // The two left are the live writer's and the other target's.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
  // The live writer commits after the intervening write, so its content is the one that stays.
  ASSERT_TRUE(live->Commit());
  EXPECT_EQ(testsupport::ReadFile(dir_ / "target"), "live");
  live.reset();
  // After Commit, the live writer's temporary file has become the target, so only the other
  // writer's temporary file remains.
  EXPECT_EQ(temporaries().size(), 1u);
}

// FindFirstEntry matches names without regard to case and takes * and ? in the last component.
// Folders and dangling links count as entries, while a trailing separator finds nothing.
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
      {sys + "/drivers", true},       // a folder is an entry
      {sys + "/dangling.dll", true},  // so is a link, wherever it leads
      {sys + "/QUVO*.xml", true},
      {sys + "/QUVOKeyConfig.xm?", true},
      {sys + "/*.sys", false},
      {sys + "/", false},  // a trailing separator finds nothing
      {sys + "/drivers/", false},
      {sys + "/missing.dll", false},
      {Ansi("Missing") + "/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::FindFirstEntry(c.path), c.found) << c.path;
  // IsRegularFile is false for a folder and for a link that leads nowhere.
  EXPECT_TRUE(platform::IsRegularFile(sys + "/QUVOKeyConfig.xml"));
  EXPECT_FALSE(platform::IsRegularFile(sys + "/drivers"));
  EXPECT_FALSE(platform::IsRegularFile(sys + "/dangling.dll"));
}
