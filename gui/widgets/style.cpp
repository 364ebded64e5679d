/*
 * Supplies the widgets' fonts and palette colours. The face lists are meant for
 * QFont::setFamilies, which tries the names in order, so the order is the preference. MakeFont
 * builds a font from such a list, and FitToWidth narrows a finished font until a text fits. The
 * colour setters change a copy of the widget's palette and set it back, leaving the other roles as
 * they were.
 */
#include "gui/widgets/style.h"

#include <algorithm>

#include <QFontMetrics>
#include <QWidget>

namespace kestrin {

QStringList SansSerifFaces() {
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
            QStringLiteral("DejaVu Sans")};
}

QStringList ArialFaces() {
    return {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
            QStringLiteral("DejaVu Sans")};
}

QStringList DisplayFaces() {
    return {QStringLiteral("Space Toaster"), QStringLiteral("Liberation Sans Narrow"),
            QStringLiteral("URW Gothic"), QStringLiteral("DejaVu Sans")};
}

QStringList SerifFaces() {
    return {QStringLiteral("Book Antiqua"), QStringLiteral("P052"),
            QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")};
}

QStringList MonospaceFaces() {
    return {QStringLiteral("Courier"), QStringLiteral("Liberation Mono"),
            QStringLiteral("DejaVu Sans Mono")};
}

QFont FitToWidth(QFont font, const QString& text, int width) {
    if (QFontMetrics(font).horizontalAdvance(text) <= width)
        return font;
    // A stretch is relative to the face's normal width, not to its own (a narrow face is
    // already below 100), so measure the width at 100 and scale from there.
    font.setStretch(100);
    const int atHundred = QFontMetrics(font).horizontalAdvance(text);
    // A text 200 pixels wide at 100 that must fit 150 gets stretch 75. The inner max prevents
    // division by zero, the outer one keeps the stretch at 1 or more, the least QFont accepts.
    int stretch = std::max(1, 100 * width / std::max(1, atHundred));
    font.setStretch(stretch);
    // Real widths do not scale exactly with the stretch, so step down until the text fits. At 1
    // the loop gives up, even if the text is still too wide.
    while (stretch > 1 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setStretch(--stretch);
    return font;
}

QFont MakeFont(const QStringList& faces, int pixelHeight, bool bold, bool italic) {
    QFont font;
    font.setFamilies(faces);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Qt widgets take their text colour from different roles: labels from WindowText, editors from
    // Text, buttons from ButtonText.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void SetBackgroundColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Button, colour);
    widget->setPalette(palette);
    // Without this a plain child widget such as a label would not paint its Window colour.
    widget->setAutoFillBackground(true);
}

} // namespace kestrin
