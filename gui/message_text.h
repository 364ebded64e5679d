#pragma once

#include <QString>
#include <QTextOption>
#include <QWidget>

class QMessageBox;

namespace kestrin {

/// A message box's text as the box shows it: word-wrapped at a width that fits the screen, a
/// name longer than a line broken where it must instead of cut off, and the closing marks of
/// the window's messages (" .", " !", " ?", " ,") kept on the line of the word before them.
/// The text itself is not changed: the box's text stays exactly the message.
class MessageText : public QWidget {
public:
    MessageText(const QString& text, const QFont& textFont, int widestLine, QWidget* parent);

    /// The text as laid out: the message with its closing marks joined to their words.
    const QString& ShownText() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    /// The message with a no-break space, in place of the space, before each closing mark.
    static QString JoinClosingMarks(const QString& text);
    /// How lines break: at spaces, and anywhere in a word longer than a line.
    static QTextOption::WrapMode WrapMode() { return QTextOption::WrapAtWordBoundaryOrAnywhere; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shown_;
    int width_;
};

/// Shows `box`'s text through a MessageText in place of Qt's own label, which cuts off a name
/// longer than the box and may leave a closing mark on a line of its own.
void ShowMessageWhole(QMessageBox& box);

} // namespace kestrin
