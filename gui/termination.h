#pragma once

#include <memory>

#include <QObject>

class QSocketNotifier;

namespace kestrin {

class MainWindow;
class BlockedCloseRequests;

/// Turns SIGTERM (the desktop logging out, `kill`), and the window manager's close request while a
/// box or dialog blocks the main window, into MainWindow::RequestClose, delivered by the event
/// loop, which a running scan or copy keeps turning. While it exists; the signal's previous
/// handling comes back when it goes.
class TerminationRequests : public QObject {
public:
    explicit TerminationRequests(MainWindow& window);
    ~TerminationRequests() override;
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    std::unique_ptr<BlockedCloseRequests> blockedCloses_;
    QSocketNotifier* notifier_;
};

} // namespace kestrin
