// A game file dropped on the main window from a file manager: Search on it, with every check
// Search makes; a KST file, several files or a drop during a scan do nothing.
#include <algorithm>

#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// A game with Y-POS B at 10 and colour pattern B at 16.
Bytes SmallGame() {
    return Concat({Filler(10), PatternBytes(SiteKind::YPosB), Filler(1),
                   PatternBytes(SiteKind::ColourB), Filler(3000)});
}

class DropGame : public FormTest {
protected:
    /// Drags `urls` onto the window and drops them; true when the window took the drag.
    bool Drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF where(200, 250);
        QDragEnterEvent enter(where.toPoint(), Qt::CopyAction | Qt::MoveAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(where, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        // The scan starts once the drop has ended, from the event loop.
        QCoreApplication::processEvents();
        return enter.isAccepted() && drop.isAccepted();
    }
    static QUrl File(const std::string& path) { return QUrl::fromLocalFile(Q(path)); }
};

} // namespace

TEST_F(DropGame, AGameFileOrACueSheetIsSearchedAsIfPicked) {
    WriteFile(dir / "game.bin", SmallGame());
    const CueDisc disc = MakeCueDisc(dir, CueDisc::Layout::OneFile);
    struct Case {
        std::string path, scanningLine;
    };
    const Case cases[] = {{dir / "game.bin", "Scanning game.bin ..."},
                          {disc.cue, "Scanning Game (Europe) [SLES-123.45].cue ..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Prompts::StartScript();
        Prompts::SetNextAnswer(Answer::No); // no KST file
        EXPECT_TRUE(Drop({File(c.path)}));
        QTRY_VERIFY_WITH_TIMEOUT(!Log().empty() && Log().back().rfind("Scan duration", 0) == 0,
                                 10000);
        EXPECT_EQ(Log().front(), c.scanningLine);
        EXPECT_EQ(Log()[2].rfind("Y-POS - B found in (DEC.) ", 0), 0u) << Log()[2];
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"End of scan ! , Create KST file ?"});
        EXPECT_TRUE(Prompts::ShownDialogs().empty()) << "no open dialog";
    }
}

TEST_F(DropGame, WhatSearchRefusesIsRefusedTheSameWay) {
    WriteText(dir / "packed.chd", std::string("MComprHD") + std::string(64, '\0'));
    EXPECT_TRUE(Drop({File(dir / "packed.chd")}));
    QTRY_COMPARE_WITH_TIMEOUT(BoxTexts().size(), 1u, 10000);
    EXPECT_NE(BoxTexts()[0].find("chdman"), std::string::npos) << BoxTexts()[0];
    EXPECT_TRUE(Log().empty());
}

TEST_F(DropGame, KstFilesSeveralFilesAndOtherUrlsAreNotTaken) {
    WriteFile(dir / "game.bin", SmallGame());
    WriteText(dir / "game.kst", "y-pos b:10*\r\n");
    WriteText(dir / "GAME.KST", "y-pos b:10*\r\n");
    const struct {
        const char* what;
        QList<QUrl> urls;
    } cases[] = {
        {"a KST file", {File(dir / "game.kst")}},
        {"a KST file in capitals", {File(dir / "GAME.KST")}},
        {"two games", {File(dir / "game.bin"), File(dir / "game.bin")}},
        {"a web address", {QUrl(QStringLiteral("https://example.org/game.bin"))}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Drop(c.urls));
        QTest::qWait(50); // a scan would have started by now
        EXPECT_TRUE(Log().empty());
        EXPECT_TRUE(BoxTexts().empty());
        EXPECT_FALSE(form.Scanning());
    }
}

TEST_F(DropGame, ADropDuringAScanDoesNothing) {
    WriteFile(dir / "big.bin", Concat({Filler(400000), SmallGame()}));
    WriteFile(dir / "game.bin", SmallGame());
    bool refused = false;
    QTimer::singleShot(0, &form, [&] {
        ASSERT_TRUE(form.Scanning());
        refused = !Drop({File(dir / "game.bin")});
    });
    Prompts::SetNextFileName(Q(dir / "big.bin"));
    Prompts::SetNextAnswer(Answer::No);
    QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    EXPECT_TRUE(refused);
    QTest::qWait(50);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(log.front(), "Scanning big.bin ...");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Scan finished !"), 1);
    EXPECT_EQ(BoxTexts().size(), 1u);
}
