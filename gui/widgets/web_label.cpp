#include "gui/widgets/web_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

#include "gui/widgets/quiet_messages.h"

namespace kestrin {

WebLabel::WebLabel(QWidget* owner) : QLabel(owner) {
    setText(QStringLiteral("https://example.org/"));
    setAutoFillBackground(false); // transparent
    setCursor(Qt::PointingHandCursor);
    SetFontColor(QColor(0, 0, 255));
    setMouseTracking(true); // pointer moves arrive without a button held
}

std::function<bool(const QUrl&)>& WebLabel::Opener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        // Without a browser the label reports the failure itself; Qt's words about it would
        // only reach the terminal.
        const QuietQtMessages quiet;
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

QColor WebLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void WebLabel::SetFontColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void WebLabel::mousePressEvent(QMouseEvent* event) {
    FSavedColor = FontColor();
    if (event->button() == Qt::LeftButton)
        SetFontColor(ClickColor);
}

void WebLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    SetFontColor(FSavedColor);
    // Only a well-formed absolute address goes to the desktop; anything else is a failure.
    const QUrl url(text(), QUrl::StrictMode);
    const bool opened = url.isValid() && !url.isRelative() && Opener()(url);
    if (!opened)
        DoErrorLoading();
}

void WebLabel::mouseMoveEvent(QMouseEvent* event) {
    (void)event;
    if (!EnableHover)
        return;
    SetFontColor(HoverColor);
    DoHover();
}

void WebLabel::DoErrorLoading() {
    if (OnErrorLoading)
        OnErrorLoading(this, QStringLiteral("Unable to load browser"));
}

void WebLabel::DoHover() {
    if (OnHover)
        OnHover(this);
}

} // namespace kestrin
