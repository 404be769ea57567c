// Exports called from several threads at once, as a host with a GUI thread and a service thread
// (or any outside caller) may: each call sees the library whole, and a dialog that waits inside
// one export keeps the others waiting until it closes. Run under the sanitizers like every test;
// scripts/tsan runs this binary under ThreadSanitizer.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QPushButton>
#include <QTest>

#include "platform/ui/ui_bridge.h"
#include "signing/certs/cert_record.h"
#include "signing/certs/select_cert_dlg.h"
#include "signing/frame/state.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sm2test;

namespace {

constexpr auto kDeadline = std::chrono::minutes(3);

// Threads that the test joins once each has finished, or leaves behind with a failure when one
// is still running at the deadline (a deadlock), so that the test reports instead of hanging.
class Workers {
 public:
  void Start(std::function<void()> work) {
    threads_.emplace_back([this, work = std::move(work)] {
      work();
      ++finished_;
    });
  }
  void JoinAll() {
    bool done = testsupport::WaitUntil([this] { return finished_ == static_cast<int>(threads_.size()); }, kDeadline);
    for (std::thread& thread : threads_) {
      if (done) thread.join();
      else thread.detach();
    }
    threads_.clear();
    EXPECT_TRUE(done) << "a thread is still inside an export: a deadlock";
  }
  ~Workers() {
    if (!threads_.empty()) JoinAll();
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<int> finished_{0};
};

class ExportThreads : public Sm2Ops {
 protected:
  void TearDown() override {
    platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, nullptr);
    Sm2Ops::TearDown();
  }
};

}  // namespace

TEST_F(ExportThreads, CallsFromManyThreadsAtOnceEachSeeTheLibraryWhole) {
  // Only A's key signs and decrypts, so one PIN serves every dialog; ClearPin makes them come back.
  const CertInfoRecord signer = Record("A-sign");
  const std::string recipient = keys.Base64("A-encrypt");
  const std::string signerCert = keys.Base64("A-sign");
  std::string subject;
  {
    CertInfoRecord a = signer;
    GetCertInfo(0, "", &a, subject);
    ASSERT_FALSE(subject.empty());
  }
  platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, [](QDialog& dialog) {
    QTest::mouseClick(static_cast<sablin::certs::CSelectCertDlg&>(dialog).OkButton(), Qt::LeftButton);
  });

  constexpr int kThreads = 6, kRounds = 3;
  Workers workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.Start([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string content = "thread " + std::to_string(t) + " round " + std::to_string(round);
        SCOPED_TRACE(content);
        switch ((t + round) % 3) {
          case 0: {  // settings and utilities, with the state they change
            EXPECT_EQ(SetAlgorithm(content.c_str(), "DES3CBC"), 0);
            EXPECT_EQ(SetCertChooseType(round % 2), 0);
            SetAttachedSignSourceFilePath(content.c_str());
            std::string random, message, source;
            GenRandom(16 + t, random);
            EXPECT_EQ(random.size(), 2u * (16 + t));
            GenRandomEx(24, random);
            EXPECT_EQ(random.size(), 32u);
            GetErrorMessage(message);
            GetAttachedSignSource(source);
            (void)GetErrorCode();  // another thread's code may stand: the call alone counts here
            EXPECT_EQ(ClearPin(), 0);
            break;
          }
          case 1: {  // an envelope made and opened on the key (the PIN dialog when not cached)
            std::string envelope, opened;
            SM2EncryptEnvelop(content.c_str(), recipient.c_str(), envelope);
            ASSERT_FALSE(envelope.empty());
            SM2DecryptEnvelop(envelope.c_str(), opened);
            EXPECT_EQ(opened, content);
            CertInfoRecord chosen{};
            EXPECT_EQ(SetCertEx("", "", "", "", "", "", "SM2", &chosen), 0);  // a dialog when the choice asks
            EXPECT_TRUE(sablin::certs::HasCertificate(chosen));
            break;
          }
          default: {  // signed on the key and verified, the signing connection opened and closed inside
            CertInfoRecord record = signer;
            std::string envelope, opened, text;
            SM2CreateSignedEnvelop("", content.c_str(), recipient.c_str(), &record, envelope);
            ASSERT_FALSE(envelope.empty());
            SM2VerifySignedEnvelop(envelope.c_str(), opened);
            EXPECT_EQ(opened, content);
            GetCertInfo(0, "", &record, text);
            EXPECT_EQ(text, subject);
            EXPECT_NE(SM2VerifySign("", content.c_str(), signerCert.c_str()), 0);
            break;
          }
        }
      }
    });
  }
  workers.JoinAll();
  EXPECT_GE(dialogs, 1);
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(ExportThreads, ADialogInsideAnExportKeepsOtherCallersWaiting) {
  ASSERT_EQ(SetCertChooseType(0), 0);
  std::atomic<bool> laterCallDone = false;
  std::atomic<int> waitersWhileOpen = -1;
  std::atomic<bool> doneWhileOpen = true;
  std::optional<std::thread> later;
  Workers workers;
  platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, [&](QDialog& dialog) {
    // While the dialog is open, another thread calls an export: it waits for the lock.
    later.emplace([&] {
      EXPECT_EQ(SetAlgorithm("MD5RSA", "DESCBC"), 0);
      laterCallDone = true;
    });
    testsupport::WaitUntil([] { return sablin::LibraryLockWaitersForTest() == 1; });
    waitersWhileOpen = sablin::LibraryLockWaitersForTest();
    doneWhileOpen = laterCallDone.load();
    QTest::mouseClick(static_cast<sablin::certs::CSelectCertDlg&>(dialog).OkButton(), Qt::LeftButton);
  });
  CertInfoRecord chosen{};
  int result = -99;
  workers.Start([&] { result = SetCertEx("", "", "", "", "", "", "SM2", &chosen); });
  workers.JoinAll();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(sablin::certs::HasCertificate(chosen));
  EXPECT_EQ(waitersWhileOpen, 1);
  EXPECT_FALSE(doneWhileOpen);
  ASSERT_TRUE(later);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return laterCallDone.load(); }, kDeadline));
  later->join();
  EXPECT_EQ(sablin::State().signAlgorithm, "MD5RSA");
}

TEST_F(ExportThreads, AnExportCallsAnotherOnTheSameThread) {
  // SM2SignInit with a filter chooses the certificate through SetCertEx: the lock is taken twice.
  std::string subject;
  CertInfoRecord a = Record("A-sign");
  GetCertInfo(0, "", &a, subject);
  CertInfoRecord record{};
  Workers workers;
  int result = -99;
  workers.Start([&] {
    result = SM2SignInit(subject.c_str(), &record);
    SM2SignFinal();
  });
  workers.JoinAll();
  EXPECT_EQ(result, 0) << GetErrorCode();
  EXPECT_EQ(sablin::certs::FieldText(record.certificate), keys.Base64("A-sign"));
}
