#pragma once
// What the certificate selection dialog shows and decides, without a screen: the candidates, the
// kind filter, the rows, the selected row, OK, view and refresh. Texts are ANSI.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signing/certs/cert_search.h"
#include "signing/sablin.h"

namespace sablin::certs {

class SelectCertPresenter {
 public:
  struct Row {
    std::string type;  // "加密证书", "签名证书" or "其它证书"
    std::string issuedTo, issuedBy, validFrom, validTo;
    size_t candidate;  // index into the candidates
  };

  // The outcome of OK or view: a record, the certificate's DER, or a message to show.
  struct Outcome {
    std::optional<CertInfoRecord> chosen;
    std::vector<uint8_t> der;
    std::string message;
  };

  SelectCertPresenter(std::vector<CertInfoRecord> candidates, std::function<SearchResult()> refresh);

  // 1 when the record's provider name contains "Microsoft" (a software certificate), else 0.
  static int KindOf(const CertInfoRecord& record);
  static std::string TypeText(int usage);

  const std::vector<Row>& Rows() const { return rows_; }
  std::optional<int> Kind() const { return kind_; }
  std::optional<size_t> SelectedRow() const { return selected_; }
  void SelectRow(std::optional<size_t> row);

  // Lists the candidates of a kind (0 USB key, 1 software), or all of them; selects the first row.
  void SelectKind(std::optional<int> kind);

  // OK and double click: the selected row's record, or "请选择一个证书!".
  Outcome Accept() const;
  // View: the selected row's DER; "请选择一个证书!" without a row; neither when it does not decode.
  Outcome View() const;
  // Reruns the search and lists its candidates by the selected kind. "打开证书库失败!" when a
  // store does not open; the list is then empty.
  std::string Refresh();

 private:
  const CertInfoRecord* SelectedCandidate() const;

  std::vector<CertInfoRecord> candidates_;
  std::function<SearchResult()> refresh_;
  std::optional<int> kind_;
  std::vector<Row> rows_;
  std::optional<size_t> selected_;
};

}  // namespace sablin::certs
