#include "gui/widgets/web_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

#include "gui/widgets/quiet_messages.h"

namespace kestrin {

WebLabel::WebLabel(QWidget* owner) : QLabel(owner) {
    setText(QStringLiteral("https://example.org/"));
    setAutoFillBackground(false); // transparent
    setCursor(Qt::PointingHandCursor);
    SetLinkColour(QColor(0, 0, 255));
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

QColor WebLabel::LinkColour() const {
    return palette().color(QPalette::WindowText);
}

void WebLabel::SetLinkColour(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void WebLabel::mousePressEvent(QMouseEvent* event) {
    colourBeforePress_ = LinkColour();
    if (event->button() == Qt::LeftButton)
        SetLinkColour(pressedColour_);
}

void WebLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    SetLinkColour(colourBeforePress_);
    // Only a well-formed absolute address goes to the desktop; anything else is a failure.
    const QUrl url(text(), QUrl::StrictMode);
    const bool opened = url.isValid() && !url.isRelative() && Opener()(url);
    if (!opened)
        ReportOpenFailed();
}

void WebLabel::mouseMoveEvent(QMouseEvent* event) {
    (void)event;
    if (!hoverEnabled_)
        return;
    SetLinkColour(hoverColour_);
    ReportHover();
}

void WebLabel::ReportOpenFailed() {
    if (openFailed_)
        openFailed_(this, QStringLiteral("Unable to load browser"));
}

void WebLabel::ReportHover() {
    if (hovered_)
        hovered_(this);
}

} // namespace kestrin
