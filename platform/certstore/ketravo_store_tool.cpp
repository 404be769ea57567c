// ketravo-store: the user's certificate stores from the command line.
//   ketravo-store add STORE CERT [--key KEY] [--provider NAME] [--container NAME]
//                               [--provider-type N] [--key-spec N]
//   ketravo-store list STORE
//   ketravo-store delete STORE THUMBPRINT
// CERT and KEY are PEM or DER files; names are UTF-8. The stores are those of $KETRAVO_HOME.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "platform/certstore/cert_store.h"
#include "platform/text.h"

namespace {

// Returns 2, which every caller passes straight out as the exit status, so misuse differs from a
// failed operation (1).
int Usage() {
  std::fprintf(stderr,
               "usage: ketravo-store add STORE CERT [--key KEY] [--provider NAME] [--container NAME]\n"
               "                                    [--provider-type N] [--key-spec N]\n"
               "       ketravo-store list STORE\n"
               "       ketravo-store delete STORE THUMBPRINT\n");
  return 2;
}

// Tries PEM first, then DER. Add takes an empty result as "not a certificate".
std::vector<uint8_t> ReadCertificate(const char* path) {
  platform::BioPtr bio(BIO_new_file(path, "rb"));
  if (!bio) return {};
  platform::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    // The failed PEM read has consumed input, so the BIO is rewound; otherwise the DER parse would
    // start mid-file.
    BIO_reset(bio.get());
    cert.reset(d2i_X509_bio(bio.get(), nullptr));
  }
  return platform::EncodeDer<X509>(cert.get(), i2d_X509);
}

// Same PEM-then-DER order as ReadCertificate. Null when the file does not open or neither form
// parses.
platform::EvpPkeyPtr ReadKey(const char* path) {
  platform::BioPtr bio(BIO_new_file(path, "rb"));
  if (!bio) return nullptr;
  platform::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    BIO_reset(bio.get());
    key.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
  }
  return key;
}

const char* ErrorText(platform::StoreError error) {
  switch (error) {
    case platform::StoreError::None: return "done";
    case platform::StoreError::NotACertificate: return "not a certificate";
    case platform::StoreError::BadProperty: return "a name holds a control character";
    case platform::StoreError::KeyMismatch: return "the key does not belong to the certificate";
    case platform::StoreError::Write: return "the store cannot be written";
    case platform::StoreError::NotFound: return "no such certificate";
    case platform::StoreError::NotRemoved: return "a file of the certificate cannot be removed; the certificate stays";
  }
  return "failed";
}

int Add(platform::CertStore& store, int argc, char** argv) {
  // argv[1] is "add", argv[2] the store and argv[3] the certificate, so options begin at argv[4].
  if (argc < 4) return Usage();
  auto der = ReadCertificate(argv[3]);
  if (der.empty()) {
    std::fprintf(stderr, "ketravo-store: %s is not a certificate\n", argv[3]);
    return 1;
  }
  platform::EvpPkeyPtr key;
  platform::KeyProvider provider;
  bool hasProvider = false;
  // Options come in name/value pairs: "--key k.pem --provider P" is read at i = 4 and i = 6. An
  // option with no value, or an unknown name, ends with usage. A repeated option keeps its last
  // value.
  for (int i = 4; i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[i + 1];
    if (option == "--key") {
      key = ReadKey(value);
      if (!key) {
        std::fprintf(stderr, "ketravo-store: %s is not a private key\n", value);
        return 1;
      }
    } else if (option == "--provider") {
      // Names come in UTF-8 and are stored in CP936. List converts them back for output.
      provider.providerName = platform::Utf8ToGbk(value);
      hasProvider = true;
    } else if (option == "--container") {
      provider.containerName = platform::Utf8ToGbk(value);
    } else if (option == "--provider-type") {
      // strtoul reads decimal and stops at the first character that is not a digit.
      provider.providerType = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (option == "--key-spec") {
      provider.keySpec = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else {
      return Usage();
    }
  }
  // The provider is passed only when --provider was given, so --container, --provider-type or
  // --key-spec alone have no effect. The key stays null without --key.
  auto error = store.Add(der, hasProvider ? std::optional(provider) : std::nullopt, key.get());
  if (error != platform::StoreError::None) {
    std::fprintf(stderr, "ketravo-store: %s\n", ErrorText(error));
    return 1;
  }
  // The certificate is looked up again to print its thumbprint, the value that delete takes.
  std::printf("%s\n", store.FindByDer(der)->thumbprint.c_str());
  return 0;
}

// Prints one tab-separated line per entry: thumbprint, provider name or "-", "key" or "-", and the
// one-line subject.
void List(const platform::CertStore& store) {
  for (const auto& entry : store.Entries()) {
    // X509_NAME_oneline with a null buffer allocates the text. An empty subject column is printed
    // when it returns null.
    platform::OpensslMemory<char> subject(X509_NAME_oneline(X509_get_subject_name(entry.cert.get()), nullptr, 0));
    std::string provider = entry.keyProvider ? platform::GbkToUtf8(entry.keyProvider->providerName) : "-";
    std::printf("%s\t%s\t%s\t%s\n", entry.thumbprint.c_str(), provider.c_str(), entry.hasPrivateKeyFile ? "key" : "-",
                subject ? subject.get() : "");
  }
}

}  // namespace

// The store is opened before the command is checked, so a store that cannot be opened fails every
// command with exit 1.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  auto store = platform::CertStore::Open(argv[2]);
  if (!store) {
    std::fprintf(stderr, "ketravo-store: cannot open the store %s\n", argv[2]);
    return 1;
  }
  if (command == "add") return Add(*store, argc, argv);
  // list takes exactly the store, and delete exactly the store and a thumbprint. Any other shape
  // falls through to usage.
  if (command == "list" && argc == 3) {
    List(*store);
    return 0;
  }
  if (command == "delete" && argc == 4) {
    auto error = store->Delete(argv[3]);
    if (error != platform::StoreError::None) {
      std::fprintf(stderr, "ketravo-store: %s\n", ErrorText(error));
      return 1;
    }
    return 0;
  }
  return Usage();
}
