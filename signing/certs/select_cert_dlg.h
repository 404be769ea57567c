#pragma once
// CSelectCertDlg: the certificate selection dialog, a thin Qt view over SelectCertPresenter.
#include <optional>

#include <QDialog>

#include "signing/certs/cert_chooser.h"
#include "signing/certs/select_cert_presenter.h"

class QComboBox;
class QPushButton;
class QTableWidget;

namespace sablin::certs {

// The dialog kind for the UI bridge's scripted answerers.
inline constexpr char kSelectCertKind[] = "select-certificate";

class CSelectCertDlg : public QDialog {
 public:
  explicit CSelectCertDlg(const ChooseRequest& request, QWidget* parent = nullptr);

  // The chosen record after OK; zeroed otherwise.
  const CertInfoRecord& ChosenRecord() const { return chosen_; }

  // The controls, for tests that drive the dialog.
  QTableWidget* List() const { return list_; }
  QComboBox* KindBox() const { return kindBox_; }
  QPushButton* RefreshButton() const { return refresh_; }
  QPushButton* ViewButton() const { return view_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowRows();
  void OnKindChanged(int index);
  void OnOk();
  void OnView();
  void OnRefresh();
  void Message(const std::string& gbkText);

  SelectCertPresenter presenter_;
  CertInfoRecord chosen_{};
  QTableWidget* list_;
  QComboBox* kindBox_;
  QPushButton* refresh_;
  QPushButton* view_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool columnsSized_ = false;
};

// The chooser that shows CSelectCertDlg through the UI bridge.
class DialogCertChooser : public CertChooser {
 public:
  std::optional<CertInfoRecord> Choose(const ChooseRequest& request) override;
};

}  // namespace sablin::certs
