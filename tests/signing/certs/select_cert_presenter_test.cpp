/*
 * Checks SelectCertPresenter apart from any widget. It is built from candidate records and an
 * optional search function, sorts candidates into kinds by provider name, lists rows for the
 * chosen kind and keeps a selected row. Accept, View and Refresh turn that selection into outcomes
 * holding a chosen record, DER or a message. Records are made by hand with only CN, provider,
 * usage and a short Base64 certificate set.
 */
#include "signing/certs/select_cert_presenter.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/text.h"
#include "signing/certs/cert_record.h"
#include "tests/support/cert_fixture.h"

using namespace sablin::certs;
using platform::Gbk;

namespace {

// strcpy needs each text to fit its field; only short texts are passed.
CertInfoRecord Candidate(const char* cn, const char* csp, int usage) {
  CertInfoRecord record{};
  std::strcpy(record.subjectCN, cn);
  std::strcpy(record.cspName, csp);
  std::strcpy(record.certificate, "MAA=");
  record.usage = usage;
  return record;
}

std::vector<std::string> Shown(const SelectCertPresenter& presenter) {
  std::vector<std::string> names;
  for (const auto& row : presenter.Rows()) names.push_back(row.issuedTo);
  return names;
}

// One candidate each with usage 2, 1 and -1, with providers that fall into different kinds.
const std::vector<CertInfoRecord> kThree = {Candidate("A", "Ketravo SoftKey CSP", 2),
                                            Candidate("B", "Microsoft Enhanced Cryptographic Provider v1.0", 1),
                                            Candidate("C", "", -1)};

}  // namespace

TEST(SelectCertPresenter, KindsFilterTheRows) {
  SelectCertPresenter presenter(kThree, nullptr);
  EXPECT_EQ(presenter.Kind(), std::nullopt);
  EXPECT_EQ(Shown(presenter), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(presenter.SelectedRow(), 0u);
  // A row's type follows usage: 2 is a signing certificate, 1 an encryption certificate, anything
  // else other.
  EXPECT_EQ(presenter.Rows()[0].type, Gbk("签名证书"));
  EXPECT_EQ(presenter.Rows()[1].type, Gbk("加密证书"));
  EXPECT_EQ(presenter.Rows()[2].type, Gbk("其它证书"));

  // Kind 1 takes providers whose name contains "Microsoft"; kind 0 takes the rest, an empty
  // provider name included.
  presenter.SelectKind(0);
  EXPECT_EQ(Shown(presenter), (std::vector<std::string>{"A", "C"}));
  presenter.SelectKind(1);
  EXPECT_EQ(Shown(presenter), (std::vector<std::string>{"B"}));
  // candidate is the index in the constructor's list, so B keeps index 1 after filtering.
  EXPECT_EQ(presenter.Rows()[0].candidate, 1u);
  auto outcome = presenter.Accept();
  ASSERT_TRUE(outcome.chosen);
  EXPECT_STREQ(outcome.chosen->subjectCN, "B");

  // "Microsoft" is looked for case-sensitively.
  EXPECT_EQ(SelectCertPresenter::KindOf(Candidate("x", "microsoft", 0)), 0);
  EXPECT_EQ(SelectCertPresenter::KindOf(Candidate("x", "A Microsoft one", 0)), 1);
}

TEST(SelectCertPresenter, NothingSelectedAsksForASelection) {
  SelectCertPresenter presenter(kThree, nullptr);
  presenter.SelectRow(std::nullopt);
  for (const auto& outcome : {presenter.Accept(), presenter.View()}) {
    EXPECT_FALSE(outcome.chosen);
    EXPECT_TRUE(outcome.der.empty());
    EXPECT_EQ(outcome.message, Gbk("请选择一个证书!"));
  }
  // A row past the end clears the selection instead of keeping the old one.
  presenter.SelectRow(3);  // past the rows
  EXPECT_EQ(presenter.SelectedRow(), std::nullopt);
  SelectCertPresenter empty({}, nullptr);
  EXPECT_EQ(empty.SelectedRow(), std::nullopt);
  EXPECT_EQ(empty.Accept().message, Gbk("请选择一个证书!"));
}

TEST(SelectCertPresenter, ViewGivesTheSelectedCertificate) {
  auto der = testsupport::FixtureDer("rsa-sign");
  CertInfoRecord record = kThree[0];
  std::strcpy(record.certificate, base64::Encode(der).c_str());
  CertInfoRecord broken = kThree[1];
  std::strcpy(broken.certificate, "%%%");
  SelectCertPresenter presenter({record, broken}, nullptr);
  EXPECT_EQ(presenter.View().der, der);
  presenter.SelectRow(1);
  auto outcome = presenter.View();  // not Base64: no viewer and no message
  EXPECT_TRUE(outcome.der.empty());
  EXPECT_TRUE(outcome.message.empty());
}

TEST(SelectCertPresenter, RefreshRerunsTheSearch) {
  int runs = 0;
  // The search returns code 0 and two candidates; refreshing keeps kind 0, so only C is shown and
  // row 0 is selected.
  SearchResult next{0, {kThree[2], kThree[1]}};
  SelectCertPresenter presenter(kThree, [&] {
    ++runs;
    return next;
  });
  presenter.SelectKind(0);
  EXPECT_EQ(presenter.Refresh(), "");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Shown(presenter), (std::vector<std::string>{"C"}));  // by the selected kind
  EXPECT_EQ(presenter.SelectedRow(), 0u);
  EXPECT_STREQ(presenter.Accept().chosen->subjectCN, "C");

  // A nonzero code gives the store message and empties the rows; clearing the kind still shows
  // nothing, as the candidates are gone.
  next = SearchResult{-10101010, {}};
  EXPECT_EQ(presenter.Refresh(), Gbk("打开证书库失败!"));
  EXPECT_TRUE(presenter.Rows().empty());
  EXPECT_EQ(presenter.Accept().message, Gbk("请选择一个证书!"));
  presenter.SelectKind(std::nullopt);
  EXPECT_TRUE(presenter.Rows().empty());
}
