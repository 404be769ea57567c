// One running copy per user: the lock, the local socket, and the requests of later starts.
#include <atomic>
#include <thread>

#include <QLockFile>
#include <QTest>
#include <gtest/gtest.h>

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
  for (int i = 0; i < 100; ++i) ASSERT_EQ(LaterStart(Folder(dir)), SingleInstance::Outcome::OtherShown) << "start " << i;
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
