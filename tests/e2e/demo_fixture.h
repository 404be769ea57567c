#pragma once
// The end-to-end tests: the demonstration data that scripts/run starts Ketravo with (made by
// scripts/make-demo in the test's own folder: the software USB key "SoftKey-Demo", the store, the
// key configuration), the user's dialogs answered by a script (origin question: allow; certificate
// choice: OK; PIN: the demo PIN), the desktop's opener replaced by one that notes what it was given,
// and the checks of one run of every family (tests/e2e/steps.js) against the openssl command line.
#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace e2etest {

class DemoService : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Where the key configuration goes: a folder of the test's own, named in Chinese as a Chinese
  // user's may be, unless the library was loaded with another (it reads the place once, when it
  // is loaded).
  virtual std::filesystem::path Windir() const { return root_ / "窗口"; }

  // The input of the steps as a JSON file: the data, the certificates to choose and to encrypt
  // for, the scratch folder. Its path.
  std::string WriteInput() const;
  // The client's standard output read as JSON.
  static Json::Value ParseJson(const std::string& text);
  // Checks each step's reply: signatures and envelopes with the openssl command line over the
  // GBK bytes of the text, files against the input file, the error after each failure.
  void CheckFamilies(const Json::Value& results);

  std::vector<std::string> Questions();
  std::string Source(const std::string& name) const {
    return (std::filesystem::path(KETRAVO_SOURCE_DIR) / name).string();
  }

  testsupport::TempDir root_;
  std::filesystem::path work_;  // the scratch folder of the steps
  std::atomic<int> choices_{0}, pins_{0};

 private:
  std::filesystem::path Demo(const std::string& name) const { return root_ / "home/demo" / name; }
  std::string CertBase64(const std::string& name) const;
  std::string oldPath_;
  std::mutex mutex_;
  std::vector<std::string> questions_;
};

}  // namespace e2etest
