#pragma once
// Stand-ins for the main window's own parts, beside the controller's (controller_fakes.h), on the
// same event log, so that tests see the order of the calls across the manager, the pages and the
// tray.
#include <memory>
#include <vector>

#include <QListWidget>
#include <QWidget>

#include "manager/app/main_window.h"
#include "manager/app/window_parts.h"
#include "tests/manager/controller/controller_fakes.h"

namespace apptest {

// Three pages; the USB-key page holds a list whose selection tests follow across page switches.
class FakePages : public ketravo::IPages {
 public:
  FakePages(QWidget* frame, EventLog& log) : log_(log) {
    const char* names[] = {"usbKeyPage", "storePage", "checkPage"};
    for (int i = 0; i < 3; ++i) {
      pages_[i] = new QWidget(frame);
      pages_[i]->setObjectName(names[i]);
      pages_[i]->setAutoFillBackground(true);
      QPalette palette = pages_[i]->palette();
      palette.setColor(QPalette::Window, QColor(90, 150, 191));
      pages_[i]->setPalette(palette);
    }
    keys = new QListWidget(pages_[kUsbKey]);
    keys->setObjectName("keyList");
    keys->addItems({"SoftKey-A", "SoftKey-B"});
    keys->setGeometry(10, 10, 200, 100);
  }
  QWidget* page(Page which) override { return pages_[which]; }
  void RefreshDevTree() override { log_.Add("RefreshDevTree"); }
  void RefreshCertDetail() override { log_.Add("RefreshCertDetail"); }
  void RefreshIECertList() override { log_.Add("RefreshIECertList"); }

  QListWidget* keys = nullptr;

 private:
  EventLog& log_;
  QWidget* pages_[3] = {};
};

class FakeTray : public ketravo::ITray {
 public:
  explicit FakeTray(EventLog& log) : log_(log) {}
  void Add(const QIcon& icon, const QString& toolTip, QMenu* contextMenu) override {
    log_.Add("tray added");
    shown = !icon.isNull();
    tip = toolTip;
    menu = contextMenu;
  }
  void ShowBalloon(const QString& title, const QString& text, int milliseconds) override {
    log_.Add("balloon");
    balloons.push_back({title, text, milliseconds});
  }
  void Remove() override {
    log_.Add("tray removed");
    shown = false;
  }
  void Activate() { Activated(); }

  struct Balloon {
    QString title, text;
    int milliseconds;
  };
  std::vector<Balloon> balloons;
  bool shown = false;
  QString tip;
  QMenu* menu = nullptr;

 private:
  EventLog& log_;
};

}  // namespace apptest
