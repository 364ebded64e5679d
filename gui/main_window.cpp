#include "app/main_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>

#include "app/look.h"
#include "credits/credits_window.h"
#include "patch/progress_window.h"

namespace kestrin {

namespace {

const QString kCaption =
    QStringLiteral("Kestrin 2000 - The Pal <> Ntsc converter V1.11  --> by Orvane");
const QString kYWarning = QStringLiteral(
    "Do not change this, UNLESS the Y-Position of the game is Wrong !! if the screen is to low "
    "change both numbers to 21 (only for NTSC to PAL)else change them to something higher than 48 "
    "and remember you cannot go lower than 0");
const QString kContactAddress = QStringLiteral("orvane@example.org");
const QString kGameFilter = QStringLiteral("PS-X exe or Bin file (*)");
// Linux names are case-sensitive: both spellings of the extension are offered.
const QString kKstFilter = QStringLiteral("Kestrin 2000 file (*.KST) (*.kst *.KST)");

/// A picture stretched to `size`; with `keyed`, the colour of its bottom-left pixel is not drawn.
QPixmap Stretched(const QPixmap& picture, QSize size, bool keyed) {
    if (!keyed)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QColor key = picture.toImage().pixelColor(0, picture.height() - 1);
    // Nearest-pixel stretching keeps the key colour pure, so the mask has no fringe.
    QPixmap stretched = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    stretched.setMask(stretched.createMaskFromColor(key, Qt::MaskInColor));
    return stretched;
}

QLabel* MakePicture(QWidget* parent, QRect box, const QPixmap& picture, bool keyed) {
    auto* label = new QLabel(parent);
    label->setGeometry(box);
    label->setPixmap(Stretched(picture, box.size(), keyed));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* MakeLabel(QWidget* parent, QRect box, const QString& text, const QFont& font,
                  const QColor& colour) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(box);
    label->setFont(font);
    SetTextColour(label, colour);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

} // namespace

void TClickEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

TForm1::TForm1(QWidget* parent)
    // A fixed dialog frame with a close box only: the dialog type is what desktops honour for
    // leaving out the minimise and maximise boxes and the caption's icon.
    : QWidget(parent, kFrameFlags) {
    BuildControls();
    FormCreate();
    Form2 = std::make_unique<TForm2>(*this);
    Form3 = std::make_unique<TForm3>();
    // Closing the main window ends the program, whatever other window is shown.
    Form2->setAttribute(Qt::WA_QuitOnClose, false);
    Form3->setAttribute(Qt::WA_QuitOnClose, false);
}

TForm1::~TForm1() = default;

// The controls are made in the order they stack, the background picture first: where two
// overlap by a pixel, the later one is drawn on top.
void TForm1::BuildControls() {
    SetUpFrame();
    BuildPictures();
    BuildSearchButton();
    BuildLabels();
    BuildScanControls();
    BuildConversionControls();
    BuildLog();
    SetKeyboardOrder();
    BuildDialogsAndTimer();
    ConnectHandlers();
}

/// Caption, size, place, colour and font of the window itself.
void TForm1::SetUpFrame() {
    setWindowTitle(kCaption);
    setFixedSize(kClientWidth, kClientHeight);
    move(kLeft, kTop);
    SetBackgroundColour(this, QColor(192, 192, 192));
    setFont(MakeFont(SansSerifFaces(), 11));
}

/// The background, the flashing "Scanning ..." label and the logo.
void TForm1::BuildPictures() {
    Image1 = MakePicture(this, QRect(-4, 0, 409, 473), MainBackgroundPicture(), false);
    FlashingLabel1 = new TFlashingLabel(this);
    FlashingLabel1->setGeometry(142, 93, 129, 34);
    FlashingLabel1->SetFlashEnabled(false);
    FlashingLabel1->SetFlashRate(400);
    FlashingLabel1->setText(QStringLiteral("Scanning ..."));
    FlashingLabel1->setFont(
        FitToWidth(MakeFont(DisplayFaces(), 29, true, true), FlashingLabel1->text(), 129));
    SetTextColour(FlashingLabel1, QColor(0, 0, 255));
    {
        // Navy behind the text, which the label's transparency never paints.
        QPalette palette = FlashingLabel1->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 128));
        FlashingLabel1->setPalette(palette);
    }
    // Applied after FlashEnabled, so the label starts hidden and still.
    FlashingLabel1->setVisible(false);
    Image2 = MakePicture(this, QRect(148, 4, 115, 87), LogoPicture(), true);
}

/// The flat Search button with its picture.
void TForm1::BuildSearchButton() {
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setGeometry(49, 96, 89, 27);
    SpeedButton1->setText(QStringLiteral("Search !"));
    SpeedButton1->setIcon(SearchButtonPicture());
    SpeedButton1->setIconSize(QSize(24, 22));
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setAutoFillBackground(true);
}

/// The contact address, the Y-position caption and the web page link.
void TForm1::BuildLabels() {
    const QFont labelFont = MakeFont(SansSerifFaces(), 13, true, true);
    Label1 = MakeLabel(this, QRect(66, 147, 266, 20), QStringLiteral("E-Mail : ") + kContactAddress,
                       MakeFont(SansSerifFaces(), 16, true), QColor(0, 128, 128));
    Label2 = MakeLabel(this, QRect(49, 321, 131, 16), QStringLiteral("Screen Y-position"),
                       labelFont, QColor(255, 0, 0));
    Label3 = MakeLabel(this, QRect(94, 344, 34, 16), QStringLiteral("and"), labelFont,
                       QColor(255, 0, 0));
    Label4 = MakeLabel(this, QRect(200, 329, 149, 16), QStringLiteral("Visit my WEBPAGE !"),
                       labelFont, QColor(0, 0, 0));
    WebLabel1 = new TWebLabel(this);
    WebLabel1->setGeometry(184, 348, 174, 13);
    WebLabel1->setText(QStringLiteral("https://example.org/kestrin/"));
    WebLabel1->setFont(MakeFont(SansSerifFaces(), 11));
}

/// The scan's progress bar and its Abort button, disabled until a scan runs.
void TForm1::BuildScanControls() {
    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->setGeometry(49, 128, 302, 20);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    BitBtn1 = new QPushButton(CancelButtonIcon(style()), QStringLiteral("Abort"), this);
    BitBtn1->setGeometry(276, 96, 75, 25);
    BitBtn1->setEnabled(false);
}

/// The PAL and NTSC buttons, Credits, the two Y values and Apply KST.
void TForm1::BuildConversionControls() {
    RadioButton1 = new QRadioButton(this);
    RadioButton1->setGeometry(264, 40, 17, 17);
    SetBackgroundColour(RadioButton1, QColor(0, 255, 0));
    RadioButton2 = new QRadioButton(this);
    RadioButton2->setGeometry(133, 40, 17, 17);
    SetBackgroundColour(RadioButton2, QColor(0, 255, 0));
    RadioButton2->setChecked(true);

    BitBtn2 = new QPushButton(IgnoreButtonIcon(style()), QStringLiteral("Credits"), this);
    BitBtn2->setGeometry(68, 376, 75, 25);

    Edit1 = new TClickEdit(QStringLiteral("48"), this);
    Edit1->setGeometry(68, 342, 25, 21);
    Edit2 = new TClickEdit(QStringLiteral("48"), this);
    Edit2->setGeometry(128, 342, 25, 21);

    BitBtn3 = new QPushButton(QIcon(ApplyButtonPicture()), QStringLiteral("Apply KST"), this);
    BitBtn3->setGeometry(251, 377, 81, 25);
    BitBtn3->setIconSize(QSize(16, 16));
}

/// The log: read-only, wrapped at the window's width.
void TForm1::BuildLog() {
    RichEdit1 = new QPlainTextEdit(this);
    RichEdit1->setGeometry(49, 166, 302, 155);
    RichEdit1->setReadOnly(true);
    RichEdit1->setTabChangesFocus(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    SetBackgroundColour(RichEdit1, QColor(192, 192, 192));
}

/// What Enter presses and the order Tab moves in.
void TForm1::SetKeyboardOrder() {
    // Enter presses a button only while it has the focus; no button is the default.
    for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3}) {
        button->setAutoDefault(true);
        button->setDefault(false);
    }
    setTabOrder(RichEdit1, BitBtn1);
    setTabOrder(BitBtn1, RadioButton2);
    setTabOrder(RadioButton2, RadioButton1);
    setTabOrder(RadioButton1, BitBtn2);
    setTabOrder(BitBtn2, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, BitBtn3);
}

/// The file dialogs' titles and filters, and the scan's elapsed-time timer.
void TForm1::BuildDialogsAndTimer() {
    OpenDialog1 = {
        TFileDialog::Mode::Open, QStringLiteral("Open PS-X exe or Bin file"), kGameFilter, {}};
    OpenDialog2 = {
        TFileDialog::Mode::Open, QStringLiteral("Open Kestrin 2000 file"), kKstFilter, {}};
    OpenDialog3 = OpenDialog1;
    SaveDialog1 = {TFileDialog::Mode::Save, {}, {}, {}};
    SaveDialog2 = SaveDialog1;

    Timer1 = new TWindowTimer(this);
    Timer1->setInterval(935);
}

/// Each control's handler, and Escape for Abort.
void TForm1::ConnectHandlers() {
    // The Escape key presses "Abort", but only while it is enabled.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (BitBtn1->isEnabled())
            BitBtn1->click();
    });

    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Edit1, &TClickEdit::clicked, this, &TForm1::Edit1Click);
    connect(Edit2, &TClickEdit::clicked, this, &TForm1::Edit1Click);
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            RadioButton1Click();
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            RadioButton2Click();
    });
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::Button1Click);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TForm1::BitBtn3Click);
}

void TForm1::FormCreate() {
    FScanAbort = false;
    FCopyAbort = false;
    Edit1->setText(QStringLiteral("48"));
    Edit2->setText(QStringLiteral("48"));
}

void TForm1::Button2Click() {
    FScanAbort = true;
}

void TForm1::Edit1Click() {
    Prompts::Box(this, BoxKind::Warning, kYWarning);
}

void TForm1::RadioButton1Click() {
    Edit1->setText(QStringLiteral("0"));
    Edit2->setText(QStringLiteral("0"));
}

void TForm1::RadioButton2Click() {
    Edit1->setText(QStringLiteral("48"));
    Edit2->setText(QStringLiteral("48"));
}

void TForm1::ClearLog() {
    RichEdit1->clear();
}

void TForm1::ClearOffsetLists() {
    for (LineList* list : {&RichEdit2, &RichEdit3, &RichEdit4, &RichEdit5, &RichEdit6})
        list->Clear();
}

TargetMode TForm1::CurrentTargetMode() const {
    return RadioButton2->isChecked() ? TargetMode::Pal : TargetMode::Ntsc;
}

QStringList TForm1::LogLines() const {
    QStringList lines = RichEdit1->toPlainText().split(QLatin1Char('\n'));
    if (RichEdit1->document()->isEmpty())
        lines.clear();
    return lines;
}

void TForm1::AddLogLine(const QString& line) {
    RichEdit1->appendPlainText(line);
}

} // namespace kestrin
