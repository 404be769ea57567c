// SM2SignInit, SM2SignFinal, VerifyPin and ClearPin: the connection to a USB key that the SM2
// signing exports sign on, and the user PIN.
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/keyconfig/key_config.h"
#include "signing/sablin.h"
#include "signing/skf/key_login.h"
#include "signing/skf/key_search.h"

using namespace sablin;

namespace {

// The device type of the record's provider, or nothing with -10101026 set.
std::optional<keyconfig::DeviceType> DeviceTypeOf(const CertInfoRecord& record) {
  auto type = keyconfig::FindByProvider(State().keyConfigPath, certs::FieldText(record.cspName));
  if (!type) SetLastError(err::kLoadLibrary);
  return type;
}

}  // namespace

int SM2SignInit(const char* filter, CertInfoRecord* record) {
  // One connection at a time: a connection still open is closed first.
  State().skfSession.connection.reset();
  if (!record) {
    SetLastError(err::kParameter);
    return -1;
  }
  if (!Arg(filter).empty()) {
    *record = CertInfoRecord{};
    SetCertEx("SC", filter, "", "", "", "", "SM2", record);  // a failed choice leaves it zeroed
  }
  std::string_view certificate = certs::FieldText(record->certificate);
  if (certificate.empty()) {
    SetLastError(err::kCertNotFound);
    return -1;
  }
  // An encryption certificate's key does not sign; its signature would not verify.
  if (record->usage == 1) {
    SetLastError(err::kCertNotForSigning);
    return -1;
  }
  auto type = DeviceTypeOf(*record);
  if (!type) return -1;
  // The signing exports need to export the public key and sign: bound before the first call.
  skf::KeySearch search = skf::FindKey(*type, certificate, skf::Slot::Sign,
                                       {skf::Function::ExportPublicKey, skf::Function::ECCSignData});
  if (!search.connection) {
    SetLastError(search.error);
    return -1;
  }
  if (int32_t error = skf::LogIn(*search.connection, certificate)) {
    SetLastError(error);
    return -1;  // the connection closes as it goes
  }
  State().skfSession.connection = std::move(search.connection);
  return 0;
}

int SM2SignFinal() {
  State().skfSession.connection.reset();
  return 0;
}

int VerifyPin(const char* pin, CertInfoRecord* record) {
  if (!record) {
    SetLastError(err::kParameter);
    return -1;
  }
  std::string_view certificate = certs::FieldText(record->certificate);
  if (certificate.empty()) {
    SetLastError(err::kCertNotFound);
    return -1;
  }
  // Each wrong PIN costs the key a retry: a key known to have none left is not asked again.
  if (skf::IsKnownLocked(certificate)) {
    SetLastError(err::kVerifyPin);
    return -1;
  }
  auto type = DeviceTypeOf(*record);
  if (!type) return -1;
  skf::KeySearch search = skf::FindKey(*type, certificate, skf::SlotForUsage(record->usage));
  if (!search.connection) {
    SetLastError(search.error);
    return -1;
  }
  int32_t error = skf::PresentPin(*search.connection, certificate, platform::SecretString(Arg(pin)));
  search.connection.reset();
  if (error) {
    SetLastError(error);
    return -1;
  }
  return 0;
}

int ClearPin() {
  skf::ClearPinCache();
  return 0;
}
