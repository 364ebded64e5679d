#include <QTest>
#include <gtest/gtest.h>

#include "gui/widgets/web_label.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;

namespace {

// The default link, pressed and hover colours, in that order.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kTeal(0, 128, 128);

class WebLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before it is replaced, so that TearDown() can restore it for later tests.
        saved = WebLabel::Opener();
        // Captures the fixture, so it must not stay installed after the fixture is gone. It reads
        // openSucceeds at each call, which lets a test change the outcome after SetUp().
        WebLabel::Opener() = [this](const QUrl& url) {
            opened.push_back(url.toString());
            return openSucceeds;
        };
        label->SetOpenFailedHandler([this](QObject* sender, QString message) {
            EXPECT_EQ(sender, label);
            errors.push_back(message);
        });
        label->setText("https://example.org/kestrin/");
        label->setGeometry(0, 0, 174, 13);
        // Larger than the 174 by 13 label, which leaves room for a release outside it.
        parent.resize(300, 100);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    void TearDown() override { WebLabel::Opener() = saved; }

    QWidget parent;
    // Owned by parent, which has to be declared first so that it exists when the label is made.
    WebLabel* label = new WebLabel(&parent);
    std::function<bool(const QUrl&)> saved;
    std::vector<QString> opened;
    std::vector<QString> errors;
    bool openSucceeds = true;
};

} // namespace

TEST_F(WebLabelTest, Defaults) {
    WebLabel fresh;
    // The initial caption is itself a complete address, so a label nobody has set up still has
    // something to open.
    EXPECT_TRUE(QUrl(fresh.text()).isValid());
    EXPECT_FALSE(QUrl(fresh.text()).isRelative());
    EXPECT_EQ(fresh.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(fresh.autoFillBackground());
    EXPECT_EQ(fresh.LinkColour(), kBlue);
    EXPECT_EQ(fresh.PressedColour(), kRed);
    EXPECT_EQ(fresh.HoverColour(), kTeal);
    EXPECT_FALSE(fresh.HoverEnabled());
    // Black until a first press records a colour.
    EXPECT_EQ(fresh.ColourBeforePress(), QColor(0, 0, 0));
}

TEST_F(WebLabelTest, LeftClickShowsTheClickColourThenOpensTheCaption) {
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(label->LinkColour(), kRed);
    // The press changes only the colour; the address is opened on the release.
    EXPECT_TRUE(opened.empty());
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(label->LinkColour(), kBlue);
    EXPECT_EQ(opened, (std::vector<QString>{"https://example.org/kestrin/"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(WebLabelTest, AFailedOpenRaisesTheErrorEvent) {
    openSucceeds = false;
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(errors, (std::vector<QString>{"Unable to load browser"}));
    EXPECT_EQ(label->LinkColour(), kBlue) << "colours are restored before the event";
    // Without a handler the failure passes silently.
    label->SetOpenFailedHandler(nullptr);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WebLabelTest, AnEmptyOrRelativeCaptionIsAFailureWithoutAskingTheDesktop) {
    // An empty caption gives no valid address, and the words below parse as a relative one. Both
    // are refused before the opener is called, yet each reports an error.
    label->setText("");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    label->setText("not a web address");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(WebLabelTest, OtherButtonsRecordTheColourButChangeNothing) {
    label->SetLinkColour(QColor(1, 2, 3));
    QTest::mousePress(label, Qt::RightButton, {}, QPoint(5, 5));
    // Any button's press stores the colour, but only the left one goes on to show the pressed
    // colour and open the address.
    EXPECT_EQ(label->ColourBeforePress(), QColor(1, 2, 3));
    EXPECT_EQ(label->LinkColour(), QColor(1, 2, 3));
    QTest::mouseRelease(label, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseClick(label, Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_TRUE(opened.empty());
}

TEST_F(WebLabelTest, AReleaseOutsideTheLabelStillOpens) {
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    // The point is in the label's coordinates, well outside its 174 by 13 area.
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(250, 80));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(WebLabelTest, ADoubleClickOpensTwice) {
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(WebLabelTest, ARealDoubleClickOpensTwice) {
    // Through the window system, as a real double click comes: press, release, press (with the
    // double-click event), release.
    QTest::mouseDClick(parent.windowHandle(), Qt::LeftButton, {},
                       label->mapTo(&parent, QPoint(5, 5)));
    // Exactly two: the extra double-click event must not add a third opening.
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(WebLabelTest, HoverColourStaysAndComesBackAfterAClick) {
    int hovers = 0;
    // Set while hovering is still off, to show that the handler alone does not enable it.
    label->SetHoverHandler([&](QObject*) { ++hovers; });
    QTest::mouseMove(label, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(8, 6));
    EXPECT_EQ(hovers, 0) << "hovering is off by default";
    EXPECT_EQ(label->LinkColour(), kBlue);

    label->SetHoverEnabled(true);
    QTest::mouseMove(label, QPoint(10, 5));
    QTest::mouseMove(label, QPoint(12, 6));
    // The handler runs for each move over the label, not just on entering it.
    EXPECT_EQ(hovers, 2);
    EXPECT_EQ(label->LinkColour(), kTeal);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(12, 6));
    EXPECT_EQ(label->LinkColour(), kRed);
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(12, 6));
    // The press recorded teal, so the release returns to teal and not to the default blue.
    EXPECT_EQ(label->LinkColour(), kTeal);
}

// The main window's link, where the desktop has no browser set: the click says so, naming the
// address, instead of doing nothing; where one opens it, nothing is said.
TEST(WindowLink, SaysWhenNoBrowserOpensTheAddress) {
    // Restores the shared opener in its destructor, so it is put back even when an ASSERT leaves
    // the test early.
    struct Restore {
        std::function<bool(const QUrl&)> opener = WebLabel::Opener();
        ~Restore() { WebLabel::Opener() = opener; }
    } restore;
    // The same click is tried with an opener that fails and one that succeeds; the opener's return
    // value is all that tells the window which case it has.
    for (const bool browserSet : {false, true}) {
        SCOPED_TRACE(browserSet ? "a browser is set" : "no browser is set");
        Prompts::StartScript();
        MainWindow form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        std::vector<QString> opened;
        WebLabel::Opener() = [&](const QUrl& url) {
            opened.push_back(url.toString());
            return browserSet;
        };
        auto* link = form.findChild<WebLabel*>(QStringLiteral("WebLabel1"));
        ASSERT_NE(link, nullptr);
        QTest::mouseClick(link, Qt::LeftButton);
        // The address is passed on once in both cases; a failure is not tried again.
        EXPECT_EQ(opened, (std::vector<QString>{link->text()}));
        if (browserSet) {
            EXPECT_TRUE(Prompts::ShownBoxes().empty());
        } else {
            // Has to hold before element 0 is read below.
            ASSERT_EQ(Prompts::ShownBoxes().size(), 1u);
            EXPECT_EQ(Prompts::ShownBoxes()[0].kind, BoxKind::Error);
            // The window's message adds the address to the label's own wording, with a space
            // before the full stop.
            EXPECT_EQ(Prompts::ShownBoxes()[0].text, QStringLiteral("Unable to load browser for ") +
                                                         link->text() + QStringLiteral(" ."));
        }
        Prompts::StopScript();
    }
}
