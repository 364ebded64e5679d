#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrin {

class MainWindow;

/// Turns SIGTERM (the desktop logging out, `kill`) into MainWindow::RequestClose, delivered by
/// the event loop, which a running scan or copy keeps turning. While it exists; the signal's
/// previous handling comes back when it goes.
class TerminationRequests : public QObject {
public:
    explicit TerminationRequests(MainWindow& window);
    ~TerminationRequests() override;
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    QSocketNotifier* notifier_;
};

} // namespace kestrin
