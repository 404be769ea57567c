// The shared look and the controls that draw themselves, checked on their pixels.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>

#include "manager/look/gradient_header.h"
#include "manager/look/icon_button.h"
#include "manager/look/icon_list.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "manager/look/progress_bar.h"
#include "manager/look/row_delegate.h"
#include "tests/manager/gui_support.h"
#include "tests/platform/ui/cell_tooltip.h"

using namespace ketravo::look;
using guitest::Grab;
using guitest::Rgb;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  // The filter is installed at construction, so only paints that come after this line are counted.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false passes every event on, so counting never stops a paint.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// A report list as the pages make it: our header (page blue, step 3) and row delegate.
struct ReportList {
  QTreeWidget list;
  // The header is created with new because setHeader hands it to the tree. The raw pointer is kept
  // so the tests can call the header's own methods.
  GradientHeader* header = new GradientHeader;
  ReportList(const QStringList& titles, int columnWidth) {
    list.setHeader(header);
    header->setGradient(PageBlue(), 3);
    // Without stretching, each section keeps exactly columnWidth pixels. The tests compute pixel
    // positions from that width.
    header->setStretchLastSection(false);
    list.setItemDelegate(new RowDelegate(&list));
    list.setRootIsDecorated(false);
    list.setColumnCount(static_cast<int>(titles.size()));
    list.setHeaderLabels(titles);
    for (int i = 0; i < titles.size(); ++i) header->resizeSection(i, columnWidth);
    // The extra 60 pixels leave a strip of header to the right of the last section. The gradient
    // test checks that strip too.
    list.resize(columnWidth * static_cast<int>(titles.size()) + 60, 200);
    list.show();
    // A constructor cannot return from a test, so a window that is never exposed is recorded with
    // EXPECT rather than ASSERT.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
};

// The first and last columns of a section whose pixel is not the gradient's, over all lines.
std::pair<int, int> TitleExtent(const QImage& image, const GradientHeader& header, int left, int right) {
  // The starting values survive when no pixel differs from the gradient, giving {INT_MAX, -1}.
  // Callers test last >= 0 for "no title drawn".
  int first = INT_MAX, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    // The section's own left column (x = left) is skipped. Only pixels from left + 1 to right
    // count as title pixels.
    for (int x = left + 1; x <= right; ++x) {
      if (image.pixelColor(x, y).rgb() != header.LineColour(y).rgb()) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

}  // namespace

TEST(Look, IsFusionWithTheSongFonts) {
  EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
  // QFontInfo reports the family the font actually matched. These checks therefore fail when the
  // requested font resolves to a different family.
  EXPECT_EQ(QFontInfo(SongFont()).family(), QStringLiteral("AR PL UMing CN"));
  EXPECT_EQ(QFontInfo(ShellDlgFont(8)).family(), QStringLiteral("AR PL UMing CN"));
  EXPECT_EQ(QFontInfo(SongPixelFont(15)).pixelSize(), 15);
}

TEST(Look, BlueWindowWithItsTextColours) {
  QWidget page;
  SetUpBlueWindow(&page, 397, 189);
  // 397 × 1.5 = 595.5 becomes 596, and 189 × 1.5 = 283.5 becomes 284.
  EXPECT_EQ(page.size(), QSize(596, 284));  // 1.5 px per unit, rounded as the system rounds
  QGroupBox* box = AddGroupBox(&page, QStringLiteral("设备信息"), 1, 0, 148, 60);
  QLabel* message = AddMessageLine(&page, MessageOrange(), 1, 177, 396, 8);
  QLabel* label = AddLabel(&page, QStringLiteral("请输入密码："), Qt::white, 10, 70, 60, 8);
  auto* edit = new QLineEdit(&page);
  MakeBlueReadOnly(edit);
  Place(edit, 1, 126, 396, 14);
  // Each unit is scaled by 1.5 and rounded up at halves: x 1 becomes 2, y 126 becomes 189, the
  // width 396 becomes 594 and the height 14 becomes 21.
  EXPECT_EQ(edit->geometry(), QRect(2, 189, 594, 21));
  EXPECT_EQ(message->objectName(), QStringLiteral("messageLine"));
  EXPECT_EQ(message->property("controlId").toInt(), 1012);
  message->setText(QStringLiteral("证书注册成功！"));
  edit->setText(QStringLiteral("证书序列号 : 0A0201"));
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

  QImage image = Grab(page);
  guitest::SaveScreenshot(page, "look_blue_window");
  EXPECT_EQ(image.pixelColor(300, 100), PageBlue()) << Rgb(image.pixelColor(300, 100));
  EXPECT_EQ(box->palette().color(QPalette::WindowText), QColor(Qt::black));
  constexpr int kText = 24;
  // The caption is searched for in an 80 × 14 area at the box's top-left corner, with tolerance
  // kText, because smoothed text only reaches black at the cores of its strokes.
  EXPECT_TRUE(guitest::HasPixel(image, QRect(box->x(), box->y(), 80, 14), Qt::black, kText)) << "a black caption";
  // The frame shows on page blue: an etched line (shadow, then white) down the left and along the bottom.
  const QRect frame = box->geometry();
  // One sample is taken on the left edge at mid-height, and one at mid-width one pixel above the
  // bottom.
  const QPoint left(frame.x(), frame.center().y()), bottom(frame.center().x(), frame.bottom() - 1);
  for (QPoint at : {left, bottom}) {
    // On the left edge the neighbour sampled is one pixel to the right; on the bottom edge it is
    // one pixel down.
    QPoint inner = at + (at == left ? QPoint(1, 0) : QPoint(0, 1));
    EXPECT_EQ(image.pixelColor(at).rgb(), PageBlue().darker(160).rgb()) << at.x() << "," << at.y();
    EXPECT_EQ(image.pixelColor(inner), QColor(Qt::white)) << inner.x() << "," << inner.y();
  }
  EXPECT_TRUE(guitest::HasPixel(image, message->geometry(), MessageOrange(), kText)) << "an orange message";
  EXPECT_TRUE(guitest::HasPixel(image, label->geometry(), Qt::white, kText)) << "a white static text";
  EXPECT_TRUE(guitest::HasPixel(image, edit->geometry().adjusted(3, 3, -3, -3), Qt::white, kText))
      << "white text in the box";
  // Six pixels in from the edit's right edge, at mid-height, there is no text. The read-only box
  // shows page blue there.
  EXPECT_EQ(image.pixelColor(edit->geometry().right() - 6, edit->geometry().center().y()), PageBlue());
}

TEST(Look, HeaderGradientRunsDownEachSectionAndTheStrip) {
  ReportList report({QStringLiteral("证书类型"), QStringLiteral("存储区域"), QStringLiteral("颁发给")}, 100);
  QImage image = Grab(*report.header);
  ASSERT_GE(image.height(), 10);
  for (int y = 0; y < image.height(); ++y) {
    QColor expected(std::max(0, 90 - 3 * y), std::max(0, 150 - 3 * y), std::max(0, 191 - 3 * y));
    ASSERT_EQ(report.header->LineColour(y), expected);
    for (int left : {0, 100, 200}) {
      // With 100-pixel sections, each section starts at x 0, 100 or 200. Its first two columns
      // after the start carry the line's gradient colour.
      EXPECT_EQ(image.pixelColor(left + 1, y), expected) << "section at " << left << ", line " << y;
      EXPECT_EQ(image.pixelColor(left + 2, y), expected) << "section at " << left << ", line " << y;
    }
    // The three sections end at x 300 and the list is 360 wide. Columns 301, 330 and the last
    // column of the header therefore lie in the strip beyond the sections.
    for (int x : {301, 330, image.width() - 1}) EXPECT_EQ(image.pixelColor(x, y), expected) << "strip, line " << y;
  }
}

TEST(Look, HeaderTitlesAlignAsTheirData) {
  struct Case {
    Qt::Alignment alignment;
    const char* name;
  };
  // Each case builds a new list so that one alignment cannot carry over into the next.
  for (Case c : {Case{Qt::AlignLeft, "left"}, Case{Qt::AlignRight, "right"}, Case{Qt::AlignHCenter, "centre"}}) {
    SCOPED_TRACE(c.name);
    ReportList report({QStringLiteral("颁发者"), QStringLiteral("值")}, 150);
    report.list.headerItem()->setTextAlignment(0, c.alignment);
    QImage image = Grab(*report.header);
    auto [first, last] = TitleExtent(image, *report.header, 0, 149);
    ASSERT_GE(last, 0) << "no title drawn";
    if (c.alignment == Qt::AlignLeft) {
      // A left-aligned title starts 3 to 5 pixels into the section.
      EXPECT_GE(first, 3);
      EXPECT_LE(first, 5);
    } else if (c.alignment == Qt::AlignRight) {
      // A right-aligned title ends 3 to 6 pixels before column 149, the section's last.
      EXPECT_LE(last, 149 - 3);
      EXPECT_GE(last, 149 - 6);
    } else {
      // The margin on the left is counted from x 1, where TitleExtent starts, and the margin on
      // the right is 149 − last. A centred title keeps these within 3 pixels of each other.
      EXPECT_LE(std::abs((first - 1) - (149 - last)), 3) << first << " " << last;
    }
  }
}

TEST(Look, RowsDrawTheirImageAndBlackTextOnTheHighlight) {
  ReportList report({QStringLiteral("证书类型"), QStringLiteral("存储区域")}, 120);
  for (const char* kind : {"RSA签名证书", "SM2加密证书"}) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromUtf8(kind), QStringLiteral("个人")});
    item->setData(0, Qt::DecorationRole, StoreCertificateImage());
    report.list.addTopLevelItem(item);
  }
  // The selection is made visible before the list loses focus. clearFocus then checks that the
  // highlight stays drawn without focus.
  KeepSelectionShown(&report.list);
  report.list.setCurrentItem(report.list.topLevelItem(1));
  report.list.clearFocus();
  QImage image = Grab(*report.list.viewport());
  QPalette palette = report.list.palette();
  QRect selected = report.list.visualItemRect(report.list.topLevelItem(1));
  QRect plain = report.list.visualItemRect(report.list.topLevelItem(0));
  // Column 1 spans x 120 to 239. At x 220 its short text "个人" has already ended, so only the row's
  // background shows.
  int emptyX = 120 + 100;  // column 1, right of its short text
  EXPECT_EQ(image.pixelColor(emptyX, selected.center().y()), palette.color(QPalette::Highlight));
  EXPECT_EQ(image.pixelColor(emptyX, plain.center().y()), palette.color(QPalette::Base));
  bool darkText = false;
  // The text counts as dark when all three channels are below 60. The search covers x 20 to 109 of
  // the selected row, right of the image and inside column 0.
  for (int x = 20; x < 110 && !darkText; ++x) {
    for (int y = selected.top(); y <= selected.bottom(); ++y) {
      QColor c = image.pixelColor(x, y);
      darkText = darkText || (c.red() < 60 && c.green() < 60 && c.blue() < 60);
    }
  }
  EXPECT_TRUE(darkText) << "black text on the selected row";
  // The row image sits at x 0 of each row.
  QImage rowImage = StoreCertificateImage().toImage();
  for (QRect row : {plain, selected}) {
    for (QPoint p : {QPoint(3, 4), QPoint(11, 10), QPoint(2, 12)}) {
      QColor source = rowImage.pixelColor(p);
      // Translucent pixels of the image blend with the highlight or the base colour. Only fully
      // opaque ones are compared exactly.
      if (source.alpha() != 255) continue;
      EXPECT_EQ(image.pixelColor(row.left() + p.x(), row.top() + p.y()), source) << p.x() << "," << p.y();
    }
  }
  // A cell at x 0 with a 16-pixel image starts its text at 20: the image plus a gap of 4.
  EXPECT_EQ(RowDelegate::TextLeft(0, 16), 20);
}

// A cell whose text the row delegate elides shows it whole in a tooltip, as text (markup
// included); a cell shown whole shows none, nor one beside an image that leaves it room.
TEST(Look, CutCellsShowTheirWholeTextInATooltip) {
  ReportList report({QStringLiteral("证书类型"), QStringLiteral("颁发者")}, 120);
  const QString issuers[] = {QStringLiteral("Ketravo 演示 SM2 CA 签发中心"),
                             QStringLiteral("<b>Ketravo</b> 演示 RSA CA"), QStringLiteral("演示 CA")};
  for (const QString& issuer : issuers) {
    auto* item = new QTreeWidgetItem(QStringList{QStringLiteral("RSA签名证书"), issuer});
    item->setData(0, Qt::DecorationRole, StoreCertificateImage());
    report.list.addTopLevelItem(item);
  }
  const QFontMetrics metrics(SongPixelFont(12));
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const QString issuer = issuers[row];
    // The test counts a cell as cut when its text, in the delegate's 12-pixel Song font, is wider
    // than the 120-pixel column less 4. The assert that follows pins the data: the first two
    // issuers are cut and the third fits.
    const bool cut = metrics.horizontalAdvance(issuer) > 120 - 4;
    ASSERT_EQ(cut, row < 2);
    EXPECT_EQ(uitest::CellToolTip(report.list, report.list.model()->index(row, 1)), cut ? issuer : QString());
    // Column 0 holds "RSA签名证书" beside its image. At 120 pixels it fits, so no row's first cell has
    // a tooltip.
    EXPECT_EQ(uitest::CellToolTip(report.list, report.list.model()->index(row, 0)), QString());
  }
  // Narrower, the first column is cut beside its image.
  report.header->resizeSection(0, RowDelegate::TextLeft(0, 16) + metrics.horizontalAdvance(QStringLiteral("RSA")));
  EXPECT_EQ(uitest::CellToolTip(report.list, report.list.model()->index(0, 0)), QStringLiteral("RSA签名证书"));
}

TEST(Look, ProgressBarFillsItsShareOfTheWidth) {
  struct Case {
    int min, max, pos, filled;
  };
  // The fill is the position's share of the range times 200, clamped and truncated. For example,
  // 0..3 at 1 gives 200/3 = 66.67, which becomes 66. −50..50 at 0 is halfway, giving 100. 150 and
  // −10 clamp to 200 and 0. The empty range 5..5 fills nothing.
  const Case cases[] = {
      {0, 100, 50, 100}, {0, 100, 150, 200}, {0, 100, -10, 0},  {5, 5, 3, 0},
      {0, 100, 0, 0},    {0, 3, 1, 66},      {-50, 50, 0, 100}, {0, 100, 100, 200},
  };
  QWidget window;
  auto* bar = new ProgressBar(&window);
  bar->setGeometry(0, 0, 200, 20);
  bar->setBarColour(QColor(0, 0, 255));
  bar->setBackColour(QColor(255, 255, 255));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " at " + std::to_string(c.pos));
    bar->setRange(c.min, c.max);
    bar->setPos(c.pos);
    QImage image = Grab(*bar);
    int filled = 0;
    // Only row 10, the middle of the 20-pixel bar, is counted, in exact bar blue.
    for (int x = 0; x < 200; ++x) filled += image.pixelColor(x, 10) == QColor(0, 0, 255) ? 1 : 0;
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(bar->pos(), c.pos);  // kept as given
  }
}

TEST(Look, ProgressBarRepaintsOnlyWhenItsWidthChanges) {
  QWidget window;
  auto* bar = new ProgressBar(&window);
  bar->setGeometry(0, 0, 200, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  PaintCounter paints(bar);
  // Paints from showing the window are handled here, so the counts below start from a quiet bar.
  QApplication::processEvents();

  // The test relies on setPos returning the position held before the call: 0 now, 30 on the second
  // call. At 30 of 0..100, the bar is 60 of 200 pixels.
  EXPECT_EQ(bar->setPos(30), 0);
  EXPECT_EQ(bar->barWidth(), 60);
  int afterChange = paints.count;
  EXPECT_GE(afterChange, 1);
  EXPECT_EQ(bar->setPos(30), 30);  // same width: no paint
  bar->setPos(30);
  QApplication::processEvents();
  EXPECT_EQ(paints.count, afterChange);
  // Position 31 gives 62 pixels instead of 60. The count goes up without processing events, so the
  // bar repaints within setPos itself.
  bar->setPos(31);  // one more pixel: one paint, at once
  EXPECT_EQ(paints.count, afterChange + 1);

  // An empty range: no bar, and no endless repainting.
  bar->setRange(5, 5);
  bar->setPos(7);
  int settled = paints.count;
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // Five turns of the event loop may add at most one paint. A bar that kept scheduling repaints
  // for an empty range would exceed that.
  EXPECT_LE(paints.count, settled + 1);

  bar->resize(300, 20);
  // After the new width, the bar reports −1 rather than a width in pixels.
  EXPECT_EQ(bar->barWidth(), -1);
}

TEST(Look, IconListLinesWithAndWithoutTheirRecord) {
  IconList list;
  list.setImages({StoreCertificateImage()}, QSize(16, 16));
  // addLine returns the row it filled: row 0 here. Row 2 comes after the plain addItem line.
  EXPECT_EQ(list.addLine(QStringLiteral("驱动文件"), 0), 0);
  list.addItem(QStringLiteral("无记录的行"));  // QListWidget's own call: no record
  // Image index 7 is outside the one-image list, so this line is drawn as text alone.
  EXPECT_EQ(list.addLine(QStringLiteral("无图像"), 7), 2);
  list.resize(240, 120);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QImage image = Grab(*list.viewport());
  QColor base = list.palette().color(QPalette::Base);

  QRect first = list.visualItemRect(list.item(0));
  // Each line is as tall as the 16-pixel image plus 4, or as the font when that is taller.
  EXPECT_EQ(first.height(), std::max(16 + 4, QFontMetrics(list.font()).height()));
  QImage icon = StoreCertificateImage().toImage();
  for (QPoint p : {QPoint(3, 4), QPoint(11, 10)}) {
    // The image is drawn 2 pixels in from the line's left and top edges.
    EXPECT_EQ(image.pixelColor(first.left() + 2 + p.x(), first.top() + 2 + p.y()), icon.pixelColor(p));
  }
  // The search starts at left + 18, just past the image (2 + 16), so only the text can match.
  int textStart = guitest::FirstColumnNotOf(image, QRect(first.left() + 18, first.top(), 200, first.height()), base);
  EXPECT_GE(textStart, first.left() + 16 + 4);
  EXPECT_LE(textStart, first.left() + 16 + 6);

  QRect blank = list.visualItemRect(list.item(1));
  EXPECT_EQ(guitest::FirstColumnNotOf(image, blank, base), -1) << "a line without a record stays blank";
  QRect noImage = list.visualItemRect(list.item(2));
  EXPECT_LT(guitest::FirstColumnNotOf(image, noImage, base), noImage.left() + 6) << "text at the left edge";
}

TEST(Look, IconButtonShowsThePictureOfItsState) {
  QWidget window;
  SetUpBlueWindow(&window, 100, 40);
  IconSet icons = ButtonIcons(Glyph::VerifyPin, QStringLiteral("校验密码"), QSize(80, 21));
  auto* button = new IconButton(icons, &window);
  button->setGeometry(10, 10, 90, 25);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The 80 × 21 picture is centred in the 90 × 25 button, at ((90 − 80)/2, (25 − 21)/2) = (5, 2).
  // Each sample point is shifted by that offset, and points that are not fully opaque are skipped.
  auto shows = [&](const QPixmap& picture) {
    QImage shot = Grab(*button);
    QImage expected = picture.toImage();
    for (QPoint p : {QPoint(20, 10), QPoint(40, 5), QPoint(70, 15), QPoint(8, 10)}) {
      QColor want = expected.pixelColor(p);
      if (want.alpha() != 255) continue;
      if (shot.pixelColor(p + QPoint(5, 2)) != want) return false;
    }
    return true;
  };
  EXPECT_EQ(button->shown(), IconButton::Shown::Normal);
  EXPECT_TRUE(shows(icons.normal));
  // Without a border the window's blue shows around the picture.
  EXPECT_EQ(Grab(*button).pixelColor(1, 1), PageBlue());

  QTest::mouseMove(button, QPoint(40, 12));
  // Hover arrives through events, so the test waits for the state instead of reading it at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return button->shown() == IconButton::Shown::Hover; }, 5000));
  EXPECT_TRUE(shows(icons.hover));
  // The window is 60 pixels tall after scaling, so (5, 50) is inside it but outside the button (x
  // 10 to 100, y 10 to 35). The move therefore ends the hover.
  QTest::mouseMove(&window, QPoint(5, 50));
  EXPECT_TRUE(QTest::qWaitFor([&] { return button->shown() == IconButton::Shown::Normal; }, 5000));

  button->setSelected(true);
  EXPECT_TRUE(shows(icons.selected));
  button->setSelected(false);
  // Selection is cleared before disabling, so the disabled picture is what shows.
  button->setEnabled(false);
  EXPECT_EQ(button->shown(), IconButton::Shown::Disabled);
  EXPECT_TRUE(shows(icons.disabled));

  button->setEnabled(true);
  button->setBorder(true);
  // Pixel (1, 1), which showed page blue at the start, now differs because the border covers it.
  EXPECT_NE(Grab(*button).pixelColor(1, 1), PageBlue()) << "the border is drawn";
}

TEST(Look, IconButtonIsADefaultButtonForEnter) {
  QDialog dialog;
  auto* ok = new IconButton(ButtonIcons(Glyph::Ok, QStringLiteral("确定"), QSize(80, 20)), &dialog);
  auto* line = new QLineEdit(&dialog);
  line->move(0, 30);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  line->setFocus();
  // Return in the line edit triggers the dialog's default button. Its clicked signal is connected
  // to accept, so the result shows whether the button acted as the default.
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(Look, Screenshot) {
  // Every control on one blue page, for a person to look at.
  QWidget page;
  SetUpBlueWindow(&page, 397, 189);
  AddGroupBox(&page, QStringLiteral("证书信息"), 1, 0, 395, 100);
  auto* list = new QTreeWidget(&page);
  auto* header = new GradientHeader;
  list->setHeader(header);
  header->setGradient(PageBlue(), 3);
  list->setItemDelegate(new RowDelegate(list));
  list->setRootIsDecorated(false);
  list->setHeaderLabels({QStringLiteral("证书类型"), QStringLiteral("颁发给"), QStringLiteral("截止日期")});
  for (auto [kind, holder] : {std::pair{"RSA签名证书", "张三"}, {"SM2加密证书", "Soft User A"}}) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromUtf8(kind), QString::fromUtf8(holder), "2031-06-30"});
    item->setData(0, Qt::DecorationRole, StoreCertificateImage());
    list->addTopLevelItem(item);
  }
  list->setCurrentItem(list->topLevelItem(0));
  Place(list, 2, 10, 393, 88);
  // The sections are widened after placing, so the list scrolls sideways in the screenshot rather
  // than squeezing its columns.
  for (int i = 0; i < 3; ++i) header->resizeSection(i, 190);

  auto* lines = new IconList(&page);
  lines->setImages({StoreCertificateImage(), KeyImage()}, QSize(16, 16));
  lines->addLine(QStringLiteral("驱动文件存在"), 0);
  lines->addLine(QStringLiteral("控件已注册"), 1);
  Place(lines, 2, 102, 190, 40);
  auto* bar = new ProgressBar(&page);
  Place(bar, 200, 104, 190, 10);
  bar->setPos(60);

  const std::pair<Glyph, const char*> buttons[] = {
      {Glyph::VerifyPin, "校验密码"}, {Glyph::ChangePin, "修改密码"}, {Glyph::Unlock, "设备解锁"},
      {Glyph::Register, "注册证书"},  {Glyph::Remove, "卸载证书"},    {Glyph::Export, "导出证书"},
  };
  int x = 6;
  for (auto [glyph, label] : buttons) {
    auto* b = new IconButton(ButtonIcons(glyph, QString::fromUtf8(label), QSize(80, 21)), &page);
    Place(b, x, 150, 53, 14);
    // Buttons are 53 units wide and start 66 units apart, leaving a 13-unit gap.
    x += 66;
  }
  int toolX = 200;
  for (Glyph glyph : {Glyph::Refresh, Glyph::Settings, Glyph::Minimise, Glyph::Close}) {
    auto* b = new IconButton(ButtonIcons(glyph, QString(), QSize(24, 24)), &page);
    Place(b, toolX, 120, 16, 16);
    toolX += 16;
  }
  int pageX = 280;
  for (auto [glyph, label] : {std::pair{Glyph::UsbKeyPage, "USB证书"}, {Glyph::StorePage, "IE证书"}}) {
    auto* b = new IconButton(ButtonIcons(glyph, QString::fromUtf8(label), QSize(60, 48)), &page);
    // Only the first page button is selected, so the screenshot shows both the selected and the
    // normal picture.
    b->setSelected(glyph == Glyph::UsbKeyPage);
    Place(b, pageX, 116, 40, 32);
    pageX += 45;
  }
  AddMessageLine(&page, MessageOrange(), 1, 177, 396, 8)->setText(QStringLiteral("证书注册成功！"));
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  guitest::SaveScreenshot(page, "look_controls");
}
