#pragma once
// The question whether a web page may use the service. The page's origin stands on a line of its
// own, wrapped at any character and never cut or elided (a host name can be 253 characters long
// and made to start like a bank's), the last two labels of its host in bold: the part that names
// the site is always on screen. The box grows with the origin.
#include <memory>
#include <vector>

#include <QDialog>
#include <QString>
#include <QTextLayout>

class QPushButton;

namespace service {

// The origin, laid out in lines of at most a given width, breaking anywhere.
class OriginText : public QWidget {
 public:
  OriginText(const QString& origin, int maxWidth, QWidget* parent = nullptr);

  struct Line {
    int start;    // first character of the origin on this line
    int length;   // characters on it
    QRectF rect;  // where they are drawn, in this widget
  };
  std::vector<Line> Lines() const;
  // The characters drawn in bold: the host's last two labels (the whole host for an address).
  QString BoldPart() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Lay();

  QString origin_;
  int maxWidth_;
  int boldStart_ = 0, boldLength_ = 0;
  std::unique_ptr<QTextLayout> layout_;
};

class OriginQuestionDialog : public QDialog {
 public:
  // exec's results for the two buttons; Esc and the close box give Rejected.
  enum Answer { kAllowed = 10, kDenied = 11 };

  // `question` is the whole question, holding `origin` once.
  OriginQuestionDialog(const QString& question, const QString& origin, QWidget* parent = nullptr);

  const QString& question() const { return question_; }
  QPushButton* allowButton() const { return allow_; }
  QPushButton* denyButton() const { return deny_; }
  OriginText* originText() const { return originText_; }

 private:
  QString question_;
  QPushButton* allow_;
  QPushButton* deny_;
  OriginText* originText_;
};

}  // namespace service
