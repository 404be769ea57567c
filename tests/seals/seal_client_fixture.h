#pragma once
// The seal exports on the software keys: the key type's seal provider is ours, serving a seal for
// each key's signing certificate (A1 "甲章" on SoftKey-A, B1 "乙章" on SoftKey-B); the user
// chooses certificates by common name, types PINs and chooses seals through scripted answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signing/certs/cert_chooser.h"
#include "tests/seals/provider_fixture.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

namespace sealtest {

// Chooses the candidate with this common name; cancels when there is none.
class ChooserByName : public sablin::certs::CertChooser {
 public:
  std::optional<CertInfoRecord> Choose(const sablin::certs::ChooseRequest& request) override;
  std::string name;
  int calls = 0;
};

// Sets a child of the key type's "DEV" in the keys' key configuration.
void SetKeyConfig(const testsupport::SoftKeys& keys, const std::string& child, const std::string& value);

class SealClient : public sm2test::Sm2Ops {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh copy of the keys, the library's state as loaded and the provider's seals as at the
  // start: for each case of a table.
  void Fresh();

  void SetConfig(const std::string& child, const std::string& value) { SetKeyConfig(keys, child, value); }
  // Chooses the signer (by common name) and the seal of its key (by name; empty: cancels).
  void Use(const std::string& signer, const std::string& seal);

  // The seal signature of `hash` (bytes) by the signer and seal that SealInitClient chose.
  std::string Stamp(const std::string& hash);

  ProviderFolder provider;
  std::unique_ptr<testsupport::TempDir> caseDir;  // the keys of a case
  ChooserByName chooser;
  std::string sealA, sealB;  // the seals' DER
  std::string sealName;      // the one the user chooses
  int sealDialogs = 0;
  std::vector<std::string> messages;  // message boxes shown (UTF-8)
};

// The made seals (DER), once per program: A1 for A's signing certificate, B1 for B's.
const std::string& SealOfA();
const std::string& SealOfB();

}  // namespace sealtest
