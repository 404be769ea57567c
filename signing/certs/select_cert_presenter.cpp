/*
 * Holds the candidate records and derives the table rows from them. SelectKind filters by kind,
 * rebuilds rows_ with each row keeping its record's index, and selects the first row. Accept and
 * View resolve the selected row back to its record through that index. Refresh reloads the
 * candidates through the stored callback and filters again by the last kind.
 */
#include "signing/certs/select_cert_presenter.h"

#include "platform/base64.h"
#include "platform/text.h"
#include "signing/certs/cert_record.h"

namespace sablin::certs {

SelectCertPresenter::SelectCertPresenter(std::vector<CertInfoRecord> candidates, std::function<SearchResult()> refresh)
    : candidates_(std::move(candidates)), refresh_(std::move(refresh)) {
  // Starts unfiltered, so every candidate becomes a row and the first row is selected.
  SelectKind(std::nullopt);
}

int SelectCertPresenter::KindOf(const CertInfoRecord& record) {
  return FieldText(record.cspName).find("Microsoft") != std::string_view::npos ? 1 : 0;
}

std::string SelectCertPresenter::TypeText(int usage) {
  if (usage == 1) return platform::Gbk("加密证书");
  if (usage == 2) return platform::Gbk("签名证书");
  return platform::Gbk("其它证书");
}

void SelectCertPresenter::SelectRow(std::optional<size_t> row) {
  // An out-of-range row clears the selection; for example, row 3 with three rows gives none.
  selected_ = row && *row < rows_.size() ? row : std::nullopt;
}

void SelectCertPresenter::SelectKind(std::optional<int> kind) {
  kind_ = kind;
  rows_.clear();
  for (size_t i = 0; i < candidates_.size(); ++i) {
    const CertInfoRecord& record = candidates_[i];
    // With no kind every record is listed; the index i, not the row number, leads back to the
    // record.
    if (kind && KindOf(record) != *kind) continue;
    rows_.push_back({TypeText(record.usage), std::string(FieldText(record.subjectCN)),
                     std::string(FieldText(record.issuerCN)), std::string(FieldText(record.validFrom)),
                     std::string(FieldText(record.validTo)), i});
  }
  SelectRow(rows_.empty() ? std::nullopt : std::optional<size_t>(0));
}

const CertInfoRecord* SelectCertPresenter::SelectedCandidate() const {
  if (!selected_ || *selected_ >= rows_.size()) return nullptr;
  size_t index = rows_[*selected_].candidate;
  // The index is checked as well, since rows_ and candidates_ are separate vectors.
  return index < candidates_.size() ? &candidates_[index] : nullptr;
}

SelectCertPresenter::Outcome SelectCertPresenter::Accept() const {
  Outcome outcome;
  if (const CertInfoRecord* record = SelectedCandidate()) outcome.chosen = *record;
  else outcome.message = platform::Gbk("请选择一个证书!");
  return outcome;
}

SelectCertPresenter::Outcome SelectCertPresenter::View() const {
  Outcome outcome;
  const CertInfoRecord* record = SelectedCandidate();
  if (!record) outcome.message = platform::Gbk("请选择一个证书!");
  else base64::Decode(FieldText(record->certificate), outcome.der);
  return outcome;
}

std::string SelectCertPresenter::Refresh() {
  // Cleared first, so a failed search leaves no candidates.
  candidates_.clear();
  SearchResult result = refresh_ ? refresh_() : SearchResult{};
  std::string message;
  if (result.error != 0) message = platform::Gbk("打开证书库失败!");
  else candidates_ = std::move(result.candidates);
  // Keeps the kind filter across a refresh, but the selection goes back to the first row.
  SelectKind(kind_);
  return message;
}

}  // namespace sablin::certs
