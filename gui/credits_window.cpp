#include "gui/credits_window.h"

#include <QCloseEvent>

#include "gui/look.h"

namespace kestrin {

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

void SetupTypist(TypewriterLabel* label, QRect box, const QFont& font, const QColor& colour,
                 std::int32_t interval) {
    label->setGeometry(box);
    label->setFont(font);
    SetTextColour(label, colour);
    // Transparent: the marble shows around the letters.
    label->setAutoFillBackground(false);
    label->SetanInterval(interval);
    label->SoundInterval = 50;
    label->SoundTone = 5000;
    label->SetActive(false);
    label->Sound = true;
    label->SoundTip = TSoundTip::Bip;
}

} // namespace

CreditsWindow::CreditsWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Credits"));
    setFixedSize(536, 32);
    move(kLeft, kTop);
    SetBackgroundColour(this, palette().color(QPalette::Button));
    setFont(MakeFont(SansSerifFaces(), 11));

    Image1 = new QLabel(this);
    Image1->setGeometry(-8, 0, 705, 49);
    Image1->setPixmap(
        MarbleTexture().scaled(705, 49, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    anLabel1 = new TypewriterLabel(this);
    const QString heading = QStringLiteral("Greetings flyz to :");
    SetupTypist(anLabel1, QRect(0, 8, 118, 18),
                FitToWidth(MakeFont(ArialFaces(), 16), heading, 118), QColor(255, 0, 0), 100);
    anLabel1->SetCaption(heading);

    anLabel2 = new TypewriterLabel(this);
    SetupTypist(anLabel2, QRect(120, 10, 9, 16), MakeFont(SerifFaces(), 13, true),
                QColor(0, 0, 255), 50);

    Timer1 = new WindowTimer(this);
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &CreditsWindow::Timer1Timer);
    FormCreate();
}

void CreditsWindow::FormCreate() {
    FCreditTicks = 0;
}

void CreditsWindow::StartShow() {
    show();
    Timer1->start();
    FCreditTicks = 0;
    anLabel1->SetActive(true);
}

void CreditsWindow::Timer1Timer() {
    if (anLabel1->Active())
        return;
    const auto& schedule = GreetingSchedule();
    if (!anLabel2->Active() && FCreditTicks == 0) {
        anLabel2->SetCaption(QString::fromLatin1(schedule[0].text));
        anLabel2->SetActive(true);
    }
    ++FCreditTicks;
    for (std::size_t line = 1; line < schedule.size(); ++line) {
        if (!anLabel2->Active() && FCreditTicks == schedule[line].startsAt) {
            anLabel2->SetCaption(QString::fromLatin1(schedule[line].text));
            anLabel2->SetActive(true);
        }
    }
}

void CreditsWindow::closeEvent(QCloseEvent* event) {
    Timer1->stop(); // a label still typing finishes its line
    QWidget::closeEvent(event);
}

} // namespace kestrin
