#pragma once

class QWidget;

namespace kestrin {

/// Gives `window` the frame of a fixed dialog on X11: a title, a border, the system menu and a
/// close box, no minimise or maximise box, no resizing. Qt's own Motif hints always allow
/// resizing; these say exactly what the frame offers, in the property that X11 window managers
/// read (_MOTIF_WM_HINTS). Where a window manager offers maximising or full screen regardless,
/// the window comes straight back to its fixed size; where it shows a minimise button anyway
/// (openbox), a minimise is the user's and stands. Does nothing on other platforms.
void SetFixedDialogFrame(QWidget& window);

/// Writes the Motif hints again; Qt rewrites them when the native window is made or its flags
/// change. Called as the window is shown.
void WriteFixedDialogHints(QWidget& window);

} // namespace kestrin
