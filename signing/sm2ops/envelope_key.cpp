/*
 * Opens an SM2 envelope's content key on the USB key. It looks up the recipient provider's key
 * type in the key configuration, checks the decrypt calling form, finds the plugged-in key that
 * holds the recipient's certificate and logs in. It then binds the configured decrypt function and
 * has the device decrypt the wrapped blob. Only the first bytes of the result, as many as the
 * content key holds, are kept, and the decrypted buffer is wiped on every path after the call.
 */
#include "signing/sm2ops/envelope_key.h"

#include <algorithm>

#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/keyconfig/key_config.h"
#include "signing/skf/key_login.h"
#include "signing/skf/key_search.h"

namespace sablin::sm2ops {

int32_t OpenEnvelopeKey(const RecipientCertificate& recipient, const WrappedKeyBlob& wrappedKeyBlob, ContentKey& key) {
  std::optional<keyconfig::DeviceType> type = keyconfig::FindByProvider(State().keyConfigPath, recipient.cspName);
  if (!type) return err::kLoadLibrary;
  keyconfig::DecryptForm form = keyconfig::ParseDecryptForm(type->parameterNumber);
  // The form is checked before the device search, so a bad form never loads the library.
  if (form.arguments != 4 && form.arguments != 5) return err::kLoadLibrary;

  skf::KeySearch search =
      skf::FindKey(*type, recipient.certificateBase64, skf::SlotForUsage(recipient.usage), {}, {type->decryptFunction});
  if (!search.connection) return search.error;
  // The login comes before the decrypt function is bound, so the decrypt call runs on a logged-in
  // container.
  if (int32_t code = skf::LogIn(*search.connection, recipient.certificateBase64); code != err::kSuccess) return code;
  std::optional<skf::ConfiguredDecrypt> decrypt =
      skf::ConfiguredDecrypt::Bind(search.connection->library(), type->decryptFunction, form.arguments, form.extra);
  if (!decrypt) return err::kLoadLibrary;
  std::vector<uint8_t> plain;
  skfapi::ULONG rc = decrypt->Decrypt(search.connection->container(), wrappedKeyBlob, plain);
  // Some libraries leave the length as it was given; fewer than 16 bytes is no content key.
  bool ok = rc == skfapi::SAR_OK && plain.size() >= key.bytes.size();
  // Output longer than the key is cut to the key's length, and the extra bytes are ignored.
  if (ok) std::copy_n(plain.begin(), key.bytes.size(), key.bytes.begin());
  // This runs whether the decrypt worked or not, so no decrypted bytes stay in memory.
  OPENSSL_cleanse(plain.data(), plain.size());
  return ok ? err::kSuccess : err::kOpenEnvelope;
}

}  // namespace sablin::sm2ops
