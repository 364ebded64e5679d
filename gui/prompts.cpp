#include "gui/prompts.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <deque>

namespace kestrin {

namespace {

struct Script {
    bool active = false;
    std::deque<std::pair<Answer, std::function<void()>>> answers;
    std::deque<QString> fileNames;
    std::vector<Prompts::ShownBox> boxes;
    std::vector<QString> dialogs;
};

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
    return {};
}

Answer Prompts::Box(QWidget* parent, BoxKind kind, const QString& text) {
    auto& script = TheScript();
    if (script.active) {
        script.boxes.push_back({kind, Caption(kind), text});
        if (script.answers.empty())
            return Answer::Closed;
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
    box.exec();
    if (kind != BoxKind::Confirm && kind != BoxKind::WarningYesNo)
        return Answer::Ok;
    if (box.closedByFrame)
        return Answer::Closed;
    return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
}

QString Prompts::Execute(QWidget* parent, FileDialogSettings& dialog) {
    auto& script = TheScript();
    QString chosen;
    if (script.active) {
        script.dialogs.push_back(dialog.title);
        if (!script.fileNames.empty()) {
            chosen = script.fileNames.front();
            script.fileNames.pop_front();
        }
    } else {
        QFileDialog box(parent, dialog.title);
        box.setOption(QFileDialog::DontUseNativeDialog);
        box.setOption(QFileDialog::HideNameFilterDetails);
        if (!dialog.filterText.isEmpty())
            box.setNameFilter(dialog.filterText);
        if (dialog.mode == FileDialogSettings::Mode::Open) {
            box.setAcceptMode(QFileDialog::AcceptOpen);
            box.setFileMode(QFileDialog::ExistingFile);
        } else {
            box.setAcceptMode(QFileDialog::AcceptSave);
            box.setFileMode(QFileDialog::AnyFile);
            box.setOption(QFileDialog::DontConfirmOverwrite);
        }
        if (!dialog.FileName.isEmpty())
            box.selectFile(dialog.FileName);
        if (box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty())
            chosen = box.selectedFiles().constFirst();
    }
    if (!chosen.isEmpty())
        dialog.FileName = QFileInfo(chosen).absoluteFilePath();
    return dialog.FileName.isEmpty() || chosen.isEmpty() ? QString() : dialog.FileName;
}

void Prompts::StartScript() {
    TheScript() = Script{};
    TheScript().active = true;
}

void Prompts::StopScript() {
    TheScript() = Script{};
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

int Prompts::PendingAnswers() {
    return static_cast<int>(TheScript().answers.size());
}

int Prompts::PendingFileNames() {
    return static_cast<int>(TheScript().fileNames.size());
}

} // namespace kestrin
