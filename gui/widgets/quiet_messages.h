#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrin {

/// Keeps what Qt's own layers print while it exists off the terminal: the sound system's
/// "PulseAudioService: pa_context_connect() failed" where there is no sound server, the desktop's
/// "Unable to detect a web browser". The user meets these cases in the window (a silent tone, the
/// "Unable to load browser" report) and nothing is wrong for them; a message of the program's
/// own keeps its way. Created and destroyed on the user-interface thread, nested if need be.
class QuietQtMessages {
public:
    QuietQtMessages();
    ~QuietQtMessages();
    QuietQtMessages(const QuietQtMessages&) = delete;
    QuietQtMessages& operator=(const QuietQtMessages&) = delete;

    /// How many messages were kept back.
    int Kept() const { return kept_; }

private:
    static void Keep(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler previous_;
    QuietQtMessages* outer_;
    int kept_ = 0;
};

} // namespace kestrin
