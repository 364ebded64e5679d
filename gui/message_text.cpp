/*
 * Measures, wraps and paints a message box's text with QTextLayout, and puts the widget that does
 * so into the box's grid where Qt's label was. The constructor settles the string and its width
 * once. The height calculation and the painting then each lay that string out afresh, so they must
 * keep the same font, wrap mode and line heights, or the text would not fit the height reported
 * for it. The swap takes the box's text at the moment of the call, so the text has to be set
 * before it.
 */
#include "gui/message_text.h"

#include <algorithm>
#include <cmath>

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

namespace kestrin {

namespace {

constexpr QChar kNoBreakSpace(0x00A0);

/// The width of `text` on one line, its widest paragraph.
int NaturalWidth(const QString& text, const QFont& font) {
    // With wrapping off, a line ends only at a line separator, so the caller must have replaced
    // the new lines first.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounding up and adding a pixel keeps the widest line from wrapping when it is laid out again
    // at this whole number: 120.3 gives 122.
    return static_cast<int>(std::ceil(widest)) + 1;
}

} // namespace

MessageText::MessageText(const QString& text, const QFont& textFont, int widestLine,
                         QWidget* parent)
    : QWidget(parent), shown_(JoinClosingMarks(text)) {
    // A text layout breaks lines at line separators, where the label broke them at new lines.
    shown_.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Set before the measuring below, which reads the widget's own font().
    setFont(textFont);
    setObjectName(QStringLiteral("messageText"));
    // For tests, which lay the text out again to see that it fits.
    setProperty("shownText", shown_);
    width_ = std::min(NaturalWidth(shown_, font()), widestLine);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setFixedWidth(width_);
}

QString MessageText::JoinClosingMarks(const QString& text) {
    QString joined = text;
    // Starts at 1 because each mark is judged by the character before it. The replacement is one
    // for one, so positions stay valid.
    for (qsizetype at = 1; at < joined.size(); ++at) {
        const QChar mark = joined.at(at);
        const bool closing = mark == QLatin1Char('.') || mark == QLatin1Char('!') ||
                             mark == QLatin1Char('?') || mark == QLatin1Char(',');
        const bool standsAlone = at + 1 == joined.size() || joined.at(at + 1).isSpace();
        // In "Replace a.kst ?" the space before the question mark is joined; in "a .kst" the dot
        // is followed by a letter and stays as it is.
        if (closing && standsAlone && joined.at(at - 1) == QLatin1Char(' '))
            joined[at - 1] = kNoBreakSpace;
    }
    return joined;
}

int MessageText::heightForWidth(int width) const {
    QTextLayout layout(shown_, font());
    QTextOption option;
    option.setWrapMode(WrapMode());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

QSize MessageText::sizeHint() const {
    return {width_, heightForWidth(width_)};
}

void MessageText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(shown_, font());
    QTextOption option;
    option.setWrapMode(WrapMode());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width is fixed to width_, so these lines break where sizeHint() counted them.
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
}

void ShowMessageWhole(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (label == nullptr || grid == nullptr)
        return;
    const int index = grid->indexOf(label);
    if (index < 0)
        return;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    // Read while the label is still in the grid, since removing it makes the index stale.
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    // No wider than the box may grow on this screen (Qt's message box keeps to this limit), less
    // the icon and the margins; a long message wraps rather than spreading across the screen.
    const QScreen* screen = box.screen();
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 800;
    const int boxLimit = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    // A screen 1920 wide gives a limit of 1000, then 850, cut to 640; one 1100 wide gives 620,
    // then 470.
    const int widestLine = std::clamp(boxLimit - 150, 200, 640);
    auto* text = new MessageText(box.text(), label->font(), widestLine, &box);
    text->setPalette(label->palette());
    // Taking the label out of the grid neither hides nor deletes it, so without this it would
    // still be drawn.
    label->hide();
    grid->removeWidget(label);
    grid->addWidget(text, row, column, rowSpan, columnSpan, label->alignment());
}

} // namespace kestrin
