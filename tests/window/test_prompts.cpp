// The real message boxes and file dialogs behind the seam, answered as a person would.
#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/prompts.h"
#include "tests/support/test_support.h"

using namespace kestrin;

namespace {

/// Runs `act` on the modal window that the next call opens.
template <class Window> void WhenShown(std::function<void(Window*)> act) {
    QTimer::singleShot(0, [act] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr) << "no modal window came up";
        act(window);
    });
}

} // namespace

TEST(RealBoxes, QuestionsHaveYesAsDefaultEscapeAnswersNoAndTheCloseBoxIsNeither) {
    Prompts::StopScript();
    WhenShown<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Confirm");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->text(), "End of scan ! , Create KST file ?");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "End of scan ! , Create KST file ?"),
              Answer::Yes);

    WhenShown<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "Patch game.bin ?"), Answer::No);

    WhenShown<QMessageBox>([](QMessageBox* box) { box->close(); });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "Patch game.bin ?"), Answer::Closed);

    WhenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    EXPECT_EQ(Prompts::Box(nullptr, BoxKind::Confirm, "Patch game.bin ?"), Answer::No);
}

TEST(RealBoxes, WarningErrorAndDoneBoxes) {
    Prompts::StopScript();
    struct Case {
        BoxKind kind;
        const char* caption;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {BoxKind::Warning, "Warning", QMessageBox::Warning},
        {BoxKind::Error, "Error", QMessageBox::Critical},
        {BoxKind::ConfirmOk, "Confirm", QMessageBox::Question},
    };
    for (const auto& c : cases) {
        WhenShown<QMessageBox>([c](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), c.caption);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(Prompts::Box(nullptr, c.kind, "text"), Answer::Ok);
    }
}

TEST(RealDialogs, OpenDialogTitleFilterAndTheNameItHoldsNextTime) {
    Prompts::StopScript();
    test::TempDir dir;
    test::WriteText(dir / "game.kst", "y-pos a:1*\r\n");
    FileDialogSettings dialog{FileDialogSettings::Mode::Open,
                              "Open Kestrin 2000 file",
                              "Kestrin 2000 file (*.KST) (*.kst)",
                              {},
                              {}};
    const QString path = QString::fromStdString(dir / "game.kst");
    WhenShown<QFileDialog>([&](QFileDialog* files) {
        EXPECT_EQ(files->windowTitle(), "Open Kestrin 2000 file");
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(files->nameFilters(), QStringList{"Kestrin 2000 file (*.KST) (*.kst)"});
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(Prompts::Execute(nullptr, dialog), path);
    EXPECT_EQ(dialog.FileName, path);

    // Next time it offers the same file; cancelling returns nothing and keeps the name.
    WhenShown<QFileDialog>([&](QFileDialog* files) {
        EXPECT_EQ(files->selectedFiles(), QStringList{path});
        files->reject();
    });
    EXPECT_EQ(Prompts::Execute(nullptr, dialog), QString());
    EXPECT_EQ(dialog.FileName, path);
}

TEST(RealDialogs, SaveDialogReplacesWithoutAsking) {
    Prompts::StopScript();
    test::TempDir dir;
    test::WriteText(dir / "old.kst", "x");
    FileDialogSettings dialog{FileDialogSettings::Mode::Save, {}, {}, {}, {}};
    const QString path = QString::fromStdString(dir / "old.kst");
    WhenShown<QFileDialog>([&](QFileDialog* files) {
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(files->testOption(QFileDialog::DontConfirmOverwrite));
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
    });
    EXPECT_EQ(Prompts::Execute(nullptr, dialog), path);
}
