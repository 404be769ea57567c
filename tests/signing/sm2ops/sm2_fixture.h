#pragma once
// The SM2 operation tests: two software keys (tests/support/softkeys.h) with their certificates
// registered in "MY", the PIN dialog answered by a script, a scratch folder, and the openssl
// command line as the independent reference.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signing/sablin.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

namespace sm2test {

using testsupport::kPinA;
using testsupport::kPinB;

class Sm2Ops : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record as the certificate choice fills it for a fixture certificate ("A-sign", ...).
  CertInfoRecord Record(const std::string& name) const;
  // Opens the signing connection for a fixture signing certificate; false when SM2SignInit fails.
  bool OpenSigning(const std::string& name = "A-sign");
  // A fixture key's private key as a PEM file ("A-encrypt", "A-rsa-sign", ...), read from the soft
  // key's folder.
  std::filesystem::path PrivateKeyPem(const std::string& name) const;

  // Certificates whose key is no SM2 key: an RSA one, and a fixture certificate with its SM2 key
  // in compressed form (the certificate's signature no longer holds, which nothing here checks).
  std::string RsaCertificateBase64() const;
  std::string CompressedKeyCertificateBase64(const std::string& name) const;

  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const { testsupport::WriteFile(dir / name, bytes); }
  std::string Read(const std::string& name) const { return testsupport::ReadFile(dir / name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
  // The files in the scratch folder: a failed export leaves no temporary file behind.
  size_t FileCount() const;
  // Nothing is left open or loaded on the keys since the call log was last started.
  std::string CloseProblems() const;

  testsupport::TempDir keyDir;
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(keyDir.path());
  testsupport::TempDir dir;  // scratch files
  std::atomic<int> dialogs = 0;
  std::string typed = kPinA;  // what the user types into the PIN dialog; empty: cancels
};

// Runs `openssl ARGS` with standard error dropped: its exit code and standard output.
testsupport::CommandResult Openssl(const std::string& arguments);
std::string Q(const std::filesystem::path& path);

std::string FromBase64(const std::string& text);
std::string ToBase64(const std::string& bytes);

// Verifies a Base64 DER SM2 signature over `data` with `openssl pkeyutl -verify -rawin -digest sm3`
// and the default identifier, on the public key in `publicKeyPem`.
bool OpensslVerifies(const std::string& signatureBase64, const std::string& data,
                     const std::filesystem::path& publicKeyPem, const std::filesystem::path& workDir);

// One line of `openssl asn1parse -inform DER -i`: where an item starts, its depth, header and
// content lengths, and what openssl says it is ("prim: OCTET STRING", "prim: OBJECT :1.2...").
struct Asn1Item {
  size_t offset = 0;
  int depth = 0;
  size_t header = 0;
  size_t length = 0;
  std::string text;
  bool Is(const std::string& what) const { return text.find(what) != std::string::npos; }
};
std::vector<Asn1Item> Asn1Parse(const std::filesystem::path& der);
// The dotted identifiers of the OBJECT items, in order.
std::vector<std::string> Asn1Objects(const std::vector<Asn1Item>& items);
// The content octets of an item, cut out of the DER file by openssl's offsets.
std::string ContentOf(const std::filesystem::path& der, const Asn1Item& item);

}  // namespace sm2test
