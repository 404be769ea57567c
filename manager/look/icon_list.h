#pragma once
// A list whose lines carry an image in front of their text. A line's image is the index into the
// list's images kept in the line's kImageRole; a line without that role (added by QListWidget's own
// calls) is not drawn. A selected line is drawn in the highlight colours, others on the base
// colour in the text colour; the image at (left + 2, top + 2) in the images' size, the text
// from left + image width + 4, vertically centred. A line is max(image height + 4, text height) high.
#include <QList>
#include <QListWidget>
#include <QPixmap>

namespace ketravo::look {

class IconList : public QListWidget {
 public:
  static constexpr int kImageRole = Qt::UserRole + 1;

  explicit IconList(QWidget* parent = nullptr);

  // The images that lines name by index, drawn at `size`.
  void setImages(const QList<QPixmap>& images, QSize size);
  QSize imageSize() const { return imageSize_; }
  QPixmap image(int index) const { return index >= 0 && index < images_.size() ? images_[index] : QPixmap(); }

  // Appends a line; its row.
  int addLine(const QString& text, int image);

 private:
  QList<QPixmap> images_;
  QSize imageSize_{16, 16};
};

}  // namespace ketravo::look
