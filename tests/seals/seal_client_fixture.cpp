/*
 * Provides the shared setup for the seal client tests. Two seals, one for fixture key A and one
 * for key B, are made once per program from those keys' signing certificates. Each SetUp serves
 * both seals from a cleared provider folder, starts a new call log and points `sealdll` at the
 * provider library. It also installs a chooser that picks certificates by common name, and
 * scripted answers for the seal selection dialog and for message boxes. Fresh rebuilds the keys in
 * a new folder and reruns SetUp; TearDown removes every hook before the base teardown.
 */
#include "tests/seals/seal_client_fixture.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <regex>

#include "platform/ui/message_box.h"
#include "platform/ui/ui_bridge.h"
#include "seals/chooser/select_seal_dlg.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"

namespace sealtest {
namespace {

namespace fs = std::filesystem;

// The fixture keys' certificates, as the build made them.
fs::path FixtureCert(const std::string& name) {
  return fs::path(KETRAVO_BINARY_DIR "/tests/softkeys/keys/certs") / (name + ".der");
}

testsupport::TempDir& MadeSeals() {
  // The static folder outlives every test, so both seals are made in the same place and the folder
  // is removed only when the program ends.
  static testsupport::TempDir dir;
  return dir;
}

}  // namespace

const std::string& SealOfA() {
  // The static makes the openssl and tool runs happen only on the first call.
  static const std::string der = MakeSealIn(MadeSeals().path(), "SoftKey-A", "A1", "甲章", FixtureCert("A-sign"));
  return der;
}

const std::string& SealOfB() {
  static const std::string der = MakeSealIn(MadeSeals().path(), "SoftKey-B", "B1", "乙章", FixtureCert("B-sign"));
  return der;
}

std::optional<CertInfoRecord> ChooserByName::Choose(const sablin::certs::ChooseRequest& request) {
  // Every call is counted, even one that finds no match. The first candidate whose CN text equals
  // `name` is returned, and none when nothing matches.
  ++calls;
  for (const CertInfoRecord& candidate : request.candidates) {
    if (sablin::certs::FieldText(candidate.subjectCN) == name) return candidate;
  }
  return std::nullopt;
}

void SealClient::SetUp() {
  Sm2Ops::SetUp();
  sealA = SealOfA();
  sealB = SealOfB();
  provider.Clear();
  provider.AddSeal("SoftKey-A", "A1", "甲章", sealA);
  provider.AddSeal("SoftKey-B", "B1", "乙章", sealB);
  provider.StartLog();
  SetConfig("sealdll", SealProviderLibrary());
  sablin::certs::SetCertChooserForTest(&chooser);
  platform::ui::SetScriptedAnswerer(seals::kSelectSealKind, [this](QDialog& d) {
    ++sealDialogs;
    // The dialog's seals are the children of the first top-level item in `sealTree`. The one whose
    // text equals `sealName` is selected and OK is clicked; when none matches, the dialog is
    // rejected.
    QTreeWidgetItem* root = d.findChild<QTreeWidget*>(QStringLiteral("sealTree"))->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
      if (root->child(i)->text(0).toStdString() != sealName) continue;
      root->treeWidget()->setCurrentItem(root->child(i));
      d.findChild<QPushButton*>(QStringLiteral("ok"))->click();
      return;
    }
    d.reject();
  });
  platform::ui::SetScriptedAnswerer(platform::ui::kMessageKind, [this](QDialog& d) {
    // The message text is recorded and the box is accepted, so no test waits on a message.
    messages.push_back(static_cast<QMessageBox&>(d).text().toStdString());
    d.accept();
  });
}

void SealClient::Fresh() {
  // Assigning the new folder destroys the previous one, and the keys are then copied into the new
  // folder.
  caseDir = std::make_unique<testsupport::TempDir>();
  keys = testsupport::CopySoftKeys(caseDir->path());
  dialogs = 0;
  sealDialogs = 0;
  messages.clear();
  // SetUp runs again after the counters are cleared, so the provider and the hooks are set up
  // against the fresh keys.
  SetUp();
}

void SealClient::TearDown() {
  platform::ui::SetScriptedAnswerer(seals::kSelectSealKind, nullptr);
  platform::ui::SetScriptedAnswerer(platform::ui::kMessageKind, nullptr);
  sablin::certs::SetCertChooserForTest(nullptr);
  Sm2Ops::TearDown();
}

void SetKeyConfig(const testsupport::SoftKeys& keys, const std::string& child, const std::string& value) {
  // Both configuration copies are rewritten, so the setting is seen whichever system folder is
  // read.
  for (const char* bits : {"System32", "SysWOW64"}) {
    const fs::path file = keys.windir() / bits / "QUVOKeyConfig.xml";
    const std::string xml = testsupport::ReadFile(file);
    const std::regex element("<" + child + ">[^<]*</" + child + ">");
    testsupport::WriteFile(file, std::regex_replace(xml, element, "<" + child + ">" + value + "</" + child + ">"));
  }
}

void SealClient::Use(const std::string& signer, const std::string& seal) {
  chooser.name = signer;
  sealName = seal;
  // Key A's PIN is used for "Soft User A" and key B's PIN for any other signer.
  typed = signer == "Soft User A" ? sm2test::kPinA : sm2test::kPinB;
}

std::string SealClient::Stamp(const std::string& hash) {
  std::string out;
  SealSignSeal(sm2test::ToBase64(hash).c_str(), nullptr, out);
  // The check does not stop the test, so an empty `out` is still returned to the caller.
  EXPECT_FALSE(out.empty()) << GetErrorCode();
  return out;
}

}  // namespace sealtest
