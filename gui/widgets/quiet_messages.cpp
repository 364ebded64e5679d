#include "gui/widgets/quiet_messages.h"

#include <atomic>

namespace kestrin {

namespace {

// The innermost one; messages from other threads while it exists are kept back too.
std::atomic<QuietQtMessages*> current{nullptr};

} // namespace

QuietQtMessages::QuietQtMessages() : outer_(current.load()) {
    current = this;
    previous_ = qInstallMessageHandler(&QuietQtMessages::Keep);
}

QuietQtMessages::~QuietQtMessages() {
    qInstallMessageHandler(previous_);
    current = outer_;
}

void QuietQtMessages::Keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QuietQtMessages* quiet = current.load();
    // A fatal message still ends the program the usual way.
    if (type == QtFatalMsg || quiet == nullptr) {
        QtMessageHandler handler = quiet != nullptr ? quiet->previous_ : nullptr;
        if (handler != nullptr)
            handler(type, context, text);
        else
            qt_message_output(type, context, text);
        return;
    }
    ++quiet->kept_;
}

} // namespace kestrin
