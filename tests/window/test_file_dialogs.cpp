// Where the file dialogs open: beside the file the command works on, else in the folder last
// used, never just where the program was started.
#include <filesystem>

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

class FileDialogs : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        std::filesystem::create_directories(dir / "games/sub");
        std::filesystem::create_directories(dir / "elsewhere");
        startedIn = QDir::currentPath();
        QDir::setCurrent(Q(dir / "elsewhere"));
    }
    void TearDown() override {
        QDir::setCurrent(startedIn);
        FormTest::TearDown();
    }
    QString startedIn;
};

} // namespace

TEST_F(FileDialogs, TheKstSaveDialogOpensBesideTheScannedGame) {
    const std::string game = dir / "games/sub/game.bin";
    WriteFile(game, GameWithTwoSites());
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "first scan" : "second scan, the dialog holding a name");
        Prompts::StartScript();
        Prompts::SetNextFileName(Q(game));
        Prompts::SetNextAnswer(Answer::Yes);
        Prompts::SetNextFileName(Q(dir / "games/sub/saved.bin"));
        if (scan == 1)
            Prompts::SetNextAnswer(Answer::Yes); // replaces the first scan's saved.kst
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
        ASSERT_EQ(Prompts::ShownDialogFolders().size(), 2u);
        EXPECT_EQ(Prompts::ShownDialogFolders()[1], Q(dir / "games/sub"));
        EXPECT_TRUE(std::filesystem::exists(dir / "games/sub/saved.kst"));
    }
}

TEST_F(FileDialogs, ApplysDialogsFollowTheFilesChosen) {
    const std::string game = dir / "games/sub/game.bin";
    WriteFile(game, GameWithTwoSites());
    WriteText(dir / "games/game.kst", "y-pos b:10*\r\n");
    // The backup is offered beside the game, also when the last backup went elsewhere.
    for (const std::string& lastBackup : {dir / "elsewhere/first.backup", std::string()}) {
        Prompts::SetNextFileName(Q(dir / "games/game.kst"));
        Prompts::SetNextFileName(Q(game));
        Prompts::SetNextAnswer(Answer::Yes);
        Prompts::SetNextFileName(Q(lastBackup));
        Prompts::SetNextAnswer(Answer::No);
        QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    }
    const std::vector<QString> expected = {
        Q(dir / "elsewhere"),  // Open Kestrin 2000 file: nothing used yet, the current folder
        Q(dir / "games"),      // the game: where the KST file was just found
        Q(dir / "games/sub"),  // the backup: beside the game
        Q(dir / "games"),      // the KST file again, where it was chosen
        Q(dir / "games/sub"),  // the game again
        Q(dir / "games/sub")}; // the backup: beside the game, not where the last one went
    EXPECT_EQ(Prompts::ShownDialogFolders(), expected);
    EXPECT_EQ(ReadFile(game), GameWithTwoSites());
}

TEST_F(FileDialogs, QtsOwnDialogOpensInItsFolderWideEnoughForItsColumns) {
    WriteFile(dir / "games/a game with a rather long name (Europe) (En,Fr,De).bin", Filler(5000));
    Prompts::StopScript(); // the real dialog
    FileDialogSettings settings{FileDialogSettings::Mode::Save, {}, {}, {}, Q(dir / "games")};
    bool seen = false;
    QTimer::singleShot(0, &form, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->directory().absolutePath(), Q(dir / "games"));
        auto* details = box->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(details->model()->rowCount(details->rootIndex()) > 0, 10000);
        QCoreApplication::processEvents();
        // The size, type and date columns follow their contents, whatever the fonts; the name
        // takes the rest.
        for (int column = 1; column < details->header()->count(); ++column)
            EXPECT_EQ(details->header()->sectionResizeMode(column), QHeaderView::ResizeToContents);
        EXPECT_EQ(details->header()->sectionResizeMode(0), QHeaderView::Stretch);
        EXPECT_GE(box->width(), 780);
        const QAbstractItemModel& model = *details->model();
        for (int row = 0; row < model.rowCount(details->rootIndex()); ++row)
            for (int column = 1; column < details->header()->count(); ++column) {
                const QString text =
                    model.index(row, column, details->rootIndex()).data().toString();
                EXPECT_GE(details->header()->sectionSize(column),
                          details->fontMetrics().horizontalAdvance(text))
                    << "column " << column << " cuts \"" << text.toStdString() << '"';
            }
        box->reject();
    });
    EXPECT_EQ(Prompts::Execute(&form, settings), QString());
    EXPECT_TRUE(seen);
}
