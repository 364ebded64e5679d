#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

class QWidget;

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

} // namespace kestrin
