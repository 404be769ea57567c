// The device-library binding against the software key: lists read within their sizes, lengths
// checked, functions bound by name and the configured decrypt function in its two forms.
#include "signing/skf/skf_library.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/outside/softkey/sm2_cipher_der.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using namespace sablin::skf;
using skfapi::SAR_OK;

namespace {

// Fixture for the device-library wrappers, using a private copy of the software keys and a call
// log started before any load.
class SkfBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SOFTKEY_HOME", keys.home().c_str(), 1);
    keys.StartCallLog();
  }
  std::unique_ptr<SkfLibrary> Load(const std::string& path = testsupport::SoftKeyLibrary()) {
    auto lib = SkfLibrary::Load(path);
    // A failed load fails the test but still returns null, so callers ASSERT before dereferencing.
    EXPECT_TRUE(lib) << path;
    return lib;
  }
  // Opens device A's container SM2-A, logged in with its PIN.
  struct Opened {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
  };
  // The PIN is verified on the application before the container is opened. Failures are EXPECTs,
  // so a handle can stay null.
  Opened OpenA(const SkfLibrary& lib) {
    Opened o;
    EXPECT_EQ(lib.ConnectDev("SoftKey-A", &o.dev), SAR_OK);
    EXPECT_EQ(lib.OpenApplication(o.dev, "APP", &o.app), SAR_OK);
    EXPECT_EQ(lib.VerifyUserPin(o.app, platform::SecretString("12345678"), nullptr), SAR_OK);
    EXPECT_EQ(lib.OpenContainer(o.app, "SM2-A", &o.con), SAR_OK);
    return o;
  }
  // Closes in the reverse order of OpenA.
  void Close(const SkfLibrary& lib, const Opened& o) {
    EXPECT_EQ(lib.CloseContainer(o.con), SAR_OK);
    EXPECT_EQ(lib.CloseApplication(o.app), SAR_OK);
    EXPECT_EQ(lib.DisConnectDev(o.dev), SAR_OK);
  }

  testsupport::TempDir dir;
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(dir.path());
};

}  // namespace

TEST(NameList, ReadOnlyWithinTheSize) {
  struct Case {
    std::string bytes;
    size_t size;
    NameList names;
  } cases[] = {
      {"", 0, {}},
      {std::string("\0\0", 2), 2, {}},
      {std::string("a\0\0", 3), 3, {"a"}},
      {std::string("a\0b\0\0", 5), 5, {"a", "b"}},
      {std::string("ab", 2), 2, {"ab"}},         // no NUL at all
      {std::string("a\0bc", 4), 3, {"a", "b"}},  // the size cuts the last name
      {std::string("a\0\0b\0\0", 6), 6, {"a"}},  // an empty name ends the list
      {std::string("\0a\0\0", 4), 4, {}},
  };
  // Each case's size limits how far the bytes are read.
  for (const Case& c : cases) EXPECT_EQ(ParseNameList(c.bytes.data(), c.size), c.names) << c.size;
}

TEST_F(SkfBinding, LoadsBindsAndReleases) {
  EXPECT_EQ(SkfLibrary::Load(""), nullptr);
  EXPECT_EQ(SkfLibrary::Load((dir / "none.so").string()), nullptr);
  // An existing file that is not a shared library is refused as well.
  EXPECT_EQ(SkfLibrary::Load(keys.config().string()), nullptr);  // not a library
  // Two builds side by side: each binds its own functions only.
  auto full = Load();
  // Both builds are loaded at once, so each must bind its own symbols, not the other's.
  auto lacking = Load(testsupport::SoftKeyLibraryWithout("SKF_VerifyPIN"));
  ASSERT_TRUE(full && lacking);
  EXPECT_TRUE(full->Has(Function::VerifyPIN));
  EXPECT_FALSE(lacking->Has(Function::VerifyPIN));
  // Has with a list is true only when every function listed is bound.
  EXPECT_TRUE(lacking->Has({Function::EnumDev, Function::ECCSignData}));
  EXPECT_FALSE(lacking->Has({Function::EnumDev, Function::VerifyPIN}));
  // Calling an unbound wrapper returns kNotBound, not a device status.
  EXPECT_EQ(lacking->VerifyUserPin(nullptr, platform::SecretString("12345678"), nullptr), kNotBound);
  EXPECT_NE(full->Symbol("SoftKey_ECCDecrypt"), nullptr);
  // Symbol looks a name up directly, and an empty name finds nothing.
  EXPECT_EQ(full->Symbol(""), nullptr);
  // The full build binds every Function from 0 to kFunctionCount - 1.
  for (size_t i = 0; i < kFunctionCount; ++i) {
    EXPECT_TRUE(full->Has(static_cast<Function>(i))) << FunctionName(static_cast<Function>(i));
  }
  full.reset();
  lacking.reset();
  auto log = testsupport::ReadCallLog(keys);
  // Each load is matched by one unload once both owners are released.
  EXPECT_EQ(testsupport::CallsOf(log, "load").size(), 2u);
  EXPECT_EQ(testsupport::CallsOf(log, "unload").size(), 2u);
}

TEST_F(SkfBinding, DeviceListsOfEverySize) {
  // Sizes 0 to 3: no device or one named "a", with and without the final NULs.
  struct Case {
    bool withDevice;
    bool unterminated;
    size_t size;
    NameList names;
  } cases[] = {{false, true, 0, {}}, {true, true, 1, {}}, {false, false, 2, {}}, {true, false, 3, {"a"}}};
  for (const Case& c : cases) {
    // The device list in softkey.json is rewritten, and the force file is set or emptied, before
    // each case's library is loaded.
    testsupport::WriteFile(keys.home() / "softkey.json",
                           c.withDevice ? R"({"format": 1, "devices": [{"name": "a", "present": true}]})"
                                        : R"({"format": 1, "devices": []})");
    testsupport::WriteFile(keys.home() / "force", c.unterminated ? "SKF_EnumDev unterminated\n" : "");
    auto lib = Load();
    std::optional<NameList> names = lib->EnumDevices();
    ASSERT_TRUE(names) << c.size;
    EXPECT_EQ(*names, c.names) << c.size;
    // The size the device reported is logged as "outsize", and each case checks it against its
    // expected value.
    EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_EnumDev").back()["outsize"],
              std::to_string(c.size));
  }
}

// What the owners opened is closed in the reverse order whichever way the code leaves, an
// exception included; a failed open owns nothing.
TEST_F(SkfBinding, OwnersCloseWhatTheyOpenedOnEveryPath) {
  auto lib = Load();
  try {
    // The handles are owners: leaving the block closes what each one opened.
    DeviceHandle device = lib->Connect("SoftKey-A");
    ApplicationHandle application = lib->Open(device, "APP");
    ContainerHandle container = lib->Open(application, "SM2-A");
    ASSERT_TRUE(device && application && container);
    // Failed opens evaluate false and own nothing, so they add no close calls. Only the one device
    // disconnect appears.
    EXPECT_FALSE(lib->Open(application, "no such container"));
    EXPECT_FALSE(lib->Open(device, "no such application"));
    // The throw leaves the block, and destruction in reverse declaration order closes container,
    // application, then device.
    throw std::runtime_error("thrown while open");
  } catch (const std::runtime_error&) {
  }
  std::vector<std::string> calls;
  for (const auto& call : testsupport::ReadCallLog(keys)) calls.push_back(call.function);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"SKF_CloseContainer", "SKF_CloseApplication", "SKF_DisConnectDev"}));
  EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_DisConnectDev").size(), 1u);
  // A failed connect also yields an empty owner.
  EXPECT_FALSE(lib->Connect("no such device"));
  lib.reset();
  EXPECT_EQ(testsupport::CloseProblems(testsupport::ReadCallLog(keys)), "");
}

TEST_F(SkfBinding, RepliesBeyondTheBufferAreRefused) {
  keys.Force("SKF_EnumDev oversize 2");
  auto lib = Load();
  // A reply larger than the buffer given is refused as a whole, not truncated.
  EXPECT_FALSE(lib->EnumDevices());  // the read claims more than the buffer it was given
  std::optional<NameList> again = lib->EnumDevices();
  ASSERT_TRUE(again);
  // The next enumeration succeeds, so the refusal leaves nothing behind in the binding.
  EXPECT_EQ(*again, (NameList{"SoftKey-A", "SoftKey-B"}));

  Opened o = OpenA(*lib);
  keys.Force("SKF_ExportCertificate oversize");
  keys.Force("SKF_ExportPublicKey oversize");
  keys.Force("SKF_EnumContainer oversize");
  std::vector<uint8_t> der;
  // A refused export returns kBadReply and leaves the output empty.
  EXPECT_EQ(lib->ExportCertificate(o.con, true, der), kBadReply);
  EXPECT_TRUE(der.empty());
  skfapi::ECCPUBLICKEYBLOB blob;
  EXPECT_EQ(lib->ExportPublicKey(o.con, true, blob), kBadReply);
  EXPECT_FALSE(lib->EnumContainers(o.app));
  // Emptying the force file removes every rule, so the same calls now succeed.
  testsupport::WriteFile(keys.home() / "force", "");
  EXPECT_EQ(lib->ExportCertificate(o.con, true, der), SAR_OK);
  EXPECT_EQ(std::string(der.begin(), der.end()), keys.Der("A-sign"));
  EXPECT_EQ(lib->ExportPublicKey(o.con, false, blob), SAR_OK);
  // Reading the encryption pair's public key returns a 256-bit key.
  EXPECT_EQ(blob.BitLen, 256u);

  // Files: a read claiming more than asked for is refused.
  std::vector<uint8_t> data = {1, 2, 3};
  ASSERT_EQ(lib->CreateFile(o.app, "f", 3, skfapi::kSecureAnyone, skfapi::kSecureAnyone), SAR_OK);
  ASSERT_EQ(lib->WriteFile(o.app, "f", 0, data), SAR_OK);
  skfapi::FILEATTRIBUTE info;
  ASSERT_EQ(lib->GetFileInfo(o.app, "f", info), SAR_OK);
  EXPECT_EQ(info.FileSize, 3u);
  std::vector<uint8_t> read;
  ASSERT_EQ(lib->ReadFile(o.app, "f", 0, info.FileSize, read), SAR_OK);
  EXPECT_EQ(read, data);
  EXPECT_EQ(*lib->EnumFiles(o.app), NameList{"f"});
  keys.Force("SKF_ReadFile oversize");
  // The oversize read returns kBadReply and clears `read`, even though it held the earlier
  // contents.
  EXPECT_EQ(lib->ReadFile(o.app, "f", 0, 3, read), kBadReply);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(lib->DeleteFile(o.app, "f"), SAR_OK);
  Close(*lib, o);
}

TEST_F(SkfBinding, ContainerListsLongerThanTheFixedBuffer) {
  // 40 empty containers of 30-character names (1,240 bytes of list) before the one that matters.
  Json::Value state;
  {
    // Loads the copied key state to insert the long container names before SM2-A.
    std::ifstream in(keys.home() / "softkey.json");
    in >> state;
  }
  Json::Value& containers = state["devices"][0]["applications"][0]["containers"];
  Json::Value longer(Json::arrayValue);
  for (int i = 0; i < 40; ++i) {
    Json::Value c;
    // 27 characters plus a three-digit number (100 to 139) make 30. With its NUL each name takes
    // 31 bytes, and 40 of them take 1,240.
    c["name"] = "a-container-with-a-long-nam" + std::to_string(100 + i);
    // Empty keys and certificates, so these containers have nothing in them.
    c["sign"]["privateKey"] = c["encrypt"]["privateKey"] = "";
    c["sign"]["certificate"] = c["encrypt"]["certificate"] = "";
    longer.append(c);
  }
  // The original first container is SM2-A, as OpenA and the final check expect. Appending it last
  // puts it after all 40 long names.
  longer.append(containers[0]);
  containers = longer;
  testsupport::WriteFile(keys.home() / "softkey.json", Json::writeString(Json::StreamWriterBuilder(), state));

  auto lib = Load();
  Opened o = OpenA(*lib);
  std::optional<NameList> names = lib->EnumContainers(o.app);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 41u);
  EXPECT_EQ(names->back(), "SM2-A");
  auto calls = testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_EnumContainer");
  // The first call uses a 1024-byte buffer and gets SAR_BUFFER_TOO_SMALL. The second passes a null
  // list to learn the size, and the third reads the whole list.
  ASSERT_EQ(calls.size(), 3u);  // the fixed buffer, then the size, then the whole list
  EXPECT_EQ(calls[0]["size"], "1024");
  EXPECT_EQ(calls[0].rc(), skfapi::SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(calls[1]["list"], "null");
  Close(*lib, o);
}

TEST_F(SkfBinding, ConfiguredDecryptInItsCallingForms) {
  std::string secret = "0123456789abcdef";
  testsupport::WriteFile(dir / "secret.bin", secret);
  // Encrypts 16 known bytes to A-encrypt's public key with openssl. The DER ciphertext is then
  // turned into the blob form the device decrypts.
  ASSERT_EQ(testsupport::RunCommand("openssl pkeyutl -encrypt -pubin -inkey " +
                                    testsupport::ShellQuote(keys.PublicKeyPem("A-encrypt")) + " -in " +
                                    testsupport::ShellQuote((dir / "secret.bin").string()) + " -out " +
                                    testsupport::ShellQuote((dir / "ct.der").string()))
                .exitCode,
            0);
  std::vector<uint8_t> blob = *sm2test::DerToCipherBlob(testsupport::ReadFile(dir / "ct.der"));
  auto lib = Load();
  Opened o = OpenA(*lib);
  struct Case {
    // arguments is the calling form to bind and extra the value passed in the fifth argument. Only
    // 4 and 5 bind; 0 and 6 are refused, as are an unknown name and an empty name.
    const char* name;
    int arguments, extra;
    bool binds;
    const char* logged;  // function seen by the device, with its extra argument
  } cases[] = {
      {"SoftKey_ECCDecrypt", 4, 1, true, "SoftKey_ECCDecrypt"},
      {"SoftKey_ECCDecryptEx", 5, 2, true, "SoftKey_ECCDecryptEx"},
      {"SoftKey_ECCDecryptEx", 5, 1, true, "SoftKey_ECCDecryptEx"},
      {"SoftKey_ECCDecrypt", 0, 5, false, nullptr},
      {"SoftKey_ECCDecrypt", 6, 3, false, nullptr},
      {"NoSuchFunction", 4, 1, false, nullptr},
      {"", 4, 1, false, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<ConfiguredDecrypt> decrypt = ConfiguredDecrypt::Bind(*lib, c.name, c.arguments, c.extra);
    ASSERT_EQ(decrypt.has_value(), c.binds) << c.name << c.arguments;
    if (!decrypt) continue;
    keys.StartCallLog();
    std::vector<uint8_t> plain;
    // Each Decrypt makes exactly one device call, logged under the bound name.
    ASSERT_EQ(decrypt->Decrypt(o.con, blob, plain), SAR_OK);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);
    auto log = testsupport::ReadCallLog(keys);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].function, c.logged);
    // The 4-argument form passes no extra, so none is logged. The 5-argument form logs the
    // configured value.
    EXPECT_EQ(log[0]["extra"], c.arguments == 5 ? std::to_string(c.extra) : "");
    // The output length logged is 16, the length of the secret.
    EXPECT_EQ(log[0]["outlen"], "16");
  }
  auto decrypt = ConfiguredDecrypt::Bind(*lib, "SoftKey_ECCDecrypt", 4, 1);
  std::vector<uint8_t> plain;
  keys.Force("SoftKey_ECCDecrypt short");
  ASSERT_EQ(decrypt->Decrypt(o.con, blob, plain), SAR_OK);
  // A shorter result is returned as it is, with SAR_OK.
  EXPECT_EQ(plain.size(), 15u);  // the caller decides what a short key means
  testsupport::WriteFile(keys.home() / "force", "SoftKey_ECCDecrypt oversize\n");
  // An oversize reply gives kBadReply and clears the output.
  EXPECT_EQ(decrypt->Decrypt(o.con, blob, plain), kBadReply);
  EXPECT_TRUE(plain.empty());
  // A 257-byte input is refused with kBadReply too.
  EXPECT_EQ(decrypt->Decrypt(o.con, std::vector<uint8_t>(257), plain), kBadReply);
  Close(*lib, o);
}
