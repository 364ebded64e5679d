#pragma once

#include <QColor>
#include <QLabel>
#include <QUrl>
#include <functional>

namespace kestrin {

/// A label whose caption is a web address: a left click opens it with the desktop's handler
/// for web addresses. The text takes ClickColor while the button is down, and HoverColor on
/// pointer moves while EnableHover is set.
class WebLabel : public QLabel {
    Q_OBJECT
public:
    using TErrorLoading = std::function<void(QObject* Sender, QString ErrorMessage)>;
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit WebLabel(QWidget* owner = nullptr);

    QColor ClickColor{255, 0, 0};
    bool EnableHover = false;
    QColor HoverColor{0, 128, 128};
    TErrorLoading OnErrorLoading;
    TNotifyEvent OnHover;

    QColor FontColor() const;
    void SetFontColor(const QColor& colour);

    /// Opens an address with the desktop's default handler; false when that failed.
    /// Tests replace it so that no browser starts.
    static std::function<bool(const QUrl&)>& Opener();

    QColor SavedColor() const { return FSavedColor; }

protected:
    virtual void DoErrorLoading();
    virtual void DoHover();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QColor FSavedColor{0, 0, 0};
};

} // namespace kestrin
