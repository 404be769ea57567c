// libMorvane.so against the software keys and a store of the user's own, through its exported
// class alone, as Ketravo calls it.
#include "outside/morvane/cert_manager.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/certstore/cert_store.h"
#include "platform/text.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using platform::Gbk;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

using testsupport::kPinA;
using testsupport::kPinB;

// The manager with its texts as std::string.
struct Manager {
  // The library's exported class. The wrapper functions below turn its fixed-size C buffers into
  // std::string for the assertions.
  CQUVOCertManager m;

  std::string Field(long what, const std::string& cert, long size = 256) {
    // The buffer is pre-filled with 0x7f bytes and no NUL. If a call left it untouched, the result
    // would be 256 filler bytes, so an expected "" proves the library wrote an empty string.
    std::string out(static_cast<size_t>(size), '\x7f');
    m.GetCertInfo(what, "", cert.c_str(), out.data(), size);
    // c_str stops at the first NUL, so only what the library wrote before its terminator is
    // compared. Size limits are tested through this.
    return out.c_str();
  }
  std::string Error() {
    // The texts are compared as raw bytes. The tests build their expected parts with Gbk(), so the
    // library's texts are in that encoding.
    char text[1024];
    m.GetErrorText(text, sizeof text);
    return text;
  }
  std::string Prompt() {
    char text[2048];
    m.GetPrompt(text, sizeof text);
    return text;
  }
  // Key `index`; a record that the call leaves untouched would keep these 'x's.
  _TIRN_DEVINFO Dev(long index, int* result = nullptr) {
    auto info = std::make_unique<_TIRN_DEVINFO>();
    // Filling the record with 'x' makes any field the call does not write read as non-empty.
    // EXPECT_STREQ(..., "") then proves the field was cleared.
    std::memset(info.get(), 'x', sizeof *info);
    int r = m.GetDevInfo(index, info.get());
    if (result) *result = r;
    return *info;
  }
  // The store list by certificate text: (store type, certificate type).
  std::map<std::string, std::pair<int, int>> StoreList() {
    // The map is keyed by certificate text, so a certificate listed in two stores keeps only its
    // last row here. The both-stores check therefore walks the rows itself.
    std::map<std::string, std::pair<int, int>> list;
    for (long i = 0; i < m.GetIECertNumber(); ++i) {
      _TIRN_IECERTINFO info;
      EXPECT_EQ(m.GetIECertInfo(i, &info), 1);
      list[info.szCert] = {info.nStoreType, info.nCertType};
    }
    return list;
  }
  // Gives the first row whose text matches, or -1 if none does. The return of GetIECertInfo is not
  // checked here.
  long IndexOf(const std::string& text) {
    for (long i = 0; i < m.GetIECertNumber(); ++i) {
      _TIRN_IECERTINFO info;
      m.GetIECertInfo(i, &info);
      if (text == info.szCert) return i;
    }
    return -1;
  }
};

std::string Base64File(const fs::path& der) {
  // -w0 yields one unwrapped line, the same single-line form as the certificate texts the library
  // reports.
  auto r = RunCommand("base64 -w0 " + ShellQuote(der.string()));
  EXPECT_EQ(r.exitCode, 0);
  return r.output;
}

std::string OpensslOutput(const std::string& arguments) {
  auto r = RunCommand("openssl " + arguments);
  EXPECT_EQ(r.exitCode, 0) << arguments;
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A self-signed certificate valid from `fromDays` to `toDays` days from now, as certificate text.
std::string CertificateValid(long fromDays, long toDays) {
  // A throwaway P-256 key signs its own certificate. The version value 2 selects X.509 v3, and the
  // serial and CN are fixed because only the dates matter to the expiry test.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Dated"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // The offsets are in seconds from now: for example, (-1, 1) spans from a day ago to a day ahead,
  // and (1, 2) starts tomorrow, so it is not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  unsigned char* der = nullptr;
  // With a null output pointer i2d_X509 allocates the DER buffer itself. It is copied into a
  // string before OPENSSL_free releases it.
  int length = i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  // The DER goes through a temporary file and the base64 tool, so the text has exactly the form of
  // the other certificate texts. The directory is removed when the function returns.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "c.der", bytes);
  return Base64File(dir / "c.der");
}

// Members are built in declaration order: dir, then keys copied into it, then home, then manager.
// keys depends on dir, so that order must hold. manager exists before SetUp runs, so tests call
// InvalidDev or InvalidIECert first to list what this setup provides.
class Morvane : public ::testing::Test {
 protected:
  void SetUp() override {
    keys.Use();
    ::setenv("KETRAVO_HOME", home.path().c_str(), 1);  // a store of our own, empty
  }
  // Undoes the TZ set by the field test, so later tests use the machine's zone again. The comma
  // operator runs both calls.
  void TearDown() override { ::unsetenv("TZ"), tzset(); }

  // The key configuration of this machine (64-bit: SysWOW64).
  void WriteConfig(const std::string& devices) {
    // Each call replaces the whole key configuration. An empty device string leaves the
    // configuration with no devices.
    testsupport::WriteFile(keys.config(),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeyConfig>" + devices + "</KeyConfig>\n");
  }
  static std::string Dev(const std::string& library) {
    return "<DEV><cspname>" + std::string(testsupport::SoftKeys::kProvider) + "</cspname><gmdll>" + library +
           "</gmdll></DEV>";
  }
  // The user PIN's retries left, as the tool lists them.
  std::string Retries(const char* device) {
    // Finds the device name in the tool's listing, then the first "user PIN " after it. It takes
    // the word that follows those 9 characters, up to a space or newline, for example "6" or
    // "locked".
    std::string list =
        RunCommand(ShellQuote(testsupport::SoftKeyTool()) + " --home " + ShellQuote(keys.home().string()) + " list")
            .output;
    size_t pin = list.find("user PIN ", list.find(device));
    return list.substr(pin + 9, list.find_first_of(" \n", pin + 9) - pin - 9);
  }
  // Each call opens the MY store anew, so a count read after a library call sees what that call
  // wrote.
  platform::CertStore My() { return *platform::CertStore::Open("MY"); }

  testsupport::TempDir dir;
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(dir.path());
  testsupport::TempDir home;
  Manager manager;
};

}  // namespace

TEST_F(Morvane, ListsEveryKeyWithItsContainersAndCertificates) {
  // InvalidDev builds the device list. A clean build leaves the error text empty.
  manager.m.InvalidDev();
  EXPECT_EQ(manager.Error(), "");
  ASSERT_EQ(manager.m.GetDevNumber(), 2);
  int result = 0;
  _TIRN_DEVINFO a = manager.Dev(0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(a.szDevName, "SoftKey-A");
  EXPECT_STREQ(a.szRSAContainer, "RSA-A");
  EXPECT_EQ(a.szRSASignCert, keys.Base64("A-rsa-sign"));
  EXPECT_EQ(a.szRSAEncCert, keys.Base64("A-rsa-encrypt"));
  EXPECT_STREQ(a.szSM2Container, "SM2-A");
  EXPECT_EQ(a.szSM2SignCert, keys.Base64("A-sign"));
  EXPECT_EQ(a.szSM2EncCert, keys.Base64("A-encrypt"));
  // The second key has no RSA container: nothing of the first key stays in its record.
  _TIRN_DEVINFO b = manager.Dev(1);
  EXPECT_STREQ(b.szDevName, "SoftKey-B");
  EXPECT_STREQ(b.szRSAContainer, "");
  EXPECT_STREQ(b.szRSASignCert, "");
  EXPECT_STREQ(b.szRSAEncCert, "");
  EXPECT_STREQ(b.szSM2Container, "SM2-B");  // the empty container before it is passed over
  EXPECT_EQ(b.szSM2SignCert, keys.Base64("B-sign"));
  // Index 2 is one past the end and -1 is below zero. Both give 0 and a record with cleared
  // fields.
  for (long index : {2L, -1L}) {
    _TIRN_DEVINFO none = manager.Dev(index, &result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(none.szDevName, "");
    EXPECT_STREQ(none.szSM2EncCert, "");
  }
  // A null record is refused with 0.
  EXPECT_EQ(manager.m.GetDevInfo(0, nullptr), 0);
}

TEST_F(Morvane, IsDevTellsWhichKeysCameOrWentAndLeavesTheListCurrent) {
  manager.m.InvalidDev();
  struct Step {
    const char* tool;  // softkey tool arguments; null: nothing happens
    int changed;
    long count;
    const char* prompt;
  } steps[] = {
      {nullptr, 0, 2, ""},
      {"unplug SoftKey-B", 1, 1, "SoftKey-B"},
      {nullptr, 0, 1, ""},
      {"plug SoftKey-B", 1, 2, "SoftKey-B"},
      {"unplug SoftKey-A", 1, 1, "SoftKey-A"},
      {"plug SoftKey-A", 1, 2, "SoftKey-A"},
  };
  // Each step may change the keys through the tool before IsDev. A step where nothing happens
  // returns 0 and an empty prompt, so a change is reported once only. The count is current
  // straight after IsDev.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tool ? step.tool : "nothing");
    if (step.tool) {
      ASSERT_EQ(keys.Tool(step.tool), 0);
    }
    EXPECT_EQ(manager.m.IsDev(), step.changed);
    EXPECT_EQ(manager.m.GetDevNumber(), step.count);
    EXPECT_EQ(manager.Prompt(), step.prompt);
  }
  // Another key under a known name is another key: one went, one came.
  ASSERT_EQ(keys.Tool("remove-device SoftKey-B"), 0);
  ASSERT_EQ(keys.Tool("add-device SoftKey-B"), 0);
  EXPECT_EQ(manager.m.IsDev(), 1);
  // A key removed and re-added under the same name counts as one gone and one new. Both names
  // appear, joined by CR LF, and the new key has no SM2 container yet.
  EXPECT_EQ(manager.Prompt(), "SoftKey-B\r\nSoftKey-B");
  EXPECT_STREQ(manager.Dev(1).szSM2Container, "");
  // The prompt is cut to the buffer.
  char small[8];
  // An 8-byte buffer holds 7 characters and the terminator, so the prompt is cut to "SoftKey".
  manager.m.GetPrompt(small, sizeof small);
  EXPECT_STREQ(small, "SoftKey");
}

// Each case gives the device entries, an optional fault rule, the expected key count and a part of
// the expected error. A library that cannot be loaded is reported while the other entry is still
// listed. A library without SKF_EnumDev is rejected. A forced connect failure drops one key and
// names it.
TEST_F(Morvane, WhatCannotBeListedIsToldAndTheRestListed) {
  std::string softkey = testsupport::SoftKeyLibrary();
  struct Case {
    std::string devices;
    const char* force;  // a rule for the device library, or null
    long keys;
    std::string error;  // a part of the error text
  } cases[] = {
      {Dev(softkey), nullptr, 2, ""},
      {Dev((dir / "missing.so").string()), nullptr, 0, Gbk("无法加载设备库 ") + (dir / "missing.so").string()},
      {Dev("/usr/lib/x86_64-linux-gnu/libcrypto.so.3"), nullptr, 0, Gbk("缺少函数 SKF_EnumDev")},
      {Dev((dir / "missing.so").string()) + Dev(softkey), nullptr, 2, Gbk("无法加载设备库")},
      {Dev(softkey), "SKF_EnumDev oversize", 0, Gbk("无法列出设备")},
      {Dev(softkey), "SKF_ExportCertificate oversize 1", 2, Gbk("无效的证书长度")},
      {Dev(softkey), "SKF_ConnectDev 0x0A000023 1", 1, Gbk("设备 SoftKey-A 无法连接")},
      {"", nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices + (c.force ? c.force : ""));
    WriteConfig(c.devices);
    // The force file is removed before each case so that one case's rule never carries into the
    // next.
    fs::remove(keys.home() / "force");
    if (c.force) keys.Force(c.force);
    manager.m.InvalidDev();
    EXPECT_EQ(manager.m.GetDevNumber(), c.keys);
    if (c.error.empty()) {
      EXPECT_EQ(manager.Error(), "");
    } else {
      // On failure the GBK error is printed as UTF-8, so it can be read in the test log.
      EXPECT_NE(manager.Error().find(c.error), std::string::npos) << platform::GbkToUtf8(manager.Error());
    }
  }
}

TEST_F(Morvane, CertificateFieldsAgreeWithOpenssl) {
  ::setenv("TZ", "UTC", 1);
  tzset();
  for (const char* name : {"A-sign", "A-rsa-encrypt"}) {
    SCOPED_TRACE(name);
    std::string text = keys.Base64(name);
    std::string pem = ShellQuote((keys.root / "certs" / (std::string(name) + ".pem")).string());
    EXPECT_EQ(manager.Field(0, text), "CN=Soft User A,O=Ketravo Test,C=CN");
    EXPECT_NE(manager.Field(1, text).find("CN=Ketravo Test "), std::string::npos);
    EXPECT_EQ("serial=" + manager.Field(2, text), OpensslOutput("x509 -noout -serial -in " + pem));
    EXPECT_EQ("notBefore=" + manager.Field(5, text) + "Z",
              OpensslOutput("x509 -noout -startdate -dateopt iso_8601 -in " + pem));
    EXPECT_EQ("notAfter=" + manager.Field(6, text) + "Z",
              OpensslOutput("x509 -noout -enddate -dateopt iso_8601 -in " + pem));
    // Field numbers without a meaning in the library, including 99 and -1, must give an empty
    // string and not the filler.
    for (long what : {3L, 4L, 7L, 99L, -1L}) EXPECT_EQ(manager.Field(what, text), "") << what;
  }
  // Inputs that yield no certificate all give an empty subject instead of an error text in the
  // buffer.
  for (const std::string& garbage : {std::string(), std::string("not base64!"), std::string("AAAA")}) {
    EXPECT_EQ(manager.Field(0, garbage), "");
  }
  // Chinese names in CP936, cut on a character boundary.
  std::string chinese = Base64File(testsupport::CertFixtureFiles() / "rsa-sign.der");
  EXPECT_NE(manager.Field(0, chinese).find(Gbk("CN=张三")), std::string::npos);
  std::string subject = manager.Field(0, chinese);
  size_t at = subject.find(Gbk("张"));
  ASSERT_NE(at, std::string::npos);
  // at is the byte offset of the two-byte character. A buffer of at+2 has room for at bytes, one
  // more byte and the NUL, so the half character is dropped. With at+3 it fits. For example, if at
  // is 20: size 22 gives 20 bytes and size 23 gives 22 bytes.
  EXPECT_EQ(manager.Field(0, chinese, static_cast<long>(at) + 2), subject.substr(0, at));  // no half character
  EXPECT_EQ(manager.Field(0, chinese, static_cast<long>(at) + 3), subject.substr(0, at + 2));
  // Size 1 leaves room only for the terminator.
  EXPECT_EQ(manager.Field(0, chinese, 1), "");
}

TEST_F(Morvane, ExpiredIsOutsideTheValidityEitherWay) {
  struct Case {
    std::string cert;
    int expired;
  } cases[] = {
      {CertificateValid(-1, 1), 0},
      {CertificateValid(1, 2), 1},    // not yet valid
      {CertificateValid(-2, -1), 1},  // expired
      {"garbage", 1},
      {"", 1},
  };
  // 0 only while now lies inside the validity period. Not yet valid, expired, unreadable, empty
  // and null all count as expired.
  for (const Case& c : cases) EXPECT_EQ(manager.m.IsCertExpried(c.cert.c_str()), c.expired) << c.cert;
  EXPECT_EQ(manager.m.IsCertExpried(nullptr), 1);
}

TEST_F(Morvane, RegistersAKeysCertificatesForItsKeyAndRemovesThem) {
  manager.m.InvalidDev();
  // The expected provider for each certificate. The SM2 container has provider type 0 and the RSA
  // container the full RSA type. Signature certificates get the signature key spec and encryption
  // ones the exchange spec.
  const std::pair<const char*, platform::KeyProvider> expected[] = {
      {"A-sign", {testsupport::SoftKeys::kProvider, "SM2-A", 0, platform::kKeySpecSignature}},
      {"A-encrypt", {testsupport::SoftKeys::kProvider, "SM2-A", 0, platform::kKeySpecExchange}},
      {"A-rsa-sign",
       {testsupport::SoftKeys::kProvider, "RSA-A", platform::kProviderTypeRsaFull, platform::kKeySpecSignature}},
      {"A-rsa-encrypt",
       {testsupport::SoftKeys::kProvider, "RSA-A", platform::kProviderTypeRsaFull, platform::kKeySpecExchange}},
  };
  // A second install must leave exactly four entries, so existing entries are not added again.
  for (int round = 0; round < 2; ++round) {  // registering again adds nothing twice
    ASSERT_EQ(manager.m.InstallDevCert(0), 1) << platform::GbkToUtf8(manager.Error());
    EXPECT_EQ(My().Entries().size(), 4u);
  }
  for (const auto& [name, provider] : expected) {
    SCOPED_TRACE(name);
    std::string der = keys.Der(name);
    platform::CertStore my = My();
    const platform::StoreEntry* entry =
        my.FindByDer(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->keyProvider, provider);
    EXPECT_EQ(manager.m.IsCertInIE(keys.Base64(name).c_str()), 1);
  }
  // A certificate of someone else stays when the key's go.
  std::string foreign = keys.Der("B-sign");
  ASSERT_EQ(My().Add(std::span(reinterpret_cast<const uint8_t*>(foreign.data()), foreign.size())),
            platform::StoreError::None);
  // Only the four certificates of key 0 go. The added certificate of the other key remains,
  // leaving 1.
  ASSERT_EQ(manager.m.DeleteDevCert(0), 1);
  EXPECT_EQ(My().Entries().size(), 1u);
  EXPECT_EQ(manager.m.IsCertInIE(keys.Base64("A-sign").c_str()), 0);
  EXPECT_EQ(manager.m.IsCertInIE(keys.Base64("B-sign").c_str()), 1);
  EXPECT_EQ(manager.m.DeleteDevCert(0), 1);  // nothing left to remove is no failure
  // Reinstalling adds the four back beside the foreign one, giving 5.
  ASSERT_EQ(manager.m.InstallDevCert(0), 1);
  EXPECT_EQ(My().Entries().size(), 5u);

  // A key that went since the list, or an index of none, registers nothing.
  ASSERT_EQ(keys.Tool("unplug SoftKey-B"), 0);
  // The list still names SoftKey-B at index 1 after the unplug. The install is refused with the
  // unplugged text instead of using a stale entry.
  EXPECT_EQ(manager.m.InstallDevCert(1), 0);
  EXPECT_NE(manager.Error().find(Gbk("已拔出")), std::string::npos);
  for (long index : {2L, -1L}) {
    EXPECT_EQ(manager.m.InstallDevCert(index), 0);
    EXPECT_EQ(manager.m.DeleteDevCert(index), 0);
    EXPECT_NE(manager.Error(), "");
  }
  EXPECT_EQ(My().Entries().size(), 5u);
}

TEST_F(Morvane, PinsAreCheckedOnTheKeyAndNothingIsSpentWithoutAsking) {
  manager.m.InvalidDev();
  // 65 characters: the test treats this as a length no key takes, so it is refused before the key
  // is asked.
  std::string longPin(65, '1');
  enum Call { Verify, Change };
  struct Step {
    Call call;
    std::string pin, newPin;
    int result;
    long retries;
    bool deviceError;  // the key was not asked: the error text says why
    const char* left;  // the retries the key then holds
  } steps[] = {
      {Verify, kPinA, "", 1, 0, false, "6"},
      {Verify, "00000000", "", 0, 5, false, "5"},
      {Verify, "", "", 0, 0, true, "5"},       // an empty PIN costs nothing
      {Verify, longPin, "", 0, 0, true, "5"},  // nor one no key takes
      {Change, "00000000", "13572468", 0, 4, false, "4"},
      {Change, kPinA, "", 0, 0, true, "4"},
      {Change, kPinA, "13572468", 1, 0, false, "6"},
      {Verify, kPinA, "", 0, 5, false, "5"},
      {Verify, "13572468", "", 1, 0, false, "6"},
      {Verify, "x", "", 0, 5, false, "5"},
      {Verify, "x", "", 0, 4, false, "4"},
      {Verify, "x", "", 0, 3, false, "3"},
      {Verify, "x", "", 0, 2, false, "2"},
      {Verify, "x", "", 0, 1, false, "1"},
      {Verify, "x", "", 0, -1, false, "locked"},         // the last attempt locks the key
      {Verify, "13572468", "", 0, -1, false, "locked"},  // and the right PIN no longer opens it
      {Change, "13572468", "24681357", 0, -1, false, "locked"},
  };
  // Each step starts retries at 99, so each call must write it: 0 after success or when the key
  // was not asked, the count left after a wrong PIN, and -1 once locked. The tool's count shows
  // the key really holds that number. For example, a wrong PIN drops it from 6 to 5, and a
  // successful change restores 6.
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    long retries = 99;
    int result = s.call == Verify ? manager.m.VerifyPin(0, s.pin.c_str(), &retries)
                                  : manager.m.ChangePin(0, s.pin.c_str(), s.newPin.c_str(), &retries);
    EXPECT_EQ(result, s.result);
    EXPECT_EQ(retries, s.retries);
    EXPECT_EQ(manager.Error().empty(), !s.deviceError) << platform::GbkToUtf8(manager.Error());
    EXPECT_EQ(Retries("SoftKey-A"), s.left);
  }
  // No PIN reaches the key's files or its call log in the clear.
  for (const char* file : {"softkey.json", "calls.log"}) {
    // A file the key never wrote is skipped. In each existing file, none of the three PINs may
    // appear.
    if (!fs::exists(keys.home() / file)) continue;
    std::string bytes = testsupport::ReadFile(keys.home() / file);
    for (const char* pin : {kPinA, "13572468", "24681357"}) EXPECT_EQ(bytes.find(pin), std::string::npos) << file;
  }
}

TEST_F(Morvane, APinForAKeyThatWentReachesNoOtherKey) {
  manager.m.InvalidDev();
  // The list is built before the unplug, so index 0 still names the key that is now gone.
  ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0);
  long retries = 99;
  // Index 0 still names SoftKey-A, which is gone; SoftKey-B is not asked in its place.
  EXPECT_EQ(manager.m.VerifyPin(0, kPinB, &retries), 0);
  EXPECT_EQ(retries, 0);
  EXPECT_NE(manager.Error().find(Gbk("SoftKey-A 已拔出")), std::string::npos);
  // SoftKey-B's count stays 6, which shows the PIN was not tried on it.
  EXPECT_EQ(Retries("SoftKey-B"), "6");
  EXPECT_EQ(manager.m.VerifyPin(5, kPinB, &retries), 0);
  EXPECT_NE(manager.Error(), "");
  // Index 1 still names a key present at this point. Even with its own PIN the call gives 0 when
  // no retries pointer is passed.
  EXPECT_EQ(manager.m.VerifyPin(1, kPinB, nullptr), 0);
  // A key replaced by another of the same name is not asked either.
  ASSERT_EQ(keys.Tool("plug SoftKey-A"), 0);
  ASSERT_EQ(keys.Tool("remove-device SoftKey-B"), 0);
  ASSERT_EQ(keys.Tool("add-device SoftKey-B"), 0);
  ASSERT_EQ(keys.Tool("add-app SoftKey-B APP --pin " + std::string(kPinB)), 0);
  // The list's entry at index 1 describes the old SoftKey-B. The replaced key is refused with the
  // replaced text, and its untouched count proves the wrong PIN never reached it.
  EXPECT_EQ(manager.m.VerifyPin(1, "00000000", &retries), 0);
  EXPECT_NE(manager.Error().find(Gbk("已更换")), std::string::npos);
  EXPECT_EQ(Retries("SoftKey-B"), "6");
}

TEST_F(Morvane, ALibraryWithoutAPinFunctionIsTold) {
  for (const char* function : {"SKF_VerifyPIN", "SKF_ChangePIN"}) {
    SCOPED_TRACE(function);
    WriteConfig(Dev(testsupport::SoftKeyLibraryWithout(function)));
    manager.m.InvalidDev();
    // Listing still works with the reduced library. Only the PIN call that needs the missing
    // function fails, naming it, while the key's count stays 6.
    ASSERT_EQ(manager.m.GetDevNumber(), 2);
    long retries = 99;
    int result = std::string(function) == "SKF_VerifyPIN" ? manager.m.VerifyPin(0, kPinA, &retries)
                                                          : manager.m.ChangePin(0, kPinA, "13572468", &retries);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(retries, 0);
    EXPECT_NE(manager.Error().find(Gbk("缺少函数 ") + function), std::string::npos);
    EXPECT_EQ(Retries("SoftKey-A"), "6");
  }
}

TEST_F(Morvane, StoreCertificatesWithTheirStoreAndKind) {
  // The fixture stores are placed in home before InvalidIECert lists them.
  testsupport::UseFixtureStores(home);
  manager.m.InvalidIECert();
  struct Case {
    const char* name;
    int storeType, certType;
  } cases[] = {
      {"rsa-sign", 1, 13}, {"rsa-enc", 1, 13},       {"sm2-sign", 1, 21},      {"sm2-enc", 1, 22},
      {"rsa-bmp", 2, 11},  {"rsa-semicolon", 2, 11}, {"sm2-under-rsa", 2, 21}, {"rsa-under-sm2", 2, 21},
  };
  auto list = manager.StoreList();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = list.find(Base64File(testsupport::CertFixtureFiles() / (std::string(c.name) + ".der")));
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->second, std::make_pair(c.storeType, c.certType));
  }
  // rsa-nousage is in both stores: one row each.
  long both = 0;
  std::string nousage = Base64File(testsupport::CertFixtureFiles() / "rsa-nousage.der");
  for (long i = 0; i < manager.m.GetIECertNumber(); ++i) {
    _TIRN_IECERTINFO info;
    manager.m.GetIECertInfo(i, &info);
    if (nousage == info.szCert) both += info.nStoreType;
  }
  EXPECT_EQ(both, 3);
  // The certificate too large for a record is told, not cut.
  EXPECT_EQ(list.count(Base64File(testsupport::CertFixtureFiles() / "rsa-large.der")), 0u);
  EXPECT_NE(manager.Error().find(Gbk("1 张证书过大")), std::string::npos);
  _TIRN_IECERTINFO none;
  std::memset(&none, 'x', sizeof none);
  // An index equal to the count gives 0 and a record cleared of the 'x' filler.
  EXPECT_EQ(manager.m.GetIECertInfo(manager.m.GetIECertNumber(), &none), 0);
  EXPECT_STREQ(none.szCert, "");
  EXPECT_EQ(none.nCertType, 0);
}

TEST_F(Morvane, DeleteActsOnTheListedCertificateOnly) {
  testsupport::UseFixtureStores(home);
  manager.m.InvalidIECert();
  std::string sm2 = Base64File(testsupport::CertFixtureFiles() / "sm2-sign.der");
  std::string rsa = Base64File(testsupport::CertFixtureFiles() / "rsa-sign.der");
  // The indices come from the list built before the store is changed behind its back.
  long sm2Index = manager.IndexOf(sm2), rsaIndex = manager.IndexOf(rsa);
  ASSERT_GE(sm2Index, 0);
  ASSERT_GE(rsaIndex, 0);
  // rsa-sign lies before sm2-sign in the list. After it is deleted, a delete that used positions
  // alone would hit the wrong row at sm2Index.
  ASSERT_LT(rsaIndex, sm2Index);
  // Behind the list's back, a certificate before it goes.
  platform::CertStore my = My();
  size_t before = my.Entries().size();
  std::string rsaDer = testsupport::ReadFile(testsupport::CertFixtureFiles() / "rsa-sign.der");
  ASSERT_EQ(
      my.Delete(my.FindByDer(std::span(reinterpret_cast<const uint8_t*>(rsaDer.data()), rsaDer.size()))->thumbprint),
      platform::StoreError::None);
  EXPECT_EQ(manager.m.DeleteIECert(sm2Index), 1);
  // Two fewer: the one removed directly and sm2-sign removed through its stale index.
  EXPECT_EQ(My().Entries().size(), before - 2);
  EXPECT_EQ(manager.m.IsCertInIE(sm2.c_str()), 0);
  // The one already gone fails, and takes nothing else with it.
  EXPECT_EQ(manager.m.DeleteIECert(rsaIndex), 0);
  EXPECT_NE(manager.Error().find(Gbk("已不在")), std::string::npos);
  EXPECT_EQ(My().Entries().size(), before - 2);
  EXPECT_EQ(manager.m.DeleteIECert(manager.m.GetIECertNumber()), 0);
  // A certificate with a software key goes with its key.
  std::string enc = Base64File(testsupport::CertFixtureFiles() / "rsa-enc.der");
  std::string encDer = testsupport::ReadFile(testsupport::CertFixtureFiles() / "rsa-enc.der");
  platform::CertStore fresh = My();
  const platform::StoreEntry* entry =
      fresh.FindByDer(std::span(reinterpret_cast<const uint8_t*>(encDer.data()), encDer.size()));
  ASSERT_TRUE(entry && entry->hasPrivateKeyFile);
  fs::path keyFile = home.path() / "certstore/MY" / (entry->fileStem + ".key");
  ASSERT_TRUE(fs::exists(keyFile));
  // The list is rebuilt after the changes before the index of rsa-enc is looked up.
  manager.m.InvalidIECert();
  EXPECT_EQ(manager.m.DeleteIECert(manager.IndexOf(enc)), 1);
  // Deleting the certificate also removes its private key file from the store folder.
  EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(Morvane, AnUnreadableStoreFileIsToldAndLeftAlone) {
  testsupport::UseFixtureStores(home);
  fs::path junk = home.path() / "certstore/MY/0000.cer";
  // The unreadable file is counted in the error. The rest of the store is still listed, and the
  // file's bytes stay as written.
  testsupport::WriteFile(junk, "not a certificate");
  manager.m.InvalidIECert();
  EXPECT_GT(manager.m.GetIECertNumber(), 0);
  EXPECT_NE(manager.Error().find(Gbk("1 个证书文件无法读取")), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(junk), "not a certificate");
  // A store that cannot be opened (here a file where its folder should be) lists nothing of it.
  fs::remove_all(home.path() / "certstore/ADDRESSBOOK");
  // A plain file in place of the ADDRESSBOOK folder keeps that store from opening. The error names
  // it, and every remaining row comes from store type 1.
  testsupport::WriteFile(home.path() / "certstore/ADDRESSBOOK", "");
  manager.m.InvalidIECert();
  EXPECT_NE(manager.Error().find(Gbk("无法打开证书存储区 ADDRESSBOOK")), std::string::npos);
  for (const auto& [text, types] : manager.StoreList()) EXPECT_EQ(types.first, 1);
}

TEST_F(Morvane, DeleteAllCertForgetsTheListsAndDeletesNothing) {
  testsupport::UseFixtureStores(home);
  manager.m.InvalidDev();
  manager.m.InvalidIECert();
  size_t stored = My().Entries().size();
  // Both lists become empty while the store keeps every entry. InvalidDev afterwards lists the two
  // keys again.
  manager.m.DeleteAllCert();
  EXPECT_EQ(manager.m.GetDevNumber(), 0);
  EXPECT_EQ(manager.m.GetIECertNumber(), 0);
  EXPECT_EQ(My().Entries().size(), stored);
  manager.m.InvalidDev();
  EXPECT_EQ(manager.m.GetDevNumber(), 2);
}

TEST(MorvaneLibrary, ShowsTheClassAlone) {
  // The listing holds the demangled dynamic symbols the library defines. Each line must belong to
  // the class, any other line fails the test, and at least 20 methods are expected.
  auto r = RunCommand("nm -D --defined-only -C " + ShellQuote(MORVANE_LIBRARY_PATH));
  ASSERT_EQ(r.exitCode, 0);
  std::istringstream lines(r.output);
  std::string line;
  int methods = 0;
  while (std::getline(lines, line)) {
    if (line.find("CQUVOCertManager::") != std::string::npos) ++methods;
    else ADD_FAILURE() << line;
  }
  EXPECT_GE(methods, 20);
}
