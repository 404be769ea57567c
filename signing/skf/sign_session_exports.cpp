// SM2SignInit, SM2SignFinal, VerifyPin and ClearPin: the connection to a USB key that the SM2
// signing exports sign on, and the user PIN.
#include "platform/ui/served_caller.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/keyconfig/key_config.h"
#include "signing/sablin.h"
#include "signing/skf/key_login.h"
#include "signing/skf/key_search.h"

using namespace sablin;

namespace {

// The device type of the record's provider: 0 or -10101026.
[[nodiscard]] int32_t DeviceTypeOf(const CertInfoRecord& record, std::optional<keyconfig::DeviceType>& type) {
  type = keyconfig::FindByProvider(State().keyConfigPath, certs::FieldText(record.cspName));
  return type ? err::kSuccess : err::kLoadLibrary;
}

[[nodiscard]] int32_t OpenSignSession(const char* filter, CertInfoRecord* record) {
  // One connection at a time: a connection still open is closed first.
  State().skfSession.connection.reset();
  if (!record) return err::kParameter;
  if (!Arg(filter).empty()) {
    *record = CertInfoRecord{};
    (void)SetCertEx("SC", filter, "", "", "", "", "SM2", record);  // a failed choice leaves it zeroed
  }
  std::string_view certificate = certs::FieldText(record->certificate);
  if (certificate.empty()) return err::kCertNotFound;
  // An encryption certificate's key does not sign; its signature would not verify.
  if (record->usage == 1) return err::kCertNotForSigning;
  std::optional<keyconfig::DeviceType> type;
  if (int32_t code = DeviceTypeOf(*record, type); code != err::kSuccess) return code;
  // The signing exports need to export the public key and sign: bound before the first call.
  skf::KeySearch search =
      skf::FindKey(*type, certificate, skf::Slot::Sign, {skf::Function::ExportPublicKey, skf::Function::ECCSignData});
  if (!search.connection) return search.error;
  if (int32_t error = skf::LogIn(*search.connection, certificate)) return error;  // the connection closes as it goes
  State().skfSession.connection.reset(search.connection.release());
  return err::kSuccess;
}

[[nodiscard]] int32_t CheckPin(const char* pin, CertInfoRecord* record) {
  if (!record) return err::kParameter;
  std::string_view certificate = certs::FieldText(record->certificate);
  if (certificate.empty()) return err::kCertNotFound;
  // Each wrong PIN costs the key a retry: a key known to have none left is not asked again.
  if (skf::IsKnownLocked(certificate)) return err::kVerifyPin;
  std::optional<keyconfig::DeviceType> type;
  if (int32_t code = DeviceTypeOf(*record, type); code != err::kSuccess) return code;
  // A caller served by the service (a page, a local program) guesses on the user's key: it never
  // spends the last retry, which would lock the key until its administrator PIN unlocks it.
  const bool spareLastRetry = platform::ServedCaller() != nullptr;
  skf::KeySearch search =
      spareLastRetry ? skf::FindKey(*type, certificate, skf::SlotForUsage(record->usage), {skf::Function::GetPINInfo})
                     : skf::FindKey(*type, certificate, skf::SlotForUsage(record->usage));
  if (!search.connection) return search.error;
  if (spareLastRetry) {
    skf::ULONG left = 0;
    const skf::KeyConnection& key = *search.connection;
    if (key.library().UserPinRetriesLeft(key.application(), &left) != skfapi::SAR_OK || left <= 1)
      return err::kVerifyPin;
  }
  return skf::PresentPin(*search.connection, certificate, platform::SecretString(Arg(pin)));
}

}  // namespace

int SM2SignInit(const char* filter, CertInfoRecord* record) {
  return RunExport([&] { return OpenSignSession(filter, record); });
}

int SM2SignFinal() {
  return RunExport([] {
    State().skfSession.connection.reset();
    return err::kSuccess;
  });
}

int VerifyPin(const char* pin, CertInfoRecord* record) {
  return RunExport([&] { return CheckPin(pin, record); });
}

int ClearPin() {
  return RunExport([] {
    skf::ClearPinCache();
    return err::kSuccess;
  });
}
