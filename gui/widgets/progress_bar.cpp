#include "gui/widgets/progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace kestrin {

void ProgressBar::paintEvent(QPaintEvent* event) {
    if (minimum() != 0 || maximum() != 0) {
        QProgressBar::paintEvent(event);
        return;
    }
    // An empty range is drawn as a bar at its start, never as "busy".
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.minimum = 0;
    option.maximum = 1;
    option.progress = 0;
    painter.drawControl(QStyle::CE_ProgressBar, option);
}

} // namespace kestrin
