#include "controls/web_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace kestrin {

TWebLabel::TWebLabel(QWidget* owner) : QLabel(owner) {
    setText(QStringLiteral("https://example.org/"));
    setAutoFillBackground(false); // transparent
    setCursor(Qt::PointingHandCursor);
    SetFontColor(QColor(0, 0, 255));
    setMouseTracking(true); // pointer moves arrive without a button held
}

std::function<bool(const QUrl&)>& TWebLabel::Opener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

QColor TWebLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TWebLabel::SetFontColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void TWebLabel::mousePressEvent(QMouseEvent* event) {
    FSavedColor = FontColor();
    if (event->button() == Qt::LeftButton)
        SetFontColor(ClickColor);
}

void TWebLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    SetFontColor(FSavedColor);
    // Only a well-formed absolute address goes to the desktop; anything else is a failure.
    const QUrl url(text(), QUrl::StrictMode);
    const bool opened = url.isValid() && !url.isRelative() && Opener()(url);
    if (!opened)
        DoErrorLoading();
}

void TWebLabel::mouseMoveEvent(QMouseEvent* event) {
    (void)event;
    if (!EnableHover)
        return;
    SetFontColor(HoverColor);
    DoHover();
}

void TWebLabel::DoErrorLoading() {
    if (OnErrorLoading)
        OnErrorLoading(this, QStringLiteral("Unable to load browser"));
}

void TWebLabel::DoHover() {
    if (OnHover)
        OnHover(this);
}

} // namespace kestrin
