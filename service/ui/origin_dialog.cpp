#include "service/ui/origin_dialog.h"

#include <algorithm>
#include <cmath>

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/ui/look.h"
#include "service/peer_policy.h"

namespace service {
namespace {

// The widest the origin's lines grow, in pixels: about 60 characters of the dialog font.
constexpr int kOriginWidth = 420;

bool IsAddressCharacter(QChar c) { return c.isDigit() || c == QLatin1Char('.'); }

// The part of a host that names the site: its last two labels (with a trailing dot), or the whole
// host when it is an address.
int SiteStart(const QString& host) {
  if (host.startsWith(QLatin1Char('[')) || std::all_of(host.begin(), host.end(), IsAddressCharacter)) return 0;
  int end = host.endsWith(QLatin1Char('.')) ? host.size() - 1 : host.size();
  int dots = 0;
  for (int i = end - 1; i >= 0; --i) {
    if (host[i] == QLatin1Char('.') && ++dots == 2) return i + 1;
  }
  return 0;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

OriginText::OriginText(const QString& origin, int maxWidth, QWidget* parent)
    : QWidget(parent), origin_(origin), maxWidth_(maxWidth) {
  // A site's origin is ASCII (the policy refuses others), so bytes and characters agree.
  QByteArray ascii = origin.toLatin1();
  std::string_view text(ascii.constData(), static_cast<size_t>(ascii.size()));
  std::string_view host = OriginHost(text);
  int hostStart = static_cast<int>(host.data() - text.data()), hostLength = static_cast<int>(host.size());
  int site = SiteStart(origin.mid(hostStart, hostLength));
  boldStart_ = hostStart + site;
  boldLength_ = hostLength - site;
  setAccessibleName(origin);
  Lay();
}

void OriginText::Lay() {
  layout_ = std::make_unique<QTextLayout>(origin_, font(), this);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout_->setTextOption(option);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  layout_->setFormats({{boldStart_, boldLength_, bold}});
  qreal height = 0, width = 0;
  layout_->beginLayout();
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    line.setLineWidth(maxWidth_);
    line.setPosition(QPointF(0, height));
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
  }
  layout_->endLayout();
  setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

std::vector<OriginText::Line> OriginText::Lines() const {
  std::vector<Line> lines;
  for (int i = 0; i < layout_->lineCount(); ++i) {
    QTextLine line = layout_->lineAt(i);
    lines.push_back({line.textStart(), line.textLength(), line.naturalTextRect()});
  }
  return lines;
}

QString OriginText::BoldPart() const { return origin_.mid(boldStart_, boldLength_); }

void OriginText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  layout_->draw(&painter, QPointF(0, 0));
}

void OriginText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) Lay();
  QWidget::changeEvent(event);
}

OriginQuestionDialog::OriginQuestionDialog(const QString& question, const QString& origin, QWidget* parent)
    : QDialog(parent, platform::ui::DialogFlags()), question_(question) {
  setWindowTitle(QStringLiteral("Ketravo"));
  setFont(platform::ui::DialogFont());

  // The question's words before and after the origin, each on a line of its own.
  int at = question.indexOf(origin);
  QString before = at < 0 ? question : question.left(at).trimmed();
  QString after = at < 0 ? QString() : question.mid(at + origin.size()).trimmed();

  auto* icon = new QLabel(this);
  int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(iconSize, iconSize));
  icon->setAlignment(Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->addWidget(PlainLabel(before, this));
  originText_ = new OriginText(origin, kOriginWidth, this);
  texts->addWidget(originText_);
  if (!after.isEmpty()) texts->addWidget(PlainLabel(after, this));

  auto* buttons = new QDialogButtonBox(this);
  allow_ = buttons->addButton(QString::fromUtf8(kAllowButtonUtf8), QDialogButtonBox::AcceptRole);
  deny_ = buttons->addButton(QString::fromUtf8(kDenyButtonUtf8), QDialogButtonBox::RejectRole);
  deny_->setDefault(true);
  deny_->setFocus();
  connect(allow_, &QPushButton::clicked, this, [this] { done(kAllowed); });
  connect(deny_, &QPushButton::clicked, this, [this] { done(kDenied); });

  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setHorizontalSpacing(12);
  grid->addWidget(icon, 0, 0, Qt::AlignTop);
  grid->addLayout(texts, 0, 1);
  grid->addWidget(buttons, 1, 0, 1, 2);
}

}  // namespace service
