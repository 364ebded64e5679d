#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

#include "gui/widgets/style.h"

class QStyle;

namespace kestrin {

// The program's pictures, drawn in code at the sizes the windows expect.
QPixmap MainBackgroundPicture(); ///< 300 x 300
QPixmap LogoPicture();           ///< 300 x 300, transparent where its bottom-left pixel's colour is
QPixmap CopyBackgroundPicture(); ///< 300 x 300
QPixmap MarbleTexture();         ///< 300 x 50
QPixmap ApplicationIcon(int size = 64); ///< size x size
/// The background and the logo drawn straight at `size` for a screen of `pixelRatio` device
/// pixels per pixel, so they are sharp at any scale; the logo on a transparent ground.
QPixmap MainBackgroundPicture(QSize size, qreal pixelRatio);
QPixmap LogoPicture(QSize size, qreal pixelRatio);
/// The Search and Apply KST buttons' pictures on a transparent ground, for 1x and 2x screens.
QIcon SearchButtonIcon();
QIcon ApplyButtonIcon();

/// The standard pictures of the cancel and ignore kinds of button: the style's, or, where the
/// style has none, one drawn here.
QIcon CancelButtonIcon(const QStyle* style);
QIcon IgnoreButtonIcon(const QStyle* style);

} // namespace kestrin
