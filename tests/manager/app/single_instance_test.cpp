// One running copy per user: the lock, the local socket, and the requests of later starts.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <QLockFile>
#include <QTest>

#include "manager/app/single_instance.h"
#include "tests/support/support.h"

using ketravo::SingleInstance;

namespace {

QString Folder(const testsupport::TempDir& dir) { return QString::fromStdString(dir.path().string()); }

// A later start, on a thread of its own, while this thread's event loop serves the running copy.
SingleInstance::Outcome LaterStart(const QString& folder) {
  std::atomic<bool> done = false;
  SingleInstance::Outcome outcome = SingleInstance::Outcome::Failed;
  std::thread later([&] {
    SingleInstance second(folder);
    outcome = second.Start();
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
  later.join();
  return outcome;
}

}  // namespace

TEST(SingleInstance, LaterStartsShowTheFirst) {
  testsupport::TempDir dir;
  SingleInstance first(Folder(dir));
  int shown = 0;
  first.OnShowRequested([&] { ++shown; });
  ASSERT_EQ(first.Start(), SingleInstance::Outcome::First);
  EXPECT_TRUE(first.error().isEmpty()) << first.error().toStdString();
  // A later start never takes the lock nor removes the running copy's socket, however often it comes.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(LaterStart(Folder(dir)), SingleInstance::Outcome::OtherShown) << "start " << i;
  EXPECT_EQ(shown, 100);
}

TEST(SingleInstance, StaleFilesOfACrashedRunAreTakenOver) {
  testsupport::TempDir dir;
  // A socket file nobody listens on, and a lock whose process is gone (a shell that has ended).
  testsupport::WriteFile(dir / "ketravo.socket", "");
  std::string lock;
  {
    QLockFile ours(Folder(dir) + "/ketravo.lock");
    ASSERT_TRUE(ours.tryLock(0));
    lock = testsupport::ReadFile(dir / "ketravo.lock");
  }
  auto child = testsupport::RunCommand("echo $$");
  ASSERT_EQ(child.exitCode, 0);
  std::string pid = child.output.substr(0, child.output.find('\n'));
  testsupport::WriteFile(dir / "ketravo.lock", pid + lock.substr(lock.find('\n')));

  SingleInstance first(Folder(dir));
  int shown = 0;
  first.OnShowRequested([&] { ++shown; });
  ASSERT_EQ(first.Start(), SingleInstance::Outcome::First);
  EXPECT_TRUE(first.error().isEmpty()) << first.error().toStdString();
  EXPECT_EQ(LaterStart(Folder(dir)), SingleInstance::Outcome::OtherShown);
  EXPECT_EQ(shown, 1);
}

TEST(SingleInstance, LockHeldButNobodyAnswers) {
  testsupport::TempDir dir;
  // Another copy that holds the lock and has not begun to listen: the later start gives up quietly.
  QLockFile held(Folder(dir) + "/ketravo.lock");
  ASSERT_TRUE(held.tryLock(0));
  SingleInstance second(Folder(dir));
  EXPECT_EQ(second.Start(), SingleInstance::Outcome::OtherSilent);
}

TEST(SingleInstance, NoFolderIsAClearFailure) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  SingleInstance below(Folder(dir) + "/file/below");
  EXPECT_EQ(below.Start(), SingleInstance::Outcome::Failed);
  EXPECT_FALSE(below.error().isEmpty());
  SingleInstance none{QString()};
  EXPECT_EQ(none.Start(), SingleInstance::Outcome::Failed);
}

// The runtime folder holds the lock and the socket only when it is the user's alone: in a shared
// one another account could hold the lock and answer on the socket, and this user's start would
// end as "already running".
TEST(SingleInstance, RuntimeFolderMustBeTheUsersOwn) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const fs::path run = dir / "run", data = dir / "data";
  ::setenv("KETRAVO_HOME", data.c_str(), 1);
  auto mode = [&](mode_t m) {
    return [&run, m] {
      fs::create_directory(run);
      ::chmod(run.c_str(), m);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool used;
  } cases[] = {
      {"the user's, 0700", mode(0700), true},
      {"shared, 1777", mode(01777), false},
      {"open to others, 0755", mode(0755), false},
      {"another account's, 0700",
       [&] {
         fs::create_directory(run);
         ::chmod(run.c_str(), 0700);
         ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
       },
       false},
      {"a link to a folder of the user's",
       [&] {
         fs::create_directory(dir / "private");
         ::chmod((dir / "private").c_str(), 0700);
         fs::create_directory_symlink(dir / "private", run);
       },
       false},
      {"missing", [] {}, false},
  };
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  for (const Case& c : cases) {
    if (std::string(c.name) == "another account's, 0700" && ::geteuid() != 0) continue;  // needs chown
    fs::remove_all(run);
    fs::remove_all(dir / "private");
    c.make();
    EXPECT_EQ(SingleInstance::DefaultFolder().toStdString(), (c.used ? run : data).string()) << c.name;
  }

  // Another account's copy holds the lock in a shared folder: this user's copy runs all the same.
  fs::remove_all(run);
  mode(01777)();
  SingleInstance other(QString::fromStdString(run.string()));
  ASSERT_EQ(other.Start(), SingleInstance::Outcome::First);
  SingleInstance mine(SingleInstance::DefaultFolder());
  EXPECT_EQ(mine.Start(), SingleInstance::Outcome::First);
  EXPECT_TRUE(fs::exists(data / "ketravo.lock"));

  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(SingleInstance::DefaultFolder().toStdString(), data.string());
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("KETRAVO_HOME");
}

// Without a runtime folder the lock lies in the data folder: the lock is the user's alone, a folder
// made for it too, and Ketravo's own data folder (which holds the store's private keys) is narrowed
// to the user; a folder that KETRAVO_HOME names keeps the rights it was given.
TEST(SingleInstance, TheLockAndItsFolderAreTheUsersAlone) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const std::string xdgData = (dir / "xdg" / "share").string(), chosen = (dir / "chosen").string();
  const std::string ownData = xdgData + "/ketravo";
  auto folder = [](mode_t m) {
    return [m](const std::string& path) {
      fs::create_directories(path);
      ::chmod(path.c_str(), m);
    };
  };
  struct Case {
    const char* name;
    const char* ketravoHome;  // null: unset, the data folder under its own name
    std::function<void(const std::string&)> make;
    mode_t folderAfter;
  } cases[] = {
      {"Ketravo's data folder, missing with the folders above it", nullptr, [](const std::string&) {}, 0700},
      {"Ketravo's data folder, open to others", nullptr, folder(0755), 0700},
      {"Ketravo's data folder, the user's alone", nullptr, folder(0700), 0700},
      {"a KETRAVO_HOME that is missing", "chosen", [](const std::string&) {}, 0700},
      {"a KETRAVO_HOME open to others", "chosen", folder(0755), 0755},
  };
  // The usual umask, under which Qt's own folders and lock file would be open to others to read.
  struct Restore {
    std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    mode_t mask = ::umask(022);
    ~Restore() {
      ::umask(mask);
      ::unsetenv("KETRAVO_HOME");
      if (data.empty()) ::unsetenv("XDG_DATA_HOME");
      else ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
  } restore;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_DATA_HOME", xdgData.c_str(), 1);
  for (const Case& c : cases) {
    fs::remove_all(dir / "xdg");
    fs::remove_all(chosen);
    if (c.ketravoHome) ::setenv("KETRAVO_HOME", chosen.c_str(), 1);
    else ::unsetenv("KETRAVO_HOME");
    const std::string expected = c.ketravoHome ? chosen : ownData;
    c.make(expected);
    ASSERT_EQ(SingleInstance::DefaultFolder().toStdString(), expected) << c.name;
    SingleInstance instance(SingleInstance::DefaultFolder());
    ASSERT_EQ(instance.Start(), SingleInstance::Outcome::First) << c.name;
    struct stat st;
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.folderAfter) << c.name;
    ASSERT_EQ(::lstat((expected + "/ketravo.lock").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
  }
}
