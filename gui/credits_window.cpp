/*
 * Types a heading into a small window, then a fixed list of greetings into a single label.
 * StartShow resets the tick count and the heading and starts the timer, whose timeouts drive
 * OnScheduleTick. That slot waits for the heading, then compares its count with the schedule. A
 * greeting starts only if the label is idle when its tick comes.
 */
#include "gui/credits_window.h"

#include <QCloseEvent>

#include "gui/look.h"

namespace kestrin {

// The first entry is started at count 0 without its startsAt being read. Later entries need a
// start above 0, because the count is raised before they are compared.
const std::array<GreetingLine, 13>& GreetingSchedule() {
    static const std::array<GreetingLine, 13> schedule{{
        {0, "Zeta"},
        {46, "Thanks to all the members of the coders forum for help!"},
        {138, "Nibbla"},
        {184, "Kravex"},
        {230, "Moonpie"},
        {276, "Bitsmith"},
        {322, "Jelly"},
        {368, "Ozzy"},
        {414, "Jan Verbeek \"Jazzman\""},
        {460, "Vireo"},
        {506, "Plasma"},
        {552, "Quasar"},
        {598, "And everybody else that I have forgotten ..."},
    }};
    return schedule;
}

namespace {

QString HeadingText() {
    return QStringLiteral("Greetings flyz to :");
}

void SetupTypist(TypewriterLabel* label, QRect box, const QFont& font, const QColor& colour,
                 std::int32_t interval) {
    label->setGeometry(box);
    label->setFont(font);
    SetTextColour(label, colour);
    // Transparent: the marble shows around the letters.
    label->setAutoFillBackground(false);
    label->SetLetterInterval(interval);
    label->SetToneMilliseconds(50);
    label->SetToneSetting(5000);
    label->SetTyping(false);
    label->SetSoundOn(true);
    label->SetLetterSound(LetterSound::SpeakerTone);
}

} // namespace

CreditsWindow::CreditsWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Credits"));
    setFixedSize(536, 32);
    move(kLeft, kTop);
    SetBackgroundColour(this, palette().color(QPalette::Button));
    setFont(MakeFont(SansSerifFaces(), 11));

    // Created before the labels, so these later siblings are drawn on top of it.
    background_ = new QLabel(this);
    background_->setObjectName(QStringLiteral("Image1"));
    background_->setGeometry(-8, 0, 705, 49);
    background_->setPixmap(
        MarbleTexture().scaled(705, 49, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    headingLabel_ = new TypewriterLabel(this);
    headingLabel_->setObjectName(QStringLiteral("anLabel1"));
    // The heading's box ends at x = 118, two pixels before the greeting label at 120, so its font
    // is fitted to that width.
    SetupTypist(headingLabel_, QRect(0, 8, 118, 18),
                FitToWidth(MakeFont(ArialFaces(), 16), HeadingText(), 118), QColor(255, 0, 0), 100);
    headingLabel_->SetCaption(HeadingText());

    greetingLabel_ = new TypewriterLabel(this);
    greetingLabel_->setObjectName(QStringLiteral("anLabel2"));
    SetupTypist(greetingLabel_, QRect(120, 10, 9, 16), MakeFont(SerifFaces(), 13, true),
                QColor(0, 0, 255), 50);

    scheduleTimer_ = new WindowTimer(this);
    scheduleTimer_->setObjectName(QStringLiteral("Timer1"));
    scheduleTimer_->setInterval(1);
    connect(scheduleTimer_, &QTimer::timeout, this, &CreditsWindow::OnScheduleTick);
}

void CreditsWindow::StartShow() {
    show();
    // Timeouts arrive through the event loop, so no tick runs before the heading below is typing.
    scheduleTimer_->start();
    ticks_ = 0;
    // A press while the show runs starts it over whole. The heading types its full text again,
    // not the part a label would take from its caption half typed; a greeting line half typed
    // gives way at once, so line 1 follows the heading.
    if (greetingLabel_->Typing()) {
        // A finished line is not cleared here: it keeps its caption until the first counted tick
        // replaces it.
        greetingLabel_->SetTyping(false);
        greetingLabel_->SetCaption(QString());
    }
    headingLabel_->SetTyping(false);
    headingLabel_->SetCaption(HeadingText());
    headingLabel_->SetTyping(true);
}

void CreditsWindow::OnScheduleTick() {
    // The count stays 0 while the heading types, so the heading's length does not shift the
    // schedule.
    if (headingLabel_->Typing())
        return;
    const auto& schedule = GreetingSchedule();
    if (!greetingLabel_->Typing() && ticks_ == 0) {
        greetingLabel_->SetCaption(QString::fromLatin1(schedule[0].text));
        greetingLabel_->SetTyping(true);
    }
    ++ticks_;
    for (std::size_t line = 1; line < schedule.size(); ++line) {
        // Equality gives a line one chance per run: if the label is still typing at 138, "Nibbla"
        // is left out.
        if (!greetingLabel_->Typing() && ticks_ == schedule[line].startsAt) {
            greetingLabel_->SetCaption(QString::fromLatin1(schedule[line].text));
            greetingLabel_->SetTyping(true);
        }
    }
}

void CreditsWindow::closeEvent(QCloseEvent* event) {
    scheduleTimer_->stop(); // a label still typing finishes its line
    QWidget::closeEvent(event);
}

} // namespace kestrin
