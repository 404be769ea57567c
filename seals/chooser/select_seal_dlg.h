#pragma once
// CSelectSealDlg: the seal chooser, a thin Qt view over SealChooser. The tree lists the provider's
// seals of a key device under the provider's label; the seal in focus shows its picture and dates;
// OK hands back its DER and its picture as Base64.
#include <optional>
#include <string>

#include <QDialog>
#include <QFrame>
#include <QImage>

#include "seals/chooser/seal_chooser.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace seals {

// The dialog kind for the UI bridge's scripted answerers.
inline constexpr char kSelectSealKind[] = "select-seal";

// The picture frame: the picture stretched into it, inside its one-pixel border.
class SealPicture : public QFrame {
 public:
  explicit SealPicture(QWidget* parent);
  void SetPicture(const std::vector<uint8_t>& bytes);  // nothing drawn when it is no image
  const QImage& Picture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class CSelectSealDlg : public QDialog {
 public:
  CSelectSealDlg(std::string providerPath, std::string deviceName, QWidget* parent = nullptr);

  // Loads the provider and fills the dialog: nothing, or the message (CP936) to show before the
  // dialog is cancelled.
  std::optional<std::string> Open();

  // The seal in focus, as Base64 of its DER and of its picture.
  const std::string& SealText() const { return chooser_.SealText(); }
  const std::string& PictureText() const { return chooser_.PictureText(); }

 private:
  void OnSelectionChanged();
  void ShowSeal();

  SealChooser chooser_;
  QTreeWidget* tree_;
  QTreeWidgetItem* root_ = nullptr;
  QLabel* id_;
  QLabel* created_;
  QLabel* validStart_;
  QLabel* validEnd_;
  SealPicture* picture_;
  QPushButton* ok_;
};

struct ChosenSeal {
  std::string seal;     // Base64 of the DER SESeal
  std::string picture;  // Base64 of its picture
};

// Runs the chooser (on the GUI thread, whichever thread asks). Nothing when it was cancelled, could
// not open (after its message) or no dialog can be shown.
std::optional<ChosenSeal> ChooseSeal(const std::string& providerPath, const std::string& deviceName);

}  // namespace seals
