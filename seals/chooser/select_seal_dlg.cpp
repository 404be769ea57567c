/*
 * Runs the seal chooser dialog as a Qt view over SealChooser. The constructor lays out the tree,
 * the labels, the picture frame and the buttons in dialog units. Open loads the provider, fills
 * the tree with one child per seal and only then connects the selection signal. Each selection
 * calls SealChooser::Select and then ShowSeal, which copies the chooser's focused fields, picture
 * and OK state into the widgets. ChooseSeal runs the dialog through ExecDialog: one lambda builds
 * and opens it, and the other reads the seal's Base64 texts only when the dialog is accepted.
 */
#include "seals/chooser/select_seal_dlg.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "platform/ui/lined_tree.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"

namespace seals {
namespace {

using platform::ui::FromGbk;

// Each label is 8 dialog units high. A null `name` leaves the object name unset, which the caption
// labels use.
QLabel* Label(QWidget* parent, const QString& text, const char* name, int x, int y, int width) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // the seal's fields come from the provider
  if (name) label->setObjectName(QString::fromLatin1(name));
  platform::ui::PlaceInDialogUnits(label, x, y, width, 8);
  return label;
}

}  // namespace

SealPicture::SealPicture(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("picture"));
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
}

void SealPicture::SetPicture(const std::vector<uint8_t>& bytes) {
  // The image is reset first, so a picture that is empty, too large or fails to load clears the
  // one shown before.
  image_ = QImage();
  // loadFromData takes an int length, so a buffer beyond INT_MAX is never passed.
  if (!bytes.empty() && bytes.size() <= static_cast<size_t>(INT_MAX)) {
    image_.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  }
  update();
}

void SealPicture::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // The frame's border is still drawn by QFrame when there is no image.
  if (image_.isNull()) return;
  // Inside the border, on the button face, stretched: the proportions are not kept.
  const QRect inside(1, 1, width() - 2, height() - 2);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The button colour is filled first, so transparent parts of the picture show it rather than
  // what was painted before.
  painter.fillRect(inside, palette().color(QPalette::Button));
  painter.drawImage(inside, image_);
}

CSelectSealDlg::CSelectSealDlg(std::string providerPath, std::string deviceName, QWidget* parent)
    : QDialog(parent, platform::ui::DialogFlags()), chooser_(std::move(providerPath), std::move(deviceName)) {
  // The dialog is 355 by 177 dialog units, and every place() call below uses the same units.
  platform::ui::SetUpDialog(*this, QStringLiteral("选择印章"), 355, 177, platform::ui::ShellDialogFont());
  const auto place = platform::ui::PlaceInDialogUnits;

  // With buttons, lines and lines at root.
  tree_ = new platform::ui::LinedTree(this);
  tree_->setObjectName(QStringLiteral("sealTree"));
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  place(tree_, 16, 13, 167, 69);

  auto* group = new QGroupBox(QStringLiteral("印章信息"), this);
  // The caption on the frame's top line, as the system's group boxes draw it.
  group->setStyleSheet(
      QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; }"
                     "QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0 2px; }"));
  place(group, 15, 85, 168, 61);
  Label(this, QStringLiteral("印章ID:"), nullptr, 22, 96, 27);
  // "Static" stays only until ShowSeal runs in Open and replaces it.
  id_ = Label(this, QStringLiteral("Static"), "sealId", 82, 96, 96);
  Label(this, QStringLiteral("创建日期："), nullptr, 21, 109, 57);
  created_ = Label(this, QStringLiteral("Static"), "created", 82, 109, 96);
  Label(this, QStringLiteral("有效起始日期："), nullptr, 21, 122, 57);
  validStart_ = Label(this, QStringLiteral("Static"), "validStart", 82, 122, 96);
  Label(this, QStringLiteral("有效结束日期："), nullptr, 21, 135, 57);
  validEnd_ = Label(this, QStringLiteral("Static"), "validEnd", 82, 135, 96);

  picture_ = new SealPicture(this);
  place(picture_, 199, 13, 140, 131);

  ok_ = new QPushButton(QStringLiteral("确定"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  place(ok_, 218, 156, 50, 14);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  // With auto-default off, focus on Cancel does not take Enter away from the default OK button.
  cancel->setAutoDefault(false);
  place(cancel, 278, 156, 50, 14);

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<std::string> CSelectSealDlg::Open() {
  // On failure the tree stays empty, no signal is connected and the caller shows the message.
  if (std::optional<std::string> message = chooser_.Open()) return message;
  root_ = new QTreeWidgetItem(tree_, {FromGbk(chooser_.RootLabel())});
  const auto& seals = chooser_.Seals();
  for (size_t i = 0; i < seals.size(); ++i) {
    auto* child = new QTreeWidgetItem(root_, {FromGbk(seals[i].name)});
    // The index into chooser_.Seals() is stored on the item, so a selection maps back to the seal
    // even when two seals share a name.
    child->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(i));
  }
  // This shows whatever the chooser holds in focus right after Open, before any item is selected.
  ShowSeal();
  root_->setExpanded(true);
  // The signal is connected after the tree is filled, so the setCurrentItem call below is the
  // first selection to reach OnSelectionChanged.
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &CSelectSealDlg::OnSelectionChanged);
  tree_->setCurrentItem(root_->child(0));  // the first seal, fetched once more
  return std::nullopt;
}

void CSelectSealDlg::OnSelectionChanged() {
  QTreeWidgetItem* item = tree_->currentItem();
  // Selecting the root, or nothing, keeps the seal shown before.
  if (!item || item == root_) return;
  chooser_.Select(static_cast<size_t>(item->data(0, Qt::UserRole).toULongLong()));
  ShowSeal();
}

void CSelectSealDlg::ShowSeal() {
  const SealChooser::Fields& fields = chooser_.Shown();
  id_->setText(FromGbk(fields.id));
  created_->setText(FromGbk(fields.created));
  validStart_->setText(FromGbk(fields.validStart));
  validEnd_->setText(FromGbk(fields.validEnd));
  picture_->SetPicture(chooser_.Picture());
  // OK chooses the seal in focus: not when the provider gave none.
  ok_->setEnabled(!chooser_.SealText().empty());
}

std::optional<ChosenSeal> ChooseSeal(const std::string& providerPath, const std::string& deviceName) {
  auto chosen = platform::ui::ExecDialog<std::optional<ChosenSeal>>(
      kSelectSealKind,
      [providerPath, deviceName]() -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<CSelectSealDlg>(providerPath, deviceName);
        if (std::optional<std::string> message = dialog->Open()) {
          platform::ui::ShowMessage(nullptr, QString::fromUtf8(platform::ui::kLibraryCaption), FromGbk(*message));
          // Returning null means no dialog is run for a provider that failed to open.
          return nullptr;
        }
        return dialog;
      },
      [](QDialog& dialog, int result) -> std::optional<ChosenSeal> {
        if (result != QDialog::Accepted) return std::nullopt;
        // The cast holds because the factory above only ever builds a CSelectSealDlg.
        auto& chooser = static_cast<CSelectSealDlg&>(dialog);
        return ChosenSeal{chooser.SealText(), chooser.PictureText()};
      });
  // Both the outer optional (no dialog result) and the inner one (not accepted) collapse to
  // nothing.
  return chosen ? *chosen : std::nullopt;
}

}  // namespace seals
