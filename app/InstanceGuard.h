#pragma once

#include <QByteArray>

namespace quorvel {

// Looks for a top-level X11 window whose title is exactly `title`. When one
// exists, its last active pop-up (or the window itself) is restored if
// minimised and brought to the foreground. Returns true when such a window
// was found. Without an X11 display (Wayland, offscreen) nothing is found.
bool ActivateWindowTitled(const QByteArray& title);

} // namespace quorvel
