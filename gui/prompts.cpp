/*
 * Puts message boxes and file dialogs before the user or, while a script is active, records what
 * would have been shown and replies from queues filled beforehand. Both ways share one static
 * script object, so the calling code runs the same under test. A file dialog gets its start folder
 * first, then a choice, and a choice that isn't empty is written back to the caller's settings and
 * to the folder remembered for the next dialog. Queueing has to follow StartScript, which replaces
 * the whole script.
 */
#include "gui/prompts.h"

#include <deque>

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include "gui/file_names.h"
#include "gui/message_text.h"

namespace kestrin {

namespace {

struct Script {
    bool active = false;
    std::deque<std::pair<Answer, std::function<void()>>> answers;
    std::deque<QString> fileNames;
    std::vector<Prompts::ShownBox> boxes;
    std::vector<QString> dialogs;
    std::vector<QString> folders;
};

/// The folder of the last file chosen in any dialog, for the whole run.
QString& LastFolder() {
    static QString folder;
    return folder;
}

// The one script object is assigned in place and never recreated, so references handed out by the
// accessors stay valid, though their contents go when a script starts or stops.
Script& TheScript() {
    static Script script;
    return script;
}

/// A message box that tells its close box apart from Escape, which answers No.
class KestrinMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedByFrame = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        // This test has to come before the base class call, which records the escape button as
        // clicked when no button was; after it, the close box would look like a No.
        if (clickedButton() == nullptr)
            closedByFrame = true;
        QMessageBox::closeEvent(event);
    }
};

} // namespace

QString Prompts::Caption(BoxKind kind) {
    switch (kind) {
    case BoxKind::Warning:
    case BoxKind::WarningYesNo:
        return QStringLiteral("Warning");
    case BoxKind::Error:
        return QStringLiteral("Error");
    case BoxKind::Confirm:
    case BoxKind::ConfirmOk:
        return QStringLiteral("Confirm");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

Answer Prompts::Box(QWidget* parent, BoxKind kind, const QString& text) {
    auto& script = TheScript();
    if (script.active) {
        // Recorded before an answer is looked for, so a box that finds the queue empty is still
        // listed.
        script.boxes.push_back({kind, Caption(kind), text});
        if (script.answers.empty())
            return Answer::Closed;
        // The entry is copied and removed before the callback runs, so a callback that shows
        // another box gets the next answer, not this one again. The answer is returned as queued,
        // whatever the kind: a scripted Warning can yield Closed, where the real box gives Ok.
        auto [answer, whenShown] = script.answers.front();
        script.answers.pop_front();
        if (whenShown)
            whenShown();
        return answer;
    }

    KestrinMessageBox box(parent);
    box.setWindowTitle(Caption(kind));
    box.setText(text);
    switch (kind) {
    case BoxKind::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxKind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxKind::ConfirmOk:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxKind::Confirm:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    case BoxKind::WarningYesNo:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    // After the icon, which lays the box out anew.
    ShowMessageWhole(box);
    box.exec();
    // With a single button there is nothing to tell apart: Escape and the close box count as Ok
    // too.
    if (kind != BoxKind::Confirm && kind != BoxKind::WarningYesNo)
        return Answer::Ok;
    // Asked before the clicked button, because after the close box that button is No.
    if (box.closedByFrame)
        return Answer::Closed;
    return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
}

QString Prompts::Execute(QWidget* parent, FileDialogSettings& dialog) {
    auto& script = TheScript();
    QString chosen;
    const QString folder = StartFolder(dialog);
    if (script.active) {
        script.dialogs.push_back(dialog.title);
        script.folders.push_back(folder);
        // A queued empty name and an empty queue both leave the choice empty, which is a cancel.
        if (!script.fileNames.empty()) {
            chosen = script.fileNames.front();
            script.fileNames.pop_front();
        }
    } else {
        // The desktop's own dialog where the platform offers one (its platform theme or portal),
        // Qt's own otherwise.
        FileDialog box(parent, dialog.title, folder);
        box.setOption(QFileDialog::HideNameFilterDetails);
        if (!dialog.filterText.isEmpty())
            box.setNameFilter(dialog.filterText);
        if (dialog.mode == FileDialogSettings::Mode::Open) {
            box.setAcceptMode(QFileDialog::AcceptOpen);
            box.setFileMode(QFileDialog::ExistingFile);
        } else {
            box.setAcceptMode(QFileDialog::AcceptSave);
            box.setFileMode(QFileDialog::AnyFile);
            // The search command asks its own question about replacing, on the KST path derived
            // from the choice, which can differ from the picked name.
            box.setOption(QFileDialog::DontConfirmOverwrite);
        }
        // Only the last part of the held name is used. Saving with FileName "/a/x.kst" and Folder
        // "/b" preselects "/b/x.kst".
        if (!dialog.FileName.isEmpty())
            box.selectFile(folder + QLatin1Char('/') + QFileInfo(dialog.FileName).fileName());
        // Qt's own dialog opens too narrow for its size and date columns: wider, the name takes
        // what the other columns leave.
        box.resize(box.sizeHint().expandedTo(QSize(780, 460)));
        // Found only when Qt's own dialog is built with this view; otherwise the column set-up is
        // skipped.
        if (auto* details = box.findChild<QTreeView*>(QStringLiteral("treeView"))) {
            QHeaderView* header = details->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(QHeaderView::ResizeToContents);
            // Has to follow the call for all sections, which would otherwise undo the stretch of
            // column 0.
            header->setSectionResizeMode(0, QHeaderView::Stretch);
        }
        if (box.exec() == QDialog::Accepted)
            chosen = box.ChosenFile();
    }
    // A cancel leaves both the held name and the last folder as they were.
    if (!chosen.isEmpty()) {
        dialog.FileName = QFileInfo(chosen).absoluteFilePath();
        LastFolder() = QFileInfo(chosen).absolutePath();
    }
    // The held name may date from an earlier choice, so an empty choice must still return an empty
    // string.
    return dialog.FileName.isEmpty() || chosen.isEmpty() ? QString() : dialog.FileName;
}

void Prompts::StartScript() {
    TheScript() = Script{};
    LastFolder().clear();
    TheScript().active = true;
}

void Prompts::StopScript() {
    TheScript() = Script{};
    LastFolder().clear();
}

void Prompts::SetNextAnswer(Answer answer, std::function<void()> whenShown) {
    TheScript().answers.emplace_back(answer, std::move(whenShown));
}

void Prompts::SetNextFileName(const QString& path) {
    TheScript().fileNames.push_back(path);
}

const std::vector<Prompts::ShownBox>& Prompts::ShownBoxes() {
    return TheScript().boxes;
}

const std::vector<QString>& Prompts::ShownDialogs() {
    return TheScript().dialogs;
}

const std::vector<QString>& Prompts::ShownDialogFolders() {
    return TheScript().folders;
}

// With FileName "/a/g.bin" and Folder "/b", an open dialog starts in "/a" and a save dialog in
// "/b". A relative name such as "g.bin" counts as having no folder.
QString Prompts::StartFolder(const FileDialogSettings& dialog) {
    const bool nameHasFolder = QFileInfo(dialog.FileName).isAbsolute();
    // A save dialog goes to the file the command works on, with the name it held last.
    if (!dialog.Folder.isEmpty() &&
        (dialog.mode == FileDialogSettings::Mode::Save || !nameHasFolder))
        return dialog.Folder;
    if (nameHasFolder)
        return QFileInfo(dialog.FileName).absolutePath();
    if (!LastFolder().isEmpty())
        return LastFolder();
    return QDir::currentPath();
}

int Prompts::PendingAnswers() {
    return static_cast<int>(TheScript().answers.size());
}

int Prompts::PendingFileNames() {
    return static_cast<int>(TheScript().fileNames.size());
}

} // namespace kestrin
