#pragma once

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/main_window.h"
#include "tests/support/test_support.h"

namespace kestrin::test {

/// A shown main window whose boxes and dialogs are answered by the test, and a temporary folder.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prompts::StartScript();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    void TearDown() override { Prompts::StopScript(); }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const QString& line : form.LogLines())
            lines.push_back(line.toStdString());
        return lines;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : Prompts::ShownBoxes())
            texts.push_back(box.text.toStdString());
        return texts;
    }
    static QString Q(const std::string& path) { return QString::fromStdString(path); }

    TempDir dir;
    MainWindow form;
};

/// A small game with colour pattern B at 22 and Y-POS B at 10 and 16.
inline Bytes GameWithThreeSites() {
    return Concat({Filler(10),
                   PatternBytes(SiteKind::YPosB),
                   {0x55},
                   PatternBytes(SiteKind::YPosB),
                   {0x77},
                   PatternBytes(SiteKind::ColourB),
                   Filler(3000)});
}

/// A small game with Y-POS B at 10 and colour pattern B at 16.
inline Bytes GameWithTwoSites() {
    return Concat({Filler(10), PatternBytes(SiteKind::YPosB), Filler(1),
                   PatternBytes(SiteKind::ColourB), Filler(3000)});
}

} // namespace kestrin::test
