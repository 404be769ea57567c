#include "service/ui/origin_dialog.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/ui/look.h"
#include "service/peer_policy.h"
#include "service/site.h"

namespace service {
namespace {

// The widest the origin's lines grow, in pixels: 56 characters of the origin's face.
constexpr int kOriginWidth = 460;

// What "允许" gives the page, said under the question.
constexpr char kAllowGivesUtf8[] = "允许后，该网站可以用您的证书签名，并可读取和修改您有权访问的所有文件。";

// The origin's face: monospaced, so that every character keeps its own cell ("rn" is two, "m"
// one), with a true bold face and distinct l, I, 1, 0 and O; smoothed.
QFont OriginFont() {
  QFont font(QStringLiteral("DejaVu Sans Mono"), 10);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

bool IsAddressCharacter(QChar c) { return c.isDigit() || c == QLatin1Char('.'); }

// Where the part of a host that names the site starts: its registrable domain (with a trailing
// dot), or the whole host when it is an address.
int SiteStart(const QString& host) {
  if (host.startsWith(QLatin1Char('[')) || std::all_of(host.begin(), host.end(), IsAddressCharacter)) return 0;
  qsizetype end = host.endsWith(QLatin1Char('.')) ? host.size() - 1 : host.size();
  qsizetype site = static_cast<qsizetype>(SiteOfHost(host.toStdString()).size());
  return static_cast<int>(std::max<qsizetype>(0, end - site));
}

// How far "允许" stays from the pointer and the last clicks, beyond the window's frame.
constexpr int kClearance = 48;
// The clicks the questions saw last, in screen points, and where the last question had "允许"
// (the GUI thread's).
constexpr size_t kRememberedClicks = 4;
std::vector<QPoint>& RecentClicks() {
  static std::vector<QPoint> clicks;
  return clicks;
}
std::optional<QRect>& LastAllowPlace() {
  static std::optional<QRect> place;
  return place;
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
  setFont(OriginFont());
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
  int start = 0;
  layout_->beginLayout();
  for (int end : LineEnds()) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    line.setNumColumns(end - start);
    line.setPosition(QPointF(0, height));
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
    start = end;
  }
  layout_->endLayout();
  setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

std::vector<int> OriginText::LineEnds() const {
  QFont boldFont = font();
  boldFont.setWeight(QFont::Bold);
  const QFontMetricsF plain(font()), bold(boldFont);
  const int size = static_cast<int>(origin_.size()), boldEnd = boldStart_ + boldLength_;
  auto advance = [&](int i) { return (i >= boldStart_ && i < boldEnd ? bold : plain).horizontalAdvance(origin_[i]); };
  qreal boldWidth = 0;
  for (int i = boldStart_; i < boldEnd; ++i) boldWidth += advance(i);
  std::vector<int> ends;
  for (int start = 0; start < size;) {
    int end = start + 1;
    for (qreal used = advance(start); end < size && used + advance(end) <= maxWidth_; ++end) used += advance(end);
    if (end < size && end > boldStart_ && end < boldEnd) {
      // The site moves whole to the next line; one longer than a line breaks after a dot.
      int dot = static_cast<int>(origin_.lastIndexOf(QLatin1Char('.'), end - 1));
      if (start < boldStart_ && boldWidth <= maxWidth_) end = boldStart_;
      else if (dot > start && dot >= boldStart_) end = dot + 1;
      else if (start < boldStart_) end = boldStart_;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

std::vector<OriginText::Line> OriginText::Lines() const {
  std::vector<Line> lines;
  for (int i = 0; i < layout_->lineCount(); ++i) {
    QTextLine line = layout_->lineAt(i);
    lines.push_back({line.textStart(), line.textLength(), line.naturalTextRect()});
  }
  return lines;
}

QRectF OriginText::CharacterBox(int index) const {
  QTextLine line = layout_->lineForTextPosition(index);
  if (!line.isValid()) return {};
  qreal left = line.cursorToX(index), right = line.cursorToX(index + 1);
  return QRectF(QPointF(left, line.y()), QPointF(right, line.y() + line.height()));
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

OriginQuestionDialog::OriginQuestionDialog(const QString& question, const QString& origin,
                                           std::chrono::milliseconds armingDelay, QWidget* parent)
    : QDialog(parent, platform::ui::DialogFlags()), question_(question), armingDelay_(armingDelay) {
  // Up above the other windows, but the keyboard stays where the user types.
  setAttribute(Qt::WA_ShowWithoutActivating);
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
  texts->setSpacing(8);
  texts->addWidget(PlainLabel(before, this));
  originText_ = new OriginText(origin, kOriginWidth, this);
  texts->addWidget(originText_);
  if (!after.isEmpty()) texts->addWidget(PlainLabel(after, this));
  texts->addWidget(PlainLabel(QString::fromUtf8(kAllowGivesUtf8), this));

  // Plain buttons, none of them default: Enter answers nothing.
  allow_ = new QPushButton(QString::fromUtf8(kAllowButtonUtf8), this);
  deny_ = new QPushButton(QString::fromUtf8(kDenyButtonUtf8), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {allow_, deny_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::TabFocus);  // a click that does not answer moves no focus either
    buttons->addWidget(button);
  }
  connect(allow_, &QPushButton::clicked, this, [this] {
    if (armed_) done(kAllowed);
  });
  connect(deny_, &QPushButton::clicked, this, [this] {
    if (armed_) done(kDenied);
  });

  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  grid->addWidget(icon, 0, 0, Qt::AlignTop);
  grid->addLayout(texts, 0, 1);
  grid->addLayout(buttons, 1, 0, 1, 2);

  arming_.setSingleShot(true);
  connect(&arming_, &QTimer::timeout, this, [this] { Arm(); });
  focusWhenArmed_ = deny_;
  if (armingDelay_.count() > 0) Disarm();
  else Arm();
}

void OriginQuestionDialog::Disarm() {
  if (armingDelay_.count() <= 0) return;
  QWidget* focused = focusWidget();
  if (focused == allow_ || focused == deny_) focusWhenArmed_ = static_cast<QPushButton*>(focused);
  bool was = armed_;
  armed_ = false;
  allow_->setEnabled(false);
  deny_->setEnabled(false);
  arming_.start(armingDelay_);
  if (was && armedChanged_) armedChanged_(false);
}

void OriginQuestionDialog::Arm() {
  armed_ = true;
  allow_->setEnabled(true);
  deny_->setEnabled(true);
  // A button the pointer is on as they wake has to be left and come onto again.
  const QPoint pointer = QCursor::pos();
  for (QPushButton* button : {allow_, deny_}) {
    bool under = button->underMouse() || button->rect().contains(button->mapFromGlobal(pointer));
    AimOf(button) = {!under, false};
  }
  // The style draws the focus frame after a change of the focus by keyboard only.
  setAttribute(Qt::WA_KeyboardFocusChange);
  focusWhenArmed_->setFocus(Qt::ShortcutFocusReason);
  if (armedChanged_) armedChanged_(true);
}

OriginQuestionDialog::Aim& OriginQuestionDialog::AimOf(const QPushButton* button) {
  return button == allow_ ? allowAim_ : denyAim_;
}

bool OriginQuestionDialog::aimedAt(const QPushButton* button) const {
  return armed_ && (button == allow_ ? allowAim_ : denyAim_).aimed;
}

void OriginQuestionDialog::Place() {
  adjustSize();
  layout()->activate();
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = frameGeometry().size().expandedTo(this->size());
  const QRect allow = allow_->geometry();
  std::vector<QPoint> avoid = RecentClicks();
  avoid.push_back(pointer);
  auto clear = [&](const QRect& place) {
    QRect kept = place.adjusted(-kClearance, -kClearance, kClearance, kClearance);
    if (LastAllowPlace() && kept.intersects(*LastAllowPlace())) return false;
    return std::none_of(avoid.begin(), avoid.end(), [&](QPoint p) { return kept.contains(p); });
  };
  QRandomGenerator* random = QRandomGenerator::global();
  QPoint at = area.topLeft();
  for (int tries = 0; tries < 1000; ++tries) {
    at = QPoint(area.left() + random->bounded(std::max(1, area.width() - size.width() + 1)),
                area.top() + random->bounded(std::max(1, area.height() - size.height() + 1)));
    if (clear(allow.translated(at))) break;
  }
  move(at);
  LastAllowPlace() = allow.translated(at);
}

void OriginQuestionDialog::setVisible(bool visible) {
  // It maps as a window that takes no focus, so that the window manager does not give it the
  // keyboard, and takes clicks and the focus the user gives it once the window system shows it.
  // Modal to nothing: the toolkit hands a modal window the focus as it shows.
  if (visible && !isVisible()) {
    setWindowModality(Qt::NonModal);
    if (!windowHandle()) create();
    windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    windowHandle()->installEventFilter(this);
    for (QPushButton* button : {allow_, deny_}) button->installEventFilter(this);
    Place();
  }
  QDialog::setVisible(visible);
}

bool OriginQuestionDialog::FilterWindowEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Expose:
      if (windowHandle()->isExposed() && windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus))
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
      return false;
    case QEvent::MouseButtonPress: {
      clickedInto_ = true;
      std::vector<QPoint>& clicks = RecentClicks();
      clicks.push_back(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      if (clicks.size() > kRememberedClicks) clicks.erase(clicks.begin());
      return false;
    }
    case QEvent::Leave:
      clickedInto_ = false;  // the pointer went elsewhere, and so may the user's typing
      return false;
    case QEvent::MouseMove: {
      // Only the pointer's own motion counts: crossings the window system makes up when a grab
      // starts or ends, or when a window over the question goes, move nothing.
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      for (QPushButton* button : {allow_, deny_}) {
        Aim& aim = AimOf(button);
        if (!QRect(button->mapTo(this, QPoint(0, 0)), button->size()).contains(at)) aim = {armed_, false};
        else if (armed_ && aim.outsideSeen) aim.aimed = true;
      }
      return false;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      // Text typed into the question was meant for another window: the buttons sleep while it comes.
      QString text = key->text();
      if (event->type() == QEvent::KeyPress && !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace())
        Disarm();
      // No key before the user clicked into the question; arrows never move the focus.
      bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up ||
                   key->key() == Qt::Key_Down;
      return !clickedInto_ || !armed_ || arrow;
    }
    default: return false;
  }
}

bool OriginQuestionDialog::FilterButtonEvent(QPushButton* button, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: return !aimedAt(button);
    default: return false;
  }
}

bool OriginQuestionDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && FilterWindowEvent(event)) return true;
  if ((watched == allow_ || watched == deny_) && FilterButtonEvent(static_cast<QPushButton*>(watched), event))
    return true;
  return QDialog::eventFilter(watched, event);
}

void OriginQuestionDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Disarm();
}

void OriginQuestionDialog::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (isVisible()) Disarm();
}

void OriginQuestionDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The keyboard the window manager hands over takes nothing until the user clicks into it.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) clickedInto_ = false;
  if (event->type() == QEvent::WindowStateChange && isVisible()) Disarm();
}

void OriginQuestionDialog::keyPressEvent(QKeyEvent* event) {
  if (!armed_) return event->accept();
  QDialog::keyPressEvent(event);  // Esc: not now
}

void OriginQuestionDialog::closeEvent(QCloseEvent* event) {
  // The close box before the buttons wake answers nothing either. (The program takes the
  // question down with reject(), which asks no close.)
  if (!armed_) return event->ignore();
  QDialog::closeEvent(event);
}

}  // namespace service
