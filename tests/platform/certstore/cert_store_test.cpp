/*
 * Tests the certificate store against fixture stores that SetUp places in a fresh temporary home,
 * checking order, providers and private keys against the stores.tsv table and openssl's own
 * fingerprints. Further tests cover store names, folder and key file modes, forced open failures,
 * adding, updating, deleting, the four lookups and two concurrent writers, and how DataDirectory
 * is chosen from the environment. TearDown undoes the forced failure and KETRAVO_HOME, because
 * both outlast a single test.
 */
#include "platform/certstore/cert_store.h"

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "platform/system.h"
#include "platform/text.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using platform::CertStore;
using platform::StoreError;
using testsupport::FixtureDer;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// One line of stores.tsv: a fixture's name, its store and its key kind; software means a key file
// and a provider naming Microsoft, none means no provider, any other kind a provider without a key
// file.
struct FixtureRow {
  std::string name, store, kind;
};

// Reads three tab-separated fields per line, the last up to the newline; reading stops at the
// first line missing a field.
std::vector<FixtureRow> FixtureRows() {
  std::istringstream table(testsupport::ReadFile(testsupport::CertFixtureFiles() / "stores.tsv"));
  std::vector<FixtureRow> rows;
  FixtureRow row;
  while (std::getline(table, row.name, '\t') && std::getline(table, row.store, '\t') && std::getline(table, row.kind)) {
    rows.push_back(row);
  }
  return rows;
}

// Keeps only the hex digits after "=", so "SHA1 Fingerprint=AA:BB" gives "AABB", the form
// thumbprints are compared in.
std::string OpensslSha1(const std::string& name) {
  auto pem = testsupport::CertFixtureFiles() / (name + ".pem");
  auto result = RunCommand("openssl x509 -noout -fingerprint -sha1 -in " + ShellQuote(pem.string()));
  std::string text = result.output;  // "SHA1 Fingerprint=AA:BB:..."
  std::string hex;
  for (char c : text.substr(text.find('=') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return hex;
}

// Returns null when the .key file is missing or holds no PEM key.
platform::EvpPkeyPtr FixtureKey(const std::string& name) {
  auto path = testsupport::CertFixtureFiles() / (name + ".key");
  FILE* file = std::fopen(path.c_str(), "r");
  EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) std::fclose(file);
  return platform::EvpPkeyPtr(key);
}

class CertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::UseFixtureStores(home_); }
  void TearDown() override {
    platform::SetStoreOpenFailureForTest("MY", false);
    ::unsetenv("KETRAVO_HOME");
  }
  CertStore Open(const char* name) {
    auto store = CertStore::Open(name);
    EXPECT_TRUE(store) << name;
    return std::move(*store);
  }
  // Store folders are named in upper case, as Open("Root") creating ROOT shows.
  fs::path Folder(const char* name) { return home_.path() / "certstore" / name; }

  testsupport::TempDir home_;
};

}  // namespace

// The map sorts stores by name, and each store's entries must match its rows one by one in table
// order.
TEST_F(CertStoreTest, ListsTheFixtureInOrderWithProviders) {
  std::map<std::string, std::vector<FixtureRow>> byStore;
  for (const auto& row : FixtureRows()) byStore[row.store].push_back(row);
  ASSERT_EQ(byStore.size(), 2u);
  for (const auto& [name, rows] : byStore) {
    CertStore store = Open(name.c_str());
    ASSERT_EQ(store.Entries().size(), rows.size()) << name;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& entry = store.Entries()[i];
      SCOPED_TRACE(rows[i].name);
      EXPECT_EQ(entry.der, FixtureDer(rows[i].name));
      EXPECT_EQ(entry.thumbprint, OpensslSha1(rows[i].name));
      EXPECT_EQ(entry.hasPrivateKeyFile, rows[i].kind == "software");
      if (rows[i].kind == "none") {
        EXPECT_FALSE(entry.keyProvider);
      } else {
        ASSERT_TRUE(entry.keyProvider);
        EXPECT_EQ(entry.keyProvider->providerName.find("Microsoft") != std::string::npos, rows[i].kind == "software");
      }
      // A private key comes back only for software rows and must equal the fixture's key;
      // EVP_PKEY_eq returns 1 for equal keys.
      auto key = store.PrivateKey(entry);
      EXPECT_EQ(key != nullptr, rows[i].kind == "software");
      if (key) {
        EXPECT_EQ(EVP_PKEY_eq(key.get(), FixtureKey(rows[i].name).get()), 1);
      }
    }
  }
}

// Open upper-cases the name and refuses empty names, path pieces, a trailing space and non-ASCII
// bytes; 64 characters pass, 65 do not.
TEST_F(CertStoreTest, NamesAreCaseInsensitiveAndChecked) {
  CertStore lower = Open("my");
  EXPECT_EQ(lower.name(), "MY");
  EXPECT_EQ(lower.Entries().size(), Open("MY").Entries().size());
  for (const char* bad : {"", "../MY", "a/b", ".", "MY ", "\xD6\xD0"}) {
    EXPECT_FALSE(CertStore::Open(bad)) << bad;
  }
  EXPECT_FALSE(CertStore::Open(std::string(65, 'A')));
  EXPECT_TRUE(CertStore::Open(std::string(64, 'A')));
}

// Opening a store that has no folder yet creates an empty one with mode 0700.
TEST_F(CertStoreTest, NewStoresAreMadeForTheUserAlone) {
  CertStore store = Open("Root");
  EXPECT_TRUE(store.Entries().empty());
  struct stat st;
  ASSERT_EQ(::stat(Folder("ROOT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The forced failure matches names without regard to case and hits only the named store.
TEST_F(CertStoreTest, OpenFailsWhenForcedOrWithoutAFolder) {
  platform::SetStoreOpenFailureForTest("my", true);
  EXPECT_FALSE(CertStore::Open("MY"));
  EXPECT_TRUE(CertStore::Open("ADDRESSBOOK"));
  platform::SetStoreOpenFailureForTest("MY", false);
  EXPECT_TRUE(CertStore::Open("MY"));

  // With KETRAVO_HOME pointing at a plain file there is no folder for stores, so Open fails.
  testsupport::WriteFile(home_ / "file", "x");
  ::setenv("KETRAVO_HOME", (home_ / "file").c_str(), 1);
  EXPECT_FALSE(CertStore::Open("MY"));
}

// Only names ending in .cer are tried: junk, empty, trailing bytes and a folder named .cer count
// as unreadable, readme.txt not at all.
TEST_F(CertStoreTest, FilesThatAreNotCertificatesAreLeftOut) {
  size_t before = Open("MY").Entries().size();
  testsupport::WriteFile(Folder("MY") / "junk.cer", "not a certificate");
  testsupport::WriteFile(Folder("MY") / "empty.cer", "");
  auto der = FixtureDer("rsa-ca");
  der.push_back(0);  // trailing bytes after the certificate
  testsupport::WriteFile(Folder("MY") / "trailing.cer", std::string(der.begin(), der.end()));
  testsupport::WriteFile(Folder("MY") / "readme.txt", "hello");
  fs::create_directory(Folder("MY") / "folder.cer");
  EXPECT_EQ(Open("MY").Entries().size(), before);
  EXPECT_EQ(Open("MY").Unreadable(), 4u);  // the four "*.cer" that hold no certificate
  EXPECT_EQ(Open("ADDRESSBOOK").Unreadable(), 0u);
}

// Add appends a new certificate at the end, with no provider when none is given.
TEST_F(CertStoreTest, AddsAtTheEndAndUpdatesInPlace) {
  CertStore store = Open("MY");
  size_t count = store.Entries().size();
  auto ca = FixtureDer("rsa-ca");
  ASSERT_EQ(store.Add(ca), StoreError::None);
  ASSERT_EQ(store.Entries().size(), count + 1);
  EXPECT_EQ(store.Entries().back().der, ca);
  EXPECT_FALSE(store.Entries().back().keyProvider);

  // Adding the first certificate again changes its provider, not its place.
  std::vector<uint8_t> first = store.Entries().front().der;
  platform::KeyProvider provider{platform::Gbk("文鼎创CSP"), "c1", 0, platform::kKeySpecSignature};
  ASSERT_EQ(store.Add(first, provider), StoreError::None);
  ASSERT_EQ(store.Entries().size(), count + 1);
  EXPECT_EQ(store.Entries().front().der, first);
  EXPECT_EQ(store.Entries().front().keyProvider, provider);
  EXPECT_TRUE(store.Entries().front().hasPrivateKeyFile);  // the key stays

  // Another object on the same store sees the same, in the same order.
  CertStore again = Open("my");
  ASSERT_EQ(again.Entries().size(), store.Entries().size());
  for (size_t i = 0; i < again.Entries().size(); ++i) {
    EXPECT_EQ(again.Entries()[i].thumbprint, store.Entries()[i].thumbprint);
  }
}

// An entry without a key file yields no private key until Add is given the key, which is written
// as <thumbprint>.key with mode 0600 and reads back equal.
TEST_F(CertStoreTest, KeepsSoftwareKeysForTheUserAlone) {
  CertStore store = Open("ADDRESSBOOK");
  auto der = FixtureDer("rsa-bmp");
  const auto* entry = store.FindByDer(der);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(store.PrivateKey(*entry));
  auto key = FixtureKey("rsa-bmp");
  platform::KeyProvider software{platform::kSoftwareKeyProvider, "box", platform::kProviderTypeRsaFull,
                                 platform::kKeySpecExchange};
  ASSERT_EQ(store.Add(der, software, key.get()), StoreError::None);
  entry = store.FindByDer(der);
  ASSERT_TRUE(entry && entry->hasPrivateKeyFile);
  struct stat st;
  ASSERT_EQ(::stat((Folder("ADDRESSBOOK") / (entry->thumbprint + ".key")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = store.PrivateKey(*entry);
  ASSERT_TRUE(read);
  EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
  // The key file is PKCS#8 as openssl reads it.
  auto check = RunCommand("openssl pkey -inform DER -noout -in " +
                          ShellQuote((Folder("ADDRESSBOOK") / (entry->thumbprint + ".key")).string()) + " && echo ok");
  // ok is printed only when openssl exited 0 after reading the file as a DER key.
  EXPECT_EQ(check.output, "ok\n");
}

// Each refused Add leaves the count unchanged: bytes that are no certificate, an empty buffer, a
// provider name holding a newline, a key not matching the certificate; an unknown thumbprint gives
// NotFound.
TEST_F(CertStoreTest, RefusesWhatItCannotKeep) {
  CertStore store = Open("MY");
  size_t count = store.Entries().size();
  std::vector<uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(store.Add(junk), StoreError::NotACertificate);
  EXPECT_EQ(store.Add({}), StoreError::NotACertificate);
  platform::KeyProvider newline{"a\nsequence=0", "c", 0, 1};
  EXPECT_EQ(store.Add(FixtureDer("rsa-ca"), newline), StoreError::BadProperty);
  auto otherKey = FixtureKey("rsa-enc");
  EXPECT_EQ(store.Add(FixtureDer("rsa-ca"), std::nullopt, otherKey.get()), StoreError::KeyMismatch);
  EXPECT_EQ(store.Entries().size(), count);
  EXPECT_EQ(store.Delete("0000000000000000000000000000000000000000"), StoreError::NotFound);
}

// Deleting removes the entry's .cer, .properties and .key files.
TEST_F(CertStoreTest, DeletesWithPropertiesAndKey) {
  CertStore store = Open("MY");
  std::string thumbprint = store.Entries().front().thumbprint;
  std::vector<uint8_t> der = store.Entries().front().der;
  ASSERT_EQ(store.Delete(thumbprint), StoreError::None);
  EXPECT_FALSE(store.FindByThumbprint(thumbprint));
  for (const char* ext : {".cer", ".properties", ".key"}) {
    EXPECT_FALSE(fs::exists(Folder("MY") / (thumbprint + ext))) << ext;
  }
  // Added again it comes last.
  ASSERT_EQ(store.Add(der), StoreError::None);
  EXPECT_EQ(store.Entries().back().thumbprint, thumbprint);
}

// A file that cannot be removed (a folder in its place stops root too) fails the deletion, and
// the certificate stays listed with whatever is left: its unencrypted key never lies there unseen.
TEST_F(CertStoreTest, AFileThatCannotBeRemovedKeepsTheCertificateListed) {
  // For the key file and then the properties file, the real file is moved aside and replaced by a
  // folder with content, which removal cannot delete.
  for (const char* stuck : {".key", ".properties"}) {
    SCOPED_TRACE(stuck);
    CertStore store = Open("MY");
    const platform::StoreEntry* entry = nullptr;
    // Picks the last entry with both a key file and a provider, so both files exist to block.
    for (const auto& candidate : store.Entries())
      if (candidate.hasPrivateKeyFile && candidate.keyProvider) entry = &candidate;
    ASSERT_TRUE(entry);
    const std::string thumbprint = entry->thumbprint;
    const fs::path blocked = Folder("MY") / (thumbprint + stuck);
    const fs::path saved = home_ / "saved";
    fs::rename(blocked, saved);
    fs::create_directories(blocked / "inside");
    // Delete reports NotRemoved, and the entry stays listed here and in a new Open, with its .cer
    // still present.
    EXPECT_EQ(store.Delete(thumbprint), StoreError::NotRemoved);
    EXPECT_TRUE(store.FindByThumbprint(thumbprint));
    ASSERT_TRUE(CertStore::Open("MY")->FindByThumbprint(thumbprint));
    EXPECT_TRUE(fs::exists(Folder("MY") / (thumbprint + ".cer")));
    // Once it can be removed, deleting again finishes the work.
    fs::remove_all(blocked);
    EXPECT_EQ(store.Delete(thumbprint), StoreError::None);
    EXPECT_FALSE(store.FindByThumbprint(thumbprint));
    for (const char* ext : {".cer", ".properties", ".key"})
      EXPECT_FALSE(fs::exists(Folder("MY") / (thumbprint + ext))) << ext;
    // Removes the moved-aside file before the next pass reuses the name.
    fs::remove(saved);
  }
}

// For each fixture in MY, lookups by public key, by issuer and serial and by thumbprint must give
// the same entry as lookup by DER.
TEST_F(CertStoreTest, FindsByDerPublicKeyAndIssuerSerial) {
  CertStore store = Open("MY");
  for (const char* name : {"rsa-sign", "rsa-enc", "sm2-sign", "sm2-enc"}) {
    SCOPED_TRACE(name);
    auto der = FixtureDer(name);
    const unsigned char* p = der.data();
    platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(cert);
    const auto* byDer = store.FindByDer(der);
    ASSERT_TRUE(byDer);
    EXPECT_EQ(store.FindByPublicKey(platform::PublicKeyInfo(cert.get())), byDer);
    EXPECT_EQ(store.FindByIssuerSerial(X509_get_issuer_name(cert.get()), X509_get0_serialNumber(cert.get())), byDer);
    // The thumbprint is ASCII hex, which Utf8ToGbk leaves unchanged, so this lookup takes the same
    // string.
    EXPECT_EQ(store.FindByThumbprint(platform::Utf8ToGbk(byDer->thumbprint)), byDer);
  }
  // The CA is not in MY, so every lookup by it finds nothing.
  auto ca = FixtureDer("rsa-ca");
  EXPECT_FALSE(store.FindByDer(ca));
  const unsigned char* p = ca.data();
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(ca.size())));
  EXPECT_FALSE(store.FindByPublicKey(platform::PublicKeyInfo(cert.get())));
  EXPECT_FALSE(store.FindByIssuerSerial(X509_get_issuer_name(cert.get()), X509_get0_serialNumber(cert.get())));
}

TEST_F(CertStoreTest, ConcurrentWritersLoseNothing) {
  // Two writers, each with its own store object, add and remove at the same time.
  std::vector<std::string> names = {"rsa-ca",        "sm2-ca",        "semicolon-ca", "rsa-bmp",
                                    "rsa-semicolon", "sm2-under-rsa", "rsa-under-sm2"};
  // Writer 0 takes names 0, 2, 4 and 6, writer 1 names 1, 3 and 5; each round adds then deletes,
  // except the tenth, which only adds.
  auto writer = [&](size_t first) {
    auto store = CertStore::Open("ROOT");
    for (int round = 0; round < 10; ++round) {
      for (size_t i = first; i < names.size(); i += 2) {
        auto der = FixtureDer(names[i]);
        EXPECT_EQ(store->Add(der), StoreError::None);
        if (round < 9) {
          EXPECT_EQ(store->Delete(store->FindByDer(der)->thumbprint), StoreError::None);
        }
      }
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  CertStore store = Open("ROOT");
  // All seven certificates must end present exactly once, with no file containing .tmp- left in
  // the folder.
  EXPECT_EQ(store.Entries().size(), names.size());
  std::set<std::string> thumbprints;
  for (const auto& entry : store.Entries()) thumbprints.insert(entry.thumbprint);
  EXPECT_EQ(thumbprints.size(), names.size());
  for (const auto& file : fs::directory_iterator(Folder("ROOT"))) {
    EXPECT_EQ(file.path().filename().string().find(".tmp-"), std::string::npos) << file.path();
  }
}

// KETRAVO_HOME wins over an absolute XDG_DATA_HOME, which wins over HOME/.local/share; trailing
// slashes are dropped and the result is CP936 text. HOME is saved first and restored at the end.
TEST(DataDirectory, FromHomeOrXdgOrKetravoHome) {
  const char* realHome = std::getenv("HOME");
  std::string savedHome = realHome ? realHome : "";
  ::unsetenv("KETRAVO_HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(platform::DataDirectory(), "/home/someone/.local/share/ketravo");
  ::setenv("XDG_DATA_HOME", "/data/", 1);
  EXPECT_EQ(platform::DataDirectory(), "/data/ketravo");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(platform::DataDirectory(), "/home/someone/.local/share/ketravo");
  ::setenv("KETRAVO_HOME", "/tmp/中文/", 1);
  EXPECT_EQ(platform::DataDirectory(), platform::Gbk("/tmp/中文"));
  ::setenv("KETRAVO_HOME", "/tmp/\xF0\x9F\x98\x80", 1);  // no CP936 form
  EXPECT_EQ(platform::DataDirectory(), std::nullopt);
  ::unsetenv("KETRAVO_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", savedHome.c_str(), 1);
}
