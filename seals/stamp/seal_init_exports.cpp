// SealInitServer and SealInitClient: the signer, the login to the key that holds it, and the seal.
#include "seals/chooser/select_seal_dlg.h"
#include "seals/stamp/seal_state.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/keyconfig/key_config.h"
#include "signing/sablin.h"
#include "signing/skf/key_login.h"
#include "signing/skf/key_search.h"

using namespace sablin;

namespace seals {

namespace {

// Logs in to the key that holds the SM2 signer's certificate (PIN cached or asked for) and closes
// it again: 0 with the key's device name and its type's seal provider, or the code.
[[nodiscard]] int32_t LogInToSignerKey(const CertInfoRecord& signer, std::string& deviceName,
                                       std::string& sealLibrary) {
  std::optional<keyconfig::DeviceType> type =
      keyconfig::FindByProvider(State().keyConfigPath, certs::FieldText(signer.cspName));
  if (!type) return err::kLoadLibrary;
  const std::string_view certificate = certs::FieldText(signer.certificate);
  skf::KeySearch search = skf::FindKey(*type, certificate, skf::SlotForUsage(signer.usage));
  if (!search.connection) return search.error;
  if (int32_t code = skf::LogIn(*search.connection, certificate)) return code;
  deviceName = search.connection->deviceName();
  sealLibrary = type->sealLibrary;
  return err::kSuccess;
}

}  // namespace
}  // namespace seals

// Nothing to set up on the server side.
int SealInitServer() {
  return RunExport([] { return err::kSuccess; });
}

void SealInitClient(std::string& out) {
  RunExport([&]() -> int32_t {
    LibraryState& state = State();
    SetCertChooseType(1);
    if (SetCertEx("SC", "", "", "", "", "", "", &state.sealSignerRecord) != 0) {
      const int32_t code = state.lastErrorCode;
      seals::ResetSealClient();
      return code;
    }
    const CertInfoRecord& signer = state.sealSignerRecord;
    if (!certs::HasCertificate(signer)) {
      seals::ResetSealClient();
      return err::kCertNotFound;
    }
    // An RSA signer stamps without a key login or a seal.
    if (signer.algorithm != 2) return err::kSuccess;

    std::string deviceName, sealLibrary;
    if (int32_t code = seals::LogInToSignerKey(signer, deviceName, sealLibrary)) {
      seals::ResetSealClient();
      return code;
    }
    std::optional<seals::ChosenSeal> chosen = seals::ChooseSeal(sealLibrary, deviceName);
    if (!chosen || chosen->seal.empty()) {
      seals::ResetSealClient();
      return err::kSealNotChosen;
    }
    state.selectedSeal = chosen->seal;
    out = chosen->picture + ";SM2;" + std::string(certs::FieldText(signer.subjectCN));
    return err::kSuccess;
  });
}
