#pragma once

#include <QProgressBar>

namespace kestrin {

/// A progress bar that stays still and empty when its range is 0 to 0 (a scan or copy of an
/// empty file), instead of QProgressBar's busy animation.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrin
