// The seal chooser against our seal provider, through the UI bridge as a user drives it, and the
// provider's misbehaviours that it must survive.
#include <gtest/gtest.h>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "platform/text.h"
#include "platform/ui/lined_tree.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_bridge.h"
#include "seals/asn1/seal_asn1.h"
#include "seals/chooser/select_seal_dlg.h"
#include "seals/provider/seal_provider.h"
#include "tests/platform/ui/row_ink.h"
#include "tests/seals/provider_fixture.h"
#include "tests/seals/seal_conf.h"

namespace {

using platform::ui::SetScriptedAnswerer;
using sealtest::SealProviderLibrary;

// The device every seal is added under and ChooseSeal's default device. A device of any other name
// has no seals.
constexpr char kDevice[] = "SoftKey-T";

// These look up the chooser's widgets by object name.
QString Field(QDialog& d, const char* name) { return d.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
QTreeWidget* Tree(QDialog& d) { return d.findChild<QTreeWidget*>(QStringLiteral("sealTree")); }
QPushButton* Button(QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

class SealChooser : public ::testing::Test {
 protected:
  // Function-local statics make the two seals once for the whole test program. Each test then
  // registers the same bytes with its own provider folder and starts the call log. It also
  // installs a message answerer that records each message's text and accepts it.
  void SetUp() override {
    // Two seals, made once, served from each test's own provider folder.
    static testsupport::TempDir made;
    static const std::string a = sealtest::MakeSealIn(made.path(), kDevice, "A1", "Seal A", sealtest::TestMaker().cert);
    static const std::string b = sealtest::MakeSealIn(made.path(), kDevice, "B2", "Seal B", sealtest::TestMaker().cert);
    sealA = a;
    sealB = b;
    provider.AddSeal(kDevice, "A1", "Seal A", sealA);
    provider.AddSeal(kDevice, "B2", "Seal B", sealB);
    provider.StartLog();
    SetScriptedAnswerer(platform::ui::kMessageKind, [this](QDialog& d) {
      auto& box = static_cast<QMessageBox&>(d);
      messages.push_back(box.text().toStdString());
      // OK only, under the library's name, no icon.
      EXPECT_EQ(box.windowTitle().toStdString(), "Sablin");
      EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
      EXPECT_EQ(box.buttons().size(), 1);
      d.accept();
    });
  }
  void TearDown() override {
    SetScriptedAnswerer(seals::kSelectSealKind, nullptr);
    SetScriptedAnswerer(platform::ui::kMessageKind, nullptr);
  }

  // Runs the chooser with `user` acting on it once it shows.
  std::optional<seals::ChosenSeal> Choose(const std::function<void(QDialog&)>& user,
                                          const std::string& library = SealProviderLibrary(),
                                          const std::string& device = kDevice) {
    // Cleared before each run, so a test can tell that the chooser never opened when the provider
    // fails.
    shown = false;
    SetScriptedAnswerer(seals::kSelectSealKind, [this, user](QDialog& d) {
      shown = true;
      user(d);
    });
    return seals::ChooseSeal(library, device);
  }

  // Only the SES_GetSeal calls from the provider's log, each indexed by argument name.
  std::vector<testsupport::LoggedCall> GetSealCalls() const {
    return testsupport::CallsOf(provider.Log(), "SES_GetSeal");
  }

  sealtest::ProviderFolder provider;
  std::string sealA, sealB;
  std::vector<std::string> messages;
  bool shown = false;
};

void ClickOk(QDialog& d) { Button(d, "ok")->click(); }

}  // namespace

TEST_F(SealChooser, ListsTheSealsAndHandsBackTheOneChosen) {
  // The first seal starts selected with its fields shown. Selecting the second updates the fields,
  // and OK must then return the second seal.
  auto chosen = Choose([](QDialog& d) {
    QTreeWidget* tree = Tree(d);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("Ketravo电子印章V1.0"));
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Seal A"));
    EXPECT_EQ(root->child(1)->text(0), QStringLiteral("Seal B"));
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(tree->currentItem(), root->child(0));
    EXPECT_EQ(Field(d, "sealId"), QStringLiteral("A1"));
    tree->setCurrentItem(root->child(1));
    EXPECT_EQ(Field(d, "sealId"), QStringLiteral("B2"));
    // The provider's dates: local time of the seal's validity, one year apart.
    EXPECT_EQ(Field(d, "validStart").size(), 19);
    EXPECT_EQ(Field(d, "validStart"), Field(d, "created"));
    // The end year must be the start year plus one.
    EXPECT_EQ(Field(d, "validEnd").left(4).toInt(), Field(d, "validStart").left(4).toInt() + 1);
    EXPECT_FALSE(
        static_cast<seals::SealPicture*>(d.findChild<QWidget*>(QStringLiteral("picture")))->Picture().isNull());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("选择印章"));
    std::filesystem::create_directories(KETRAVO_BINARY_DIR "/tests/artifacts");
    EXPECT_TRUE(d.grab().save(QStringLiteral(KETRAVO_BINARY_DIR "/tests/artifacts/select_seal_dlg.png")));
    ClickOk(d);
  });
  ASSERT_TRUE(chosen);
  // The seal and picture come back base64-encoded and are compared with seal B's own bytes.
  EXPECT_EQ(chosen->seal, sealtest::Base64(sealB));
  EXPECT_EQ(chosen->picture, sealtest::Base64(sealtest::PictureOfSeal(sealB)));
  // Seal B is asked for by its name, its six bytes.
  auto calls = GetSealCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back()["name"], "Seal B");
  // namelen is the byte length of the name without any terminator: "Seal B" is 6 bytes.
  EXPECT_EQ(calls.back()["namelen"], "6");
  EXPECT_TRUE(messages.empty());
}

// The tree as the system draws it with buttons, lines and lines at root, and rows that show their
// text whole, the selected one's included.
TEST_F(SealChooser, TreeHasButtonsLinesAndWholeRows) {
  provider.Clear();
  // Replaces the two seals with ones under Chinese names, still backed by the bytes of seals A and
  // B.
  provider.AddSeal(kDevice, "D1", "演示专用章", sealA);
  provider.AddSeal(kDevice, "D2", "合同专用章", sealB);
  auto chosen = Choose([](QDialog& d) {
    QTreeWidget* tree = Tree(d);
    ASSERT_TRUE(dynamic_cast<platform::ui::LinedTree*>(tree));
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("演示专用章"));
    // The branch column left of an item's text.
    auto branches = [tree](QTreeWidgetItem* item) {
      QRect row = tree->visualItemRect(item);
      return QRect(row.left() - tree->indentation(), row.top(), tree->indentation(), row.height());
    };
    // True when any pixel of the area, clipped to the image, has exactly this colour.
    auto has = [](const QImage& image, const QRect& area, QColor colour) {
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          if (image.rect().contains(x, y) && image.pixelColor(x, y) == colour) return true;
        }
      }
      return false;
    };
    const QColor line(128, 128, 128);
    // Converted to RGB32 so that pixelColor compares opaque colours exactly.
    QImage viewport = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(has(viewport, branches(root), Qt::black)) << "the root's \"-\"";
    EXPECT_TRUE(has(viewport, branches(root), line)) << "the box around it";
    EXPECT_TRUE(has(viewport, branches(root->child(0)), line)) << "the line to a seal";
    EXPECT_TRUE(has(viewport, branches(root->child(1)), line)) << "the line to the last seal";
    // With each seal selected in turn, TextCut must report no cut text for any of the three rows.
    for (int selected : {0, 1}) {
      tree->setCurrentItem(root->child(selected));
      for (QTreeWidgetItem* item : {root, root->child(0), root->child(1)}) {
        EXPECT_EQ(uitest::TextCut(*tree, tree->indexFromItem(item)), std::nullopt)
            << "seal " << selected << " selected";
      }
    }
    std::filesystem::create_directories(KETRAVO_BINARY_DIR "/tests/artifacts");
    EXPECT_TRUE(d.grab().save(QStringLiteral(KETRAVO_BINARY_DIR "/tests/artifacts/select_seal_dlg_demo.png")));
    ClickOk(d);
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->seal, sealtest::Base64(sealB));
}

// Selecting the root is not selecting a seal. The fields keep the first seal's values, and OK
// still returns seal A.
TEST_F(SealChooser, OkUntouchedGivesTheFirstSealAndTheRootChangesNothing) {
  auto chosen = Choose([](QDialog& d) {
    QTreeWidget* tree = Tree(d);
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_EQ(Field(d, "sealId"), QStringLiteral("A1"));
    ClickOk(d);
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->seal, sealtest::Base64(sealA));
  // Cancel returns no seal.
  EXPECT_EQ(Choose([](QDialog& d) { Button(d, "cancel")->click(); }), std::nullopt);
}

TEST_F(SealChooser, ListsWithinTheLengthGiven) {
  struct Case {
    const char* why;
    std::string rule;
    std::vector<QString> children;
  } cases[] = {
      {"an odd number of strings: the last ID has no seal",
       "SES_GetSealList raw:4131005365616C20410042320000",
       {QStringLiteral("Seal A")}},
      {"no final NULs: the buffer's end ends the list",
       "SES_GetSealList unterminated",
       {QStringLiteral("Seal A"), QStringLiteral("Seal B")}},
      {"a length beyond the buffer", "SES_GetSealList oversize", {QStringLiteral("Seal A"), QStringLiteral("Seal B")}},
  };
  // Writing the force file replaces the previous case's rule, so each run applies only one
  // misbehaviour.
  for (const Case& c : cases) {
    testsupport::WriteFile(provider.path() / "force", c.rule + "\n");
    std::vector<QString> children;
    auto chosen = Choose([&children](QDialog& d) {
      QTreeWidgetItem* root = Tree(d)->topLevelItem(0);
      for (int i = 0; i < root->childCount(); ++i) children.push_back(root->child(i)->text(0));
      ClickOk(d);
    });
    EXPECT_TRUE(chosen) << c.why;
    EXPECT_EQ(children, c.children) << c.why;
  }
}

TEST_F(SealChooser, LengthsBeyondTheBufferAreCut) {
  provider.Force("SES_GetSeal oversize");
  provider.Force("SES_GetSealImage oversize");
  // Lengths that claim more than the buffer are cut to it, so the full seal and picture still come
  // back.
  auto chosen = Choose(ClickOk);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->seal, sealtest::Base64(sealA));
  EXPECT_EQ(chosen->picture, sealtest::Base64(sealtest::PictureOfSeal(sealA)));
}

TEST_F(SealChooser, ALongNameIsAskedForWhole) {
  // A 1200-byte name must be passed on with its full length, as the namelen of the last
  // SES_GetSeal call shows.
  const std::string name(1200, 'N');
  provider.AddSeal(kDevice, "L3", name, sealB);
  auto chosen = Choose([](QDialog& d) {
    QTreeWidgetItem* root = Tree(d)->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 3);
    Tree(d)->setCurrentItem(root->child(2));
    EXPECT_EQ(Field(d, "sealId"), QStringLiteral("L3"));
    ClickOk(d);
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->seal, sealtest::Base64(sealB));
  EXPECT_EQ(GetSealCalls().back()["namelen"], "1200");
}

TEST_F(SealChooser, ProvidersThatFailCancelWithTheirMessage) {
  // A path in the provider folder where no library exists.
  const std::string missing = provider.path().string() + "/none.so";
  const std::string lacking = sealtest::SealProviderLibraryWithout("SES_GetSealInfo");
  struct Case {
    const char* why;
    std::string rule;
    std::string library;
    std::string device;
    std::string message;
  } cases[] = {
      {"no library", "", missing, kDevice, "动态库" + missing + "加载失败"},
      {"a function missing", "", lacking, kDevice, "导出动态库" + lacking + "函数失败"},
      {"a list of length 0", "SES_GetSealList zero", SealProviderLibrary(), kDevice, "获取印章列表失败"},
      {"a device without seals", "", SealProviderLibrary(), "SoftKey-X", "获取印章列表失败"},
      {"no complete pair", "SES_GetSealList raw:41310000", SealProviderLibrary(), kDevice, "获取印章列表失败"},
      {"a seal of no bytes", "SES_GetSeal empty", SealProviderLibrary(), kDevice, "获取印章失败"},
      {"a picture of no bytes", "SES_GetSealImage empty", SealProviderLibrary(), kDevice, "获取印章失败"},
      {"a picture of width 0", "SES_GetSealImage width0", SealProviderLibrary(), kDevice, "获取印章失败"},
      {"a picture of height 0", "SES_GetSealImage height0", SealProviderLibrary(), kDevice, "获取印章失败"},
  };
  // An empty rule clears the misbehaviour forced by the earlier case.
  for (const Case& c : cases) {
    testsupport::WriteFile(provider.path() / "force", c.rule + "\n");
    messages.clear();
    // ClickOk would accept if the chooser opened, so shown staying false proves it never did.
    // Exactly one message must come with each failure.
    EXPECT_EQ(Choose(ClickOk, c.library, c.device), std::nullopt) << c.why;
    EXPECT_FALSE(shown) << c.why;
    EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.why;
  }
}

TEST(SealList, PairsWithinTheBytes) {
  using seals::SealEntry;
  auto parse = [](const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const SealEntry& e :
         seals::ParseSealList(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
      pairs.emplace_back(e.id, e.name);
    }
    return pairs;
  };
  using P = std::vector<std::pair<std::string, std::string>>;
  // ParseSealList reads NUL-terminated ID and name strings in pairs. The 22 bytes include the
  // literal's own terminator and end in two NULs. With 14 bytes, B2 has no name and is dropped.
  // With 9 bytes there is no final NUL, so the name runs to the buffer's end. With 11 bytes, an
  // empty string comes right after A1 and ends the list before any pair.
  EXPECT_EQ(parse(std::string("A1\0Seal A\0B2\0Seal B\0\0", 22)), (P{{"A1", "Seal A"}, {"B2", "Seal B"}}));
  EXPECT_EQ(parse(std::string("A1\0Seal A\0B2\0\0", 14)), (P{{"A1", "Seal A"}}));
  EXPECT_EQ(parse(std::string("A1\0Seal A", 9)), (P{{"A1", "Seal A"}}));
  EXPECT_EQ(parse(std::string("A1\0\0Seal A\0", 11)), P{});  // an empty string ends the list
  EXPECT_EQ(parse(""), P{});
}

// The provider's seal list is the user's alone whatever the umask, and one that is no regular file
// (a FIFO without a writer) fails every call at once, where opening it would wait for a writer.
TEST_F(SealChooser, TheSealListIsAPrivateRegularFile) {
  // seals.json in the provider folder is the list that the provider serves.
  const std::filesystem::path list = provider.path() / "seals.json";
  // With the umask cleared, only the mode the provider chooses itself can make the file 0600.
  mode_t umask = ::umask(0);
  provider.AddSeal(kDevice, "C3", "Seal C", sealA);
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::filesystem::remove(list);
  // A FIFO in the list's place: opening it for reading waits until some writer opens it.
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  // Run on another thread so that a hang is detected instead of stalling the test.
  auto chosen = std::async(std::launch::async, [this] { return Choose(ClickOk); });
  if (chosen.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the provider waits on the FIFO";
    ::close(::open(list.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
  }
  // The call must be refused at once: no seal, no dialog, and only the list failure message.
  EXPECT_EQ(chosen.get(), std::nullopt);
  EXPECT_FALSE(shown);
  EXPECT_EQ(messages, std::vector<std::string>{"获取印章列表失败"});
}
