// SetCertChooseType, SetCert, SetCertEx and GetCertInfo over the fixture stores, with a scripted
// chooser in place of the dialog.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/certstore/cert_store.h"
#include "platform/text.h"
#include "signing/certs/cert_chooser.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

using namespace sablin::certs;
using platform::Gbk;
using testsupport::FixtureDer;

namespace {

// Answers with a candidate's index, or cancels; remembers what it was asked.
class ScriptedChooser : public CertChooser {
 public:
  // Counts the call before any throw, so a throwing call is still counted. It records the
  // candidates and usage from the request. With refreshFirst, it runs the request's own refresh
  // and replaces the candidates with the new search, keeping the error it reports. An answer that
  // is negative or past the end cancels. Otherwise it returns a copy of the chosen candidate.
  std::optional<CertInfoRecord> Choose(const ChooseRequest& request) override {
    ++calls;
    if (throws) throw std::system_error(EAGAIN, std::generic_category(), "no thread for the dialog");
    candidates = request.candidates;
    usage = request.usage;
    if (refreshFirst) {
      SearchResult again = request.refresh();
      refreshError = again.error;
      candidates = again.candidates;
    }
    if (answer < 0 || static_cast<size_t>(answer) >= candidates.size()) return std::nullopt;
    return candidates[static_cast<size_t>(answer)];
  }
  // The default of -1 cancels, so a test must set an index to accept one.
  int answer = -1;
  bool refreshFirst = false;
  bool throws = false;  // as the dialog does when its GUI thread cannot start
  int calls = 0;
  // Starts at a value no check expects, which shows whether a request reached the chooser.
  int usage = -99;
  int32_t refreshError = 0;
  std::vector<CertInfoRecord> candidates;
};

// The fixture names of records, by their certificate.
std::vector<std::string> Names(const std::vector<CertInfoRecord>& records) {
  // Built once, on the first call. It maps the Base64 of each fixture's DER to the fixture's name.
  // Records hold their certificate as Base64 text, so the record's own field is the lookup key. An
  // unknown certificate becomes "?", so the failure message shows it.
  static const std::map<std::string, std::string> byBase64 = [] {
    std::map<std::string, std::string> map;
    for (const char* name : {"rsa-sign", "rsa-enc", "rsa-nousage", "sm2-sign", "sm2-enc", "rsa-large", "rsa-bmp",
                             "rsa-semicolon", "sm2-under-rsa", "rsa-under-sm2", "rsa-ca", "sm2-ca"}) {
      map[base64::Encode(FixtureDer(name))] = name;
    }
    return map;
  }();
  std::vector<std::string> names;
  for (const auto& record : records) {
    auto it = byBase64.find(std::string(FieldText(record.certificate)));
    names.push_back(it == byBase64.end() ? "?" : it->second);
  }
  return names;
}

CertInfoRecord RecordOf(const std::string& name) {
  CertInfoRecord record{};
  // Uses EXPECT rather than ASSERT, so a fill failure is reported and the record is still returned
  // to the caller.
  EXPECT_EQ(FillCertInfoRecord(FixtureDer(name), "", record), FillResult::Filled);
  return record;
}

class CertExports : public ::testing::Test {
 protected:
  // Points the stores at fixture copies under a fresh temporary home. It pins the time zone so
  // local-time output does not depend on the machine. It resets the shared state and installs the
  // scripted chooser, so no dialog opens.
  void SetUp() override {
    testsupport::UseFixtureStores(home_);
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    sablin::ResetStateForTest();
    SetCertChooserForTest(&chooser_);
  }
  // Turns off any store-open failure a test left on and resets the state, so the next test starts
  // from the fixture stores alone.
  void TearDown() override {
    SetCertChooserForTest(nullptr);
    platform::SetStoreOpenFailureForTest("MY", false);
    platform::SetStoreOpenFailureForTest("ADDRESSBOOK", false);
    sablin::ResetStateForTest();
    ::unsetenv("KETRAVO_HOME");
  }
  testsupport::TempDir home_;
  ScriptedChooser chooser_;
};

}  // namespace

// Table-driven. With choose type 0 and a chooser that cancels, every call returns -1. A case
// either reaches the chooser with candidates, giving -10101011 and one call, or finds none, giving
// -10101018 and no call.
TEST_F(CertExports, FiltersChooseTheCandidates) {
  const std::string zhang = Gbk("张三");
  const std::string rsaCa = "CN=Ketravo RSA CA,O=Ketravo Test,C=CN";
  const std::string sm2Ca = "CN=Ketravo SM2 CA,O=Ketravo Test,C=CN";
  const std::string sm2EncBase64 = base64::Encode(FixtureDer("sm2-enc"));
  struct Case {
    const char* title;
    bool ex;  // SetCertEx, else SetCert
    std::string usage, subject, serial, email, issuers, certificate, algorithm;
    // The order of names is the order in which the chooser receives the candidates, so the search
    // order is part of the check.
    std::vector<std::string> expected;  // empty: -10101018
  } cases[] = {
      {"SetCert offers RSA only",
       false,
       "",
       "",
       "",
       "",
       "",
       "",
       "",
       {"rsa-sign", "rsa-enc", "rsa-nousage", "rsa-bmp", "rsa-semicolon", "sm2-under-rsa"}},
      {"signing: MY only, no key usage passes", false, "SC", "", "", "", "", "", "", {"rsa-sign", "rsa-nousage"}},
      {"VS is signing", false, "VS", "", "", "", "", "", "", {"rsa-sign", "rsa-nousage"}},
      {"encryption", false, "EC", "", "", "", "", "", "", {"rsa-enc", "rsa-nousage", "rsa-semicolon", "sm2-under-rsa"}},
      {"DC is encryption",
       false,
       "DC",
       "",
       "",
       "",
       "",
       "",
       "",
       {"rsa-enc", "rsa-nousage", "rsa-semicolon", "sm2-under-rsa"}},
      {"usage texts are case-sensitive",
       false,
       "sc",
       "",
       "",
       "",
       "",
       "",
       "",
       {"rsa-sign", "rsa-enc", "rsa-nousage", "rsa-bmp", "rsa-semicolon", "sm2-under-rsa"}},
      {"SetCertEx any algorithm",
       true,
       "",
       "",
       "",
       "",
       "",
       "",
       "",
       {"rsa-sign", "rsa-enc", "rsa-nousage", "sm2-sign", "sm2-enc", "rsa-bmp", "rsa-semicolon", "sm2-under-rsa",
        "rsa-under-sm2"}},
      {"SM2 follows the issuer's signature",
       true,
       "",
       "",
       "",
       "",
       "",
       "",
       "SM2",
       {"sm2-sign", "sm2-enc", "rsa-under-sm2"}},
      {"SM2 signing", true, "SC", "", "", "", "", "", "SM2", {"sm2-sign"}},
      {"RSA",
       true,
       "",
       "",
       "",
       "",
       "",
       "",
       "RSA",
       {"rsa-sign", "rsa-enc", "rsa-nousage", "rsa-bmp", "rsa-semicolon", "sm2-under-rsa"}},
      {"algorithm texts are exact", true, "SC", "", "", "", "", "", "sm2", {"rsa-sign", "rsa-nousage", "sm2-sign"}},
      {"CN in MY", false, "", zhang, "", "", "", "", "", {"rsa-sign", "rsa-enc"}},
      {"CN in MY, encryption", false, "EC", zhang, "", "", "", "", "", {"rsa-enc"}},
      {"no CN in ADDRESSBOOK", false, "", Gbk("赵六"), "", "", "", "", "", {}},
      {"no CN in SetCertEx", true, "", zhang, "", "", "", "", "", {}},
      {"DN in SetCertEx", true, "", "CN=" + zhang + ",O=Ketravo Test,C=CN", "", "", "", "", "", {"rsa-enc"}},
      {"DN in ADDRESSBOOK", false, "", Gbk("CN=赵六,O=测试机构,C=CN"), "", "", "", "", "", {"rsa-bmp"}},
      {"DN with every prefix",
       true,
       "",
       Gbk("E=zhangsan@example.cn,CN=张三,OU=签名部门,O=Ketravo Test,L=海淀,S=北京,C=CN"),
       "",
       "",
       "",
       "",
       "",
       {"rsa-sign"}},
      {"serial in lower case", false, "", "", "0a0201", "", "", "", "", {"rsa-sign"}},
      {"serial with its sign byte", false, "", "", "0080", "", "", "", "", {"rsa-enc"}},
      {"serial without its sign byte", false, "", "", "80", "", "", "", "", {}},
      {"e-mail", false, "", "", "", "zhangsan@example.cn", "", "", "", {"rsa-sign"}},
      {"e-mail is exact", false, "", "", "", "ZHANGSAN@example.cn", "", "", "", {}},
      {"issuers: either of two",
       true,
       "",
       "",
       "",
       "",
       sm2Ca + ";" + rsaCa,
       "",
       "",
       {"rsa-sign", "rsa-enc", "rsa-nousage", "sm2-sign", "sm2-enc", "rsa-bmp", "sm2-under-rsa", "rsa-under-sm2"}},
      {"issuers: empty pieces count",
       true,
       "",
       "",
       "",
       "",
       ";" + sm2Ca + ";",
       "",
       "",
       {"sm2-sign", "sm2-enc", "rsa-under-sm2"}},
      {"issuers: a DN holding ';' as the whole filter",
       true,
       "",
       "",
       "",
       "",
       "CN=Semi;Colon CA,O=A;B,C=CN",
       "",
       "",
       {"rsa-semicolon"}},
      {"issuers: no match", true, "", "", "", "", "CN=Semi", "", "", {}},
      {"certificate", true, "", "", "", "", "", sm2EncBase64, "", {"sm2-enc"}},
      {"certificate: SetCert drops SM2", false, "", "", "", "", "", sm2EncBase64, "", {}},
      {"certificate: not Base64", true, "", "", "", "", "", "%%%", "", {}},
      {"a certificate too large for the record is passed over",
       true,
       "",
       "",
       "",
       "",
       "",
       base64::Encode(FixtureDer("rsa-large")),
       "",
       {}},
      {"over-long filter", true, "", std::string(100000, 'x'), "", "", "", "", "", {}},
  };
  // Choose type 0 asks the chooser even when there is a single candidate, so every case with a
  // match shows its full candidate list.
  SetCertChooseType(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh chooser per case keeps the call count and candidates of earlier cases out of this
    // one.
    chooser_ = ScriptedChooser();
    // Clearing the last error ensures that the code checked below comes from this call.
    sablin::State().lastErrorCode = 0;
    CertInfoRecord record{};
    int rc = c.ex ? SetCertEx(c.usage.c_str(), c.subject.c_str(), c.serial.c_str(), c.email.c_str(), c.issuers.c_str(),
                              c.certificate.c_str(), c.algorithm.c_str(), &record)
                  : SetCert(c.usage.c_str(), c.subject.c_str(), c.serial.c_str(), c.email.c_str(), c.issuers.c_str(),
                            c.certificate.c_str(), &record);
    EXPECT_EQ(rc, -1);  // the chooser cancels
    if (c.expected.empty()) {
      EXPECT_EQ(GetErrorCode(), -10101018);
      EXPECT_EQ(chooser_.calls, 0);
    } else {
      EXPECT_EQ(GetErrorCode(), -10101011);
      EXPECT_EQ(chooser_.calls, 1);
      EXPECT_EQ(Names(chooser_.candidates), c.expected);
      // Expected usage: "SC" and "VS" map to 2, "EC" and "DC" map to 1, and anything else maps to
      // 0. For example, lower-case "sc" gives 0 together with the unfiltered candidate list.
      EXPECT_EQ(chooser_.usage, c.usage == "SC" || c.usage == "VS" ? 2 : c.usage == "EC" || c.usage == "DC" ? 1 : 0);
    }
  }
}

TEST_F(CertExports, ChoiceByChooseType) {
  // One match with choose type 1 (the default): taken without asking.
  CertInfoRecord record{};
  // Null filters are accepted here. The serial in upper case matches the same certificate as
  // "0a0201" in lower case.
  ASSERT_EQ(SetCert("", "", "0A0201", nullptr, nullptr, nullptr, &record), 0);
  EXPECT_EQ(chooser_.calls, 0);
  CertInfoRecord expected = RecordOf("rsa-sign");
  // The expected record is the fixture record with only the provider name added, compared byte for
  // byte.
  std::strcpy(expected.cspName, platform::kSoftwareKeyProvider);
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);

  // Choose type 0: the dialog even for one.
  ASSERT_EQ(SetCertChooseType(0), 0);
  chooser_.answer = 0;
  ASSERT_EQ(SetCert("", "", "0A0201", "", "", "", &record), 0);
  EXPECT_EQ(chooser_.calls, 1);
  EXPECT_EQ(Names(chooser_.candidates), std::vector<std::string>{"rsa-sign"});

  // Several with choose type 1: the dialog, and its answer is the record.
  ASSERT_EQ(SetCertChooseType(1), 0);
  chooser_.answer = 2;
  // In SetCertEx, "SC" without an algorithm filter offers rsa-sign, rsa-nousage and sm2-sign, as
  // the "algorithm texts are exact" case shows. Index 2 therefore selects sm2-sign.
  ASSERT_EQ(SetCertEx("SC", "", "", "", "", "", "", &record), 0);
  EXPECT_EQ(chooser_.calls, 2);
  EXPECT_EQ(Names({record}), std::vector<std::string>{"sm2-sign"});
  EXPECT_STREQ(record.cspName, "Ketravo SoftKey CSP v1.0");
}

TEST_F(CertExports, FailuresLeaveTheRecordAsItWas) {
  CertInfoRecord record{};
  ASSERT_EQ(SetCert("", "", "0A0201", "", "", "", &record), 0);
  // Each failure below must leave the record identical to this snapshot, which is checked at the
  // end.
  const CertInfoRecord before = record;

  chooser_.answer = -1;
  EXPECT_EQ(SetCertEx("", "", "", "", "", "", "", &record), -1);  // cancelled
  EXPECT_EQ(GetErrorCode(), -10101011);
  EXPECT_EQ(SetCert("", "nobody", "", "", "", "", &record), -1);
  EXPECT_EQ(GetErrorCode(), -10101018);
  platform::SetStoreOpenFailureForTest("ADDRESSBOOK", true);
  // "SC" does not search ADDRESSBOOK, yet it must open.
  EXPECT_EQ(SetCert("SC", "", "0A0201", "", "", "", &record), -1);
  EXPECT_EQ(GetErrorCode(), -10101010);
  platform::SetStoreOpenFailureForTest("ADDRESSBOOK", false);
  platform::SetStoreOpenFailureForTest("MY", true);
  EXPECT_EQ(SetCertEx("", "", "", "", "", "", "", &record), -1);
  EXPECT_EQ(GetErrorCode(), -10101010);
  platform::SetStoreOpenFailureForTest("MY", false);
  // An exception inside the export does not cross the interface: a failure like any other.
  chooser_.throws = true;
  EXPECT_EQ(SetCertEx("", "", "", "", "", "", "", &record), -1);
  // The throw is turned into -10101002 rather than propagating out of SetCertEx.
  EXPECT_EQ(GetErrorCode(), -10101002);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  // Only two calls reached the chooser: the cancelled one and the throwing one. The unmatched
  // search and the store failures stopped before it.
  EXPECT_EQ(chooser_.calls, 2);

  // Clearing the last error ensures that -10101001 comes from the missing record pointer, even
  // though the filters are valid.
  sablin::State().lastErrorCode = 0;
  EXPECT_EQ(SetCert("", "", "", "", "", "", nullptr), -1);
  EXPECT_EQ(GetErrorCode(), -10101001);
  EXPECT_EQ(SetCertEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(GetErrorCode(), -10101001);
}

TEST_F(CertExports, NullFiltersAreEmpty) {
  SetCertChooseType(0);
  CertInfoRecord record{};
  EXPECT_EQ(SetCertEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record), -1);
  // Nine is the same count as the unfiltered SetCertEx row in FiltersChooseTheCandidates, so null
  // filters behave like empty ones.
  EXPECT_EQ(chooser_.candidates.size(), 9u);
}

TEST_F(CertExports, AStoreFileThatIsNoCertificateIsPassedOver) {
  testsupport::WriteFile(home_ / "certstore/MY/0000000000000000000000000000000000000000.cer", "junk");
  testsupport::WriteFile(home_ / "certstore/ADDRESSBOOK/junk.cer", std::string(5000, '\x30'));
  SetCertChooseType(0);
  CertInfoRecord record{};
  EXPECT_EQ(SetCertEx("", "", "", "", "", "", "", &record), -1);
  // The count stays at nine. Files that do not parse as certificates neither fail the search nor
  // add candidates, whether the file is short or long.
  EXPECT_EQ(chooser_.candidates.size(), 9u);
}

TEST_F(CertExports, RefreshRerunsTheCallersSearch) {
  SetCertChooseType(0);
  chooser_.refreshFirst = true;
  chooser_.answer = 0;
  // A new certificate in MY that the search excludes (SM2 in SetCert) and one that it admits.
  auto my = platform::CertStore::Open("MY");
  // The rsa-under-sm2 certificate added to MY is SM2, so SetCert must exclude it. The
  // sm2-under-rsa certificate is RSA and must be admitted under "SC".
  ASSERT_EQ(my->Add(FixtureDer("rsa-under-sm2")), platform::StoreError::None);
  ASSERT_EQ(my->Add(FixtureDer("sm2-under-rsa")), platform::StoreError::None);
  CertInfoRecord record{};
  ASSERT_EQ(SetCert("SC", "", "", "", "", "", &record), 0);
  // The chooser refreshed before answering. These candidates therefore come from the refresh,
  // which reran SetCert's own filters and usage.
  EXPECT_EQ(Names(chooser_.candidates), (std::vector<std::string>{"rsa-sign", "rsa-nousage", "sm2-under-rsa"}));

  // A refresh whose stores do not open reports it with no candidates.
  chooser_.answer = -1;
  struct FailOnRefresh : CertChooser {
    std::optional<CertInfoRecord> Choose(const ChooseRequest& request) override {
      // Turns on the MY failure inside Choose, so the first search succeeds and only the refresh
      // meets the failure. TearDown turns it off again.
      platform::SetStoreOpenFailureForTest("MY", true);
      result = request.refresh();
      return std::nullopt;
    }
    SearchResult result;
  } failing;
  SetCertChooserForTest(&failing);
  EXPECT_EQ(SetCert("SC", "", "", "", "", "", &record), -1);
  EXPECT_EQ(failing.result.error, -10101010);
  EXPECT_TRUE(failing.result.candidates.empty());
}

TEST_F(CertExports, ChooseTypeTakesZeroOrOne) {
  EXPECT_EQ(SetCertChooseType(0), 0);
  EXPECT_EQ(sablin::State().certChooseType, 0);
  for (int bad : {2, -1, 100}) {
    // Values other than 0 and 1 are rejected with -10101001, and the previous choose type is kept.
    EXPECT_EQ(SetCertChooseType(bad), -1);
    EXPECT_EQ(GetErrorCode(), -10101001);
    EXPECT_EQ(sablin::State().certChooseType, 0);
  }
  EXPECT_EQ(SetCertChooseType(1), 0);
  EXPECT_EQ(sablin::State().certChooseType, 1);
}

TEST_F(CertExports, CertInfoTypes) {
  CertInfoRecord record = RecordOf("rsa-sign");
  auto openssl = [](const std::string& options) {
    auto pem = testsupport::CertFixtureFiles() / "rsa-sign.pem";
    std::string text =
        testsupport::RunCommand("openssl x509 -noout -in " + testsupport::ShellQuote(pem.string()) + " " + options)
            .output;
    // Takes the text between the first "=" and the first newline of the openssl output, which is
    // the value after its label.
    return text.substr(text.find('=') + 1, text.find('\n') - text.find('=') - 1);
  };
  auto localTime = [&](const char* option) {
    std::string date = openssl(option);
    std::string text =
        testsupport::RunCommand("date -d " + testsupport::ShellQuote(date) + " '+%Y年%-m月%-d日 %-H:%-M:%-S'").output;
    return Gbk(text.substr(0, text.find('\n')));
  };
  struct Case {
    int type;
    const char* oid;
    std::string out;
  } cases[] = {
      {0, "", Gbk("E=zhangsan@example.cn,CN=张三,OU=签名部门,O=Ketravo Test,L=海淀,S=北京,C=CN")},
      {1, "", "CN=Ketravo RSA CA,O=Ketravo Test,C=CN"},
      {2, "", "0a0201"},
      {3, "", "3"},
      {4, "", "zhangsan@example.cn"},
      {5, "", localTime("-startdate")},
      {6, "", localTime("-enddate")},
      {7, "1.2.3.4.5.6", "abc"},
      {8, "", base64::Encode(FixtureDer("rsa-sign"))},
      {9, "", "RSA"},
  };
  for (const auto& c : cases) {
    // The marker value shows whether the call wrote to out.
    std::string out = "as passed";
    sablin::State().lastErrorCode = 0;
    GetCertInfo(c.type, c.oid, &record, out);
    EXPECT_EQ(out, c.out) << c.type;
    EXPECT_EQ(GetErrorCode(), 0) << c.type;
  }
  std::string out = "as passed";
  // An OID not present in the certificate empties out and sets -10101034. A null OID also empties
  // out.
  GetCertInfo(7, "1.2.3.4.5.99", &record, out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(GetErrorCode(), -10101034);
  out = "as passed";
  GetCertInfo(7, nullptr, &record, out);
  EXPECT_EQ(out, "");

  // Type 9 by the record's algorithm.
  for (auto [algorithm, text] : {std::pair{2, "SM2"}, {1, "RSA"}, {0, "as passed"}, {3, "as passed"}}) {
    record.algorithm = algorithm;
    out = "as passed";
    GetCertInfo(9, "", &record, out);
    EXPECT_EQ(out, text);
  }
}

// Every case must leave out untouched and set its own error code. The type-10 cases show the order
// of checks: with a valid certificate, type 10 gives -10101001, but with an empty certificate
// field it gives -10101018. The certificate is therefore checked before the type range.
TEST_F(CertExports, CertInfoFailures) {
  CertInfoRecord record = RecordOf("rsa-sign");
  struct Case {
    const char* title;
    std::function<void(CertInfoRecord&)> change;
    int type;
    int code;
  } cases[] = {
      {"type 10 after decoding", [](CertInfoRecord&) {}, 10, -10101001},
      {"type -1", [](CertInfoRecord&) {}, -1, -10101001},
      {"no certificate", [](CertInfoRecord& r) { r = CertInfoRecord{}; }, 0, -10101018},
      {"no certificate, type 10", [](CertInfoRecord& r) { std::memset(r.certificate, 0, sizeof r.certificate); }, 10,
       -10101018},
      {"not Base64", [](CertInfoRecord& r) { std::strcpy(r.certificate, "%%%"); }, 0, -10101009},
      {"not a certificate", [](CertInfoRecord& r) { std::strcpy(r.certificate, "MAMCAQE="); }, 2, -10101009},
      {"a field without its NUL", [](CertInfoRecord& r) { std::memset(r.certificate, 'A', sizeof r.certificate); }, 8,
       -10101009},
  };
  for (const auto& c : cases) {
    CertInfoRecord changed = record;
    c.change(changed);
    std::string out = "as passed";
    sablin::State().lastErrorCode = 0;
    GetCertInfo(c.type, "", &changed, out);
    EXPECT_EQ(out, "as passed") << c.title;
    EXPECT_EQ(GetErrorCode(), c.code) << c.title;
  }
  std::string out = "as passed";
  // A null record leaves out unchanged and sets -10101001.
  GetCertInfo(0, "", nullptr, out);
  EXPECT_EQ(out, "as passed");
  EXPECT_EQ(GetErrorCode(), -10101001);
}
