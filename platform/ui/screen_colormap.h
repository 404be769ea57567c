#pragma once
// Our windows on X11 drawn through the screen's default colormap rather than one of Qt's own.
//
// Qt's xcb plugin gives its windows a colormap it creates, even for the screen's default visual.
// `xwd -root` (and a recorder that reads the screen as it does) then reads a window of ours black
// where it lies over another of ours, and `xwd -id` of its window manager's frame black too. On a
// TrueColor visual a colormap maps nothing of its own, so the default one draws the same pixels.

namespace platform::ui {

// From now on, each native window the running application creates on the screen's default visual
// takes the screen's default colormap. Once per application, on its thread, before its first
// window; nothing off X11.
void UseDefaultColormap();

}  // namespace platform::ui
