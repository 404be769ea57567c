#pragma once
// The fixture stores under a fresh $KETRAVO_HOME, a scripted certificate chooser, and helpers for
// the RSA export tests: fixture certificates as records and Base64, files, and the openssl CLI.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signing/certs/cert_chooser.h"
#include "signing/sablin.h"
#include "tests/support/support.h"

namespace rsatest {

// Answers with a candidate's index, or cancels.
class ScriptedChooser : public sablin::certs::CertChooser {
 public:
  std::optional<CertInfoRecord> Choose(const sablin::certs::ChooseRequest& request) override;
  int answer = -1;
  int calls = 0;
};

class RsaExports : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record filled with a fixture certificate, as SetCert leaves it.
  static CertInfoRecord RecordOf(const std::string& name);
  static std::string CertBase64(const std::string& name);
  static std::filesystem::path Pem(const std::string& name);
  static std::filesystem::path Key(const std::string& name);

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const { testsupport::WriteFile(dir_ / name, bytes); }
  std::string Read(const std::string& name) const { return testsupport::ReadFile(dir_ / name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  // The files in the scratch folder: a failed export leaves no temporary file behind.
  size_t FileCount() const;

  ScriptedChooser chooser_;
  testsupport::TempDir home_;
  testsupport::TempDir dir_;
};

// Runs `openssl ARGS` (standard error dropped): its exit code and standard output.
testsupport::CommandResult Openssl(const std::string& arguments);
std::string Q(const std::string& path);
std::string Q(const std::filesystem::path& path);

std::string FromBase64(const std::string& text);
std::string ToBase64(const std::string& bytes);
std::string Reversed(std::string bytes);

}  // namespace rsatest
