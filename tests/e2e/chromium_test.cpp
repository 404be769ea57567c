// The program end to end: Ketravo's window with its real parts and the service inside, on the
// offscreen platform, with the demonstration data; headless Chromium opens the demonstration page
// and runs every family through the page's fields and buttons. The origin question, the
// certificate choices and the PIN are answered by the scripted user.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "manager/app/main_window.h"
#include "manager/app/program_parts.h"
#include "tests/e2e/demo_fixture.h"
#include "tests/support/tools.h"

// Fontconfig keeps its configuration and font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int kDriverMs = 480000;  // about 70 steps on a loaded machine, with sanitizers

class Chromium : public e2etest::DemoService {
 protected:
  // The test runs with KETRAVO_WINDIR set, as libSablin.so needs it when it is loaded.
  std::filesystem::path Windir() const override {
    const char* given = std::getenv("KETRAVO_WINDIR");
    return given ? given : root_ / "窗口";
  }
};

TEST_F(Chromium, DemoPageRunsEveryFamilyThroughTheWindow) {
  if (!std::filesystem::exists("/usr/bin/chromium"))
    KETRAVO_SKIP_WITHOUT_TOOL("chromium is not installed: run scripts/setup");
  if (!std::filesystem::exists(Source("tests/e2e/node_modules/ws/package.json")))
    KETRAVO_SKIP_WITHOUT_TOOL("npm's ws is not installed: run scripts/setup");
  ketravo::WindowParts parts = ketravo::MakeProgramParts();
  parts.program.servicePort = 0;
  ketravo::CKetravoDlg window(std::move(parts));
  window.Start(false);
  ASSERT_NE(window.servicePort(), 0);

  // The driver runs while this thread shows the dialogs the requests ask for.
  const std::string screenshot = std::string(KETRAVO_BINARY_DIR) + "/tests/artifacts/demo_page.png";
  std::filesystem::create_directories(std::filesystem::path(screenshot).parent_path());
  QProcess driver;
  driver.start("node", {QString::fromStdString(Source("tests/e2e/chromium_driver.js")), "/usr/bin/chromium",
                        QString::number(window.servicePort()), QString::fromStdString(WriteInput()),
                        QString::fromStdString(screenshot)});
  ASSERT_TRUE(driver.waitForStarted(30000));
  bool ended = QTest::qWaitFor([&] { return driver.state() == QProcess::NotRunning; }, kDriverMs);
  if (!ended) {
    driver.kill();
    driver.waitForFinished(30000);
  }
  window.Shutdown();
  const std::string errors = driver.readAllStandardError().toStdString();
  ASSERT_TRUE(ended) << errors;
  ASSERT_EQ(driver.exitCode(), 0) << errors;
  Json::Value r = ParseJson(driver.readAllStandardOutput().toStdString());
  ASSERT_FALSE(r.isMember("failure")) << r["failure"].asString() << errors;
  EXPECT_TRUE(r["pageErrors"].empty()) << r["pageErrors"].toStyledString();

  // The page's origin was put to the user once, like any other.
  std::vector<std::string> questions = Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find(r["origin"].asString()), std::string::npos) << questions[0];
  const Json::Value& steps = r["steps"];
  CheckFamilies(steps);
  // The page showed each reply, and the error after each failure.
  for (const std::string& name : steps.getMemberNames()) {
    const Json::Value& step = steps[name];
    std::string shown = step["shown"].asString(), reply = step["reply"].asString();
    if (reply.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/=-") ==
        std::string::npos) {
      EXPECT_NE(shown.find("\"" + reply.substr(0, 40)), std::string::npos) << name << ": " << shown;
    }
    if (step["failed"].asBool()) {
      EXPECT_NE(shown.find("错误 " + step["errorCode"].asString() + "：" + step["errorMessage"].asString()),
                std::string::npos)
          << name << ": " << shown;
    }
  }
}

}  // namespace
