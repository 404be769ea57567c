/*
 * Adds an application-wide event filter that acts when each window's native surface is created. It
 * asks the X server for the window's visual, colormap and root, finds the screen with that root,
 * and switches the window to the screen's default colormap when the window uses the root visual.
 * UseDefaultColormap creates the filter at most once, found by its object name among the
 * application's direct children.
 */
#include "platform/ui/screen_colormap.h"

#include <cstdlib>

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

namespace platform::ui {
namespace {

// Gives `id` the default colormap of its screen when it is on that screen's default visual.
void TakeDefaultColormap(xcb_connection_t* connection, xcb_window_t id) {
  // Each request is sent and waited on in turn; with a null error pointer, a failed request yields
  // a null reply and is skipped.
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
  if (attributes && tree) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it)) {
      const xcb_screen_t* screen = it.data;
      // The screen is the one whose root window is the window's root.
      if (screen->root != tree->root) continue;
      // A window that already has the default colormap is left alone, which avoids a needless
      // request.
      if (attributes->visual == screen->root_visual && attributes->colormap != screen->default_colormap) {
        const uint32_t colormap = screen->default_colormap;
        xcb_change_window_attributes(connection, id, XCB_CW_COLORMAP, &colormap);
        // Flushed so the change reaches the server now rather than with the next batch of
        // requests.
        xcb_flush(connection);
      }
      break;
    }
  }
  // The replies are allocated by xcb and released with free; free ignores null.
  std::free(attributes);
  std::free(tree);
}

// Watches the application's windows come into being.
class ColormapSetter : public QObject {
 public:
  explicit ColormapSetter(xcb_connection_t* connection) : QObject(qGuiApp), connection_(connection) {
    setObjectName(kName);
    // A filter on the application sees the events of every object, windows included.
    qGuiApp->installEventFilter(this);
  }

  static constexpr char kName[] = "defaultColormapSetter";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PlatformSurface && watched->isWindowType() &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
      TakeDefaultColormap(connection_, static_cast<xcb_window_t>(static_cast<QWindow*>(watched)->winId()));
    }
    // Returning false lets every event continue to Qt.
    return false;
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace

void UseDefaultColormap() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  // Does nothing off X11, with no application, or when the setter already exists.
  if (!connection ||
      qGuiApp->findChild<QObject*>(QString::fromLatin1(ColormapSetter::kName), Qt::FindDirectChildrenOnly))
    return;
  // Owned by the application through its parent, so it is never deleted here.
  new ColormapSetter(connection);
}

}  // namespace platform::ui
