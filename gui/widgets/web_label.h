#pragma once

#include <functional>
#include <utility>

#include <QColor>
#include <QLabel>
#include <QUrl>

namespace kestrin {

/// A label whose caption is a web address: a left click opens it with the desktop's handler
/// for web addresses. The text takes the pressed colour while the button is down, and the hover
/// colour on pointer moves while hovering is enabled.
class WebLabel : public QLabel {
    Q_OBJECT
public:
    using OpenFailedHandler = std::function<void(QObject* sender, QString message)>;
    using HoverHandler = std::function<void(QObject* sender)>;

    explicit WebLabel(QWidget* owner = nullptr);

    QColor PressedColour() const { return pressedColour_; }
    bool HoverEnabled() const { return hoverEnabled_; }
    void SetHoverEnabled(bool value) { hoverEnabled_ = value; }
    QColor HoverColour() const { return hoverColour_; }
    /// Runs when the address could not be opened.
    void SetOpenFailedHandler(OpenFailedHandler handler) { openFailed_ = std::move(handler); }
    void SetHoverHandler(HoverHandler handler) { hovered_ = std::move(handler); }

    QColor LinkColour() const;
    void SetLinkColour(const QColor& colour);

    /// Opens an address with the desktop's default handler; false when that failed.
    /// Tests replace it so that no browser starts.
    static std::function<bool(const QUrl&)>& Opener();

    /// The text's colour when the button went down, put back when it comes up.
    QColor ColourBeforePress() const { return colourBeforePress_; }

protected:
    virtual void ReportOpenFailed();
    virtual void ReportHover();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QColor colourBeforePress_{0, 0, 0};
    QColor pressedColour_{255, 0, 0};
    bool hoverEnabled_ = false;
    QColor hoverColour_{0, 128, 128};
    OpenFailedHandler openFailed_;
    HoverHandler hovered_;
};

} // namespace kestrin
