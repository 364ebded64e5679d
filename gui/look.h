#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

class QStyle;

namespace kestrin {

// Faces that stand in where the original ones are missing, first choice first.
QStringList SansSerifFaces(); ///< for "MS Sans Serif"
QStringList ArialFaces();     ///< for "Arial"
QStringList DisplayFaces();   ///< for "Space Toaster"
QStringList SerifFaces();     ///< for "Book Antiqua"
QStringList MonospaceFaces(); ///< for "Courier"

/// A font of `faces` whose characters are `pixelHeight` pixels high.
QFont MakeFont(const QStringList& faces, int pixelHeight, bool bold = false, bool italic = false);

/// `font` narrowed, if need be, so that `text` fits `width` pixels at the same height: the faces
/// that stand in for the original ones are wider.
QFont FitToWidth(QFont font, const QString& text, int width);

/// A widget palette colour set in one call.
void SetTextColour(QWidget* widget, const QColor& colour);
void SetBackgroundColour(QWidget* widget, const QColor& colour);

// The program's pictures, drawn in code at the sizes the windows expect.
QPixmap MainBackgroundPicture(); ///< 300 x 300
QPixmap LogoPicture();           ///< 300 x 300, transparent where its bottom-left pixel's colour is
QPixmap SearchButtonPicture();   ///< 24 x 22
QPixmap ApplyButtonPicture();    ///< 16 x 16
QPixmap CopyBackgroundPicture(); ///< 300 x 300
QPixmap MarbleTexture();         ///< 300 x 50
QPixmap ApplicationIcon(int size = 64); ///< size x size

/// The standard pictures of the cancel and ignore kinds of button: the style's, or, where the
/// style has none, one drawn here.
QIcon CancelButtonIcon(const QStyle* style);
QIcon IgnoreButtonIcon(const QStyle* style);

} // namespace kestrin
