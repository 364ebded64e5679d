// Where the file dialogs open: beside the file the command works on, else in the folder last
// used, never just where the program was started.
#include <filesystem>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include "gui/file_names.h"
#include "gui/local_text.h"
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

// A game whose name is not valid UTF-8 is listed in Qt's own open dialog beside the others, and
// picked there it is the file of that very name, as the command line takes it.
TEST_F(FileDialogs, TheOpenDialogListsAndPicksANameThatIsNotUtf8) {
    const std::string latin1 = dir / "games/Pok\xe9mon.exe";
    WriteFile(latin1, GameWithTwoSites());
    WriteFile(dir / "games/plain.exe", GameWithTwoSites());
    Prompts::StopScript(); // the real dialog
    FileDialogSettings settings{FileDialogSettings::Mode::Open,
                                QStringLiteral("Open PS-X exe or Bin file"),
                                QStringLiteral("PS-X exe or Bin file (*.*)"),
                                {},
                                Q(dir / "games")};
    QStringList listed;
    const auto pick = [&](QFileDialog* box) {
        QAbstractItemView* view = nullptr;
        for (const char* name : {"listView", "treeView"}) {
            auto* candidate = box->findChild<QAbstractItemView*>(QString::fromLatin1(name));
            if (candidate != nullptr && candidate->isVisible())
                view = candidate;
        }
        ASSERT_NE(view, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()) >= 2, 10000);
        QCoreApplication::processEvents();
        QModelIndex latin1Row;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            listed << index.data().toString();
            if (index.data().toString().startsWith(QStringLiteral("Pok")))
                latin1Row = index;
        }
        ASSERT_TRUE(latin1Row.isValid()) << listed.join(QLatin1Char('|')).toStdString();
        view->setCurrentIndex(latin1Row);
        view->selectionModel()->select(latin1Row, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        auto* buttons = box->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        buttons->button(QDialogButtonBox::Open)->click();
        EXPECT_FALSE(box->isVisible()) << "the dialog did not take the name";
    };
    QTimer::singleShot(0, &form, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        pick(box);
        if (box->isVisible())
            box->reject();
    });
    const QString chosen = Prompts::Execute(&form, settings);
    EXPECT_EQ(ToLocal(chosen), latin1);
    EXPECT_EQ(listed.size(), 3) << listed.join(QLatin1Char('|')).toStdString(); // and sub/
    EXPECT_TRUE(listed.contains(QStringLiteral("plain.exe")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Pok\uFFFDmon.exe")))
        << listed.join(QLatin1Char('|')).toStdString();
}

// The window holds a path as a QString and gives the core back the same bytes, whatever they are.
TEST(FileNames, APathComesBackByteForByte) {
    const std::string cases[] = {
        "",
        "/games/plain.bin",
        "/games/Pok\xe9mon.exe",          // Latin-1
        "\xff\xfe game.bin",              // bytes that never start UTF-8
        "Caf\xc3 .bin",                   // a sequence cut short
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", // valid UTF-8: kept as the letters they are
        "\xed\xa0\x80.bin",               // a surrogate in UTF-8 form, not valid
        "\xf4\x90\x80\x80.bin",           // beyond U+10FFFF
        "\xc0\xaf.bin",                   // an overlong slash
        "\xf0\x9f\x8e\xae game.bin",      // a letter beyond the basic plane
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const QString held = PathFromLocal(bytes);
        EXPECT_EQ(LocalPath(held), bytes);
        EXPECT_EQ(ToLocal(held), bytes);
        if (QString::fromUtf8(bytes).toUtf8().toStdString() == bytes) {
            EXPECT_EQ(held, QString::fromUtf8(bytes)) << "valid UTF-8 is held as its letters";
        }
    }
}

// Double-clicking the listed file opens it, as it opens any other; a dialog for KST files lists
// only the names its filter matches.
TEST_F(FileDialogs, ADoubleClickOpensAFileWhoseNameIsNotUtf8AndTheFilterHolds) {
    const std::string latin1 = dir / "games/J\xe4ger.bin";
    WriteFile(latin1, GameWithTwoSites());
    WriteText(dir / "games/J\xe4ger.kst", "y-pos b:10*\r\n");
    struct Case {
        QString filter;
        std::string picked;
        QStringList listed;
    };
    const Case cases[] = {
        {QStringLiteral("PS-X exe or Bin file (*.*)"),
         latin1,
         {QStringLiteral("J\uFFFDger.bin"), QStringLiteral("J\uFFFDger.kst"),
          QStringLiteral("sub")}},
        {QStringLiteral("Kestrin 2000 file (*.KST) (*.kst)"),
         dir / "games/J\xe4ger.kst",
         {QStringLiteral("J\uFFFDger.kst"), QStringLiteral("sub")}},
    };
    Prompts::StopScript(); // the real dialog
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        FileDialogSettings settings{
            FileDialogSettings::Mode::Open, QStringLiteral("Open"), c.filter, {}, Q(dir / "games")};
        QStringList listed;
        QTimer::singleShot(0, &form, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            [&] {
                QAbstractItemView* view = nullptr;
                for (const char* name : {"listView", "treeView"}) {
                    auto* candidate = box->findChild<QAbstractItemView*>(QString::fromLatin1(name));
                    if (candidate != nullptr && candidate->isVisible())
                        view = candidate;
                }
                ASSERT_NE(view, nullptr);
                const QModelIndex root = view->rootIndex();
                QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount(root) >= c.listed.size(), 10000);
                QCoreApplication::processEvents();
                QModelIndex wanted;
                for (int row = 0; row < view->model()->rowCount(root); ++row) {
                    const QModelIndex index = view->model()->index(row, 0, root);
                    listed << index.data().toString();
                    if (PathFromLocal(c.picked).endsWith(QStringLiteral(".kst")) ==
                            index.data().toString().endsWith(QStringLiteral(".kst")) &&
                        index.data().toString().startsWith(QStringLiteral("J")))
                        wanted = index;
                }
                ASSERT_TRUE(wanted.isValid());
                view->scrollTo(wanted);
                const QPoint at = view->visualRect(wanted).center();
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            }();
            if (box->isVisible()) {
                ADD_FAILURE() << "the double click did not open the file";
                box->reject();
            }
        });
        EXPECT_EQ(ToLocal(Prompts::Execute(&form, settings)), c.picked);
        listed.sort();
        EXPECT_EQ(listed, c.listed) << listed.join(QLatin1Char('|')).toStdString();
    }
}
