#pragma once

#include <functional>
#include <vector>

#include <QString>

class QWidget;

namespace kestrin {

/// The three kinds of message box; ConfirmOk is the confirmation kind with one OK button, and
/// WarningYesNo the warning kind asking Yes or No with No the default.
enum class BoxKind { Warning, Error, Confirm, ConfirmOk, WarningYesNo };

/// How a box was closed. Closed is the frame's close box: for a question it is neither Yes nor No.
enum class Answer { Ok, Yes, No, Closed };

/// An open or save dialog's settings, and the file name it offers next time.
struct FileDialogSettings {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString title;      ///< empty: the platform's default title
    QString filterText; ///< empty: no filter
    QString FileName;   ///< the name it holds: the last chosen, or what a writer gave it
    /// Where it opens while FileName names no folder: the folder of the file the command works
    /// on. Empty: the folder last used in any dialog.
    QString Folder;
};

/// Every message box and file dialog goes through here, so tests can answer them in advance.
class Prompts {
public:
    static Answer Box(QWidget* parent, BoxKind kind, const QString& text);
    /// Shows the dialog; returns the chosen full path, or an empty string when cancelled.
    static QString Execute(QWidget* parent, FileDialogSettings& dialog);

    // Test seam. While scripted, no real dialog is shown: boxes take the queued answers
    // (Answer::Closed when none is queued) and dialogs the queued names ("" = cancel).
    struct ShownBox {
        BoxKind kind;
        QString caption;
        QString text;
    };
    static void StartScript();
    static void StopScript();
    /// `whenShown` runs as the box comes up, before it is answered: a test's way to change the
    /// world while the user reads a question.
    static void SetNextAnswer(Answer answer, std::function<void()> whenShown = {});
    static void SetNextFileName(const QString& path);
    static const std::vector<ShownBox>& ShownBoxes();
    static const std::vector<QString>& ShownDialogs(); ///< titles, in order
    /// The folder each shown dialog opened in, in order.
    static const std::vector<QString>& ShownDialogFolders();
    /// The folder `dialog` opens in: its Folder for a save dialog or a name without a folder,
    /// else FileName's own folder, else the folder last used in any dialog, else the current
    /// folder.
    static QString StartFolder(const FileDialogSettings& dialog);
    static int PendingAnswers();
    static int PendingFileNames();
    static QString Caption(BoxKind kind);
};

} // namespace kestrin
