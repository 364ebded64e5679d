#include "gui/main_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include "gui/credits_window.h"
#include "gui/look.h"
#include "gui/progress_window.h"
#include "gui/window_frame.h"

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

/// The one local file a drag carries that Search can take: not a KST file, which is Apply's;
/// empty when it carries none, or several.
QString DroppedGame(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().constFirst().isLocalFile())
        return {};
    const QString path = data->urls().constFirst().toLocalFile();
    if (path.endsWith(QStringLiteral(".kst"), Qt::CaseInsensitive))
        return {};
    return path;
}

/// A picture label: the picture is drawn at the label's size and the screen's pixel ratio.
QLabel* MakePicture(QWidget* parent, QRect box, const QPixmap& picture) {
    auto* label = new QLabel(parent);
    label->setGeometry(box);
    label->setPixmap(picture);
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

void ClickEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

MainWindow::MainWindow(QWidget* parent)
    // A fixed dialog frame with a close box only: the dialog type is what desktops honour for
    // leaving out the minimise and maximise boxes and the caption's icon.
    : QWidget(parent, kFrameFlags) {
    setObjectName(QStringLiteral("Form1"));
    setAcceptDrops(true);
    BuildControls();
    SetStartValues();
    progressWindow_ = std::make_unique<ProgressWindow>(copyAbortRequested_);
    creditsWindow_ = std::make_unique<CreditsWindow>();
    // Closing the main window ends the program, whatever other window is shown.
    progressWindow_->setAttribute(Qt::WA_QuitOnClose, false);
    creditsWindow_->setAttribute(Qt::WA_QuitOnClose, false);
    SetFixedDialogFrame(*this);
    SetFixedDialogFrame(*creditsWindow_);
}

MainWindow::~MainWindow() = default;

// The controls are made in the order they stack, the background picture first: where two
// overlap by a pixel, the later one is drawn on top.
void MainWindow::BuildControls() {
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
void MainWindow::SetUpFrame() {
    setWindowTitle(kCaption);
    setFixedSize(kClientWidth, kClientHeight);
    move(kLeft, kTop);
    SetBackgroundColour(this, QColor(192, 192, 192));
    setFont(MakeFont(SansSerifFaces(), 11));
}

/// The background, the flashing "Scanning ..." label and the logo.
void MainWindow::BuildPictures() {
    // Drawn for this screen's pixel ratio: sharp also at twice the scale.
    const qreal pixelRatio = devicePixelRatioF();
    background_ = MakePicture(this, QRect(-4, 0, 409, 473),
                              MainBackgroundPicture(QSize(409, 473), pixelRatio));
    background_->setObjectName(QStringLiteral("Image1"));
    scanningLabel_ = new FlashingLabel(this);
    scanningLabel_->setObjectName(QStringLiteral("FlashingLabel1"));
    scanningLabel_->setGeometry(142, 93, 129, 34);
    scanningLabel_->SetFlashing(false);
    scanningLabel_->SetFlashInterval(400);
    scanningLabel_->setText(QStringLiteral("Scanning ..."));
    scanningLabel_->setFont(
        FitToWidth(MakeFont(DisplayFaces(), 29, true, true), scanningLabel_->text(), 129));
    SetTextColour(scanningLabel_, QColor(0, 0, 255));
    {
        // Navy behind the text, which the label's transparency never paints.
        QPalette palette = scanningLabel_->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 128));
        scanningLabel_->setPalette(palette);
    }
    // Applied after SetFlashing, so the label starts hidden and still.
    scanningLabel_->setVisible(false);
    // On a transparent ground: no key colour left around its smoothed edges.
    logo_ = MakePicture(this, QRect(148, 4, 115, 87), LogoPicture(QSize(115, 87), pixelRatio));
    logo_->setObjectName(QStringLiteral("Image2"));
}

/// The flat Search button with its picture.
void MainWindow::BuildSearchButton() {
    searchButton_ = new QToolButton(this);
    searchButton_->setObjectName(QStringLiteral("SpeedButton1"));
    searchButton_->setGeometry(49, 96, 89, 27);
    searchButton_->setText(QStringLiteral("Search !"));
    searchButton_->setIcon(SearchButtonIcon());
    searchButton_->setIconSize(QSize(24, 22));
    searchButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    searchButton_->setFocusPolicy(Qt::NoFocus);
    searchButton_->setAutoFillBackground(true);
}

/// The contact address, the Y-position caption and the web page link.
void MainWindow::BuildLabels() {
    const QFont labelFont = MakeFont(SansSerifFaces(), 13, true, true);
    contactLabel_ =
        MakeLabel(this, QRect(66, 147, 266, 20), QStringLiteral("E-Mail : ") + kContactAddress,
                  MakeFont(SansSerifFaces(), 16, true), QColor(0, 128, 128));
    contactLabel_->setObjectName(QStringLiteral("Label1"));
    yCaption_ = MakeLabel(this, QRect(49, 321, 131, 16), QStringLiteral("Screen Y-position"),
                          labelFont, QColor(255, 0, 0));
    yCaption_->setObjectName(QStringLiteral("Label2"));
    andLabel_ = MakeLabel(this, QRect(94, 344, 34, 16), QStringLiteral("and"), labelFont,
                          QColor(255, 0, 0));
    andLabel_->setObjectName(QStringLiteral("Label3"));
    webCaption_ = MakeLabel(this, QRect(200, 329, 149, 16), QStringLiteral("Visit my WEBPAGE !"),
                            labelFont, QColor(0, 0, 0));
    webCaption_->setObjectName(QStringLiteral("Label4"));
    webLink_ = new WebLabel(this);
    webLink_->setObjectName(QStringLiteral("WebLabel1"));
    webLink_->setGeometry(184, 348, 174, 13);
    webLink_->setText(QStringLiteral("https://example.org/kestrin/"));
    webLink_->setFont(MakeFont(SansSerifFaces(), 11));
    // Where the desktop has no browser set, a click that does nothing would look like a fault of
    // the window: say so, with the address to open by hand.
    webLink_->SetOpenFailedHandler([this](QObject*, const QString& message) {
        Prompts::Box(this, BoxKind::Error,
                     QStringLiteral("%1 for %2 .").arg(message, webLink_->text()));
    });
}

/// The scan's progress bar and its Abort button, disabled until a scan runs.
void MainWindow::BuildScanControls() {
    scanProgress_ = new ProgressBar(this);
    scanProgress_->setObjectName(QStringLiteral("ProgressBar1"));
    scanProgress_->setGeometry(49, 128, 302, 20);
    scanProgress_->setRange(0, 100);
    scanProgress_->setValue(0);
    scanProgress_->setTextVisible(false);

    abortButton_ = new QPushButton(CancelButtonIcon(style()), QStringLiteral("Abort"), this);
    abortButton_->setObjectName(QStringLiteral("BitBtn1"));
    abortButton_->setGeometry(276, 96, 75, 25);
    abortButton_->setEnabled(false);
}

/// The PAL and NTSC buttons, Credits, the two Y values and Apply KST.
void MainWindow::BuildConversionControls() {
    ntscButton_ = new QRadioButton(this);
    ntscButton_->setObjectName(QStringLiteral("RadioButton1"));
    ntscButton_->setGeometry(264, 40, 17, 17);
    SetBackgroundColour(ntscButton_, QColor(0, 255, 0));
    palButton_ = new QRadioButton(this);
    palButton_->setObjectName(QStringLiteral("RadioButton2"));
    palButton_->setGeometry(133, 40, 17, 17);
    SetBackgroundColour(palButton_, QColor(0, 255, 0));
    palButton_->setChecked(true);

    creditsButton_ = new QPushButton(IgnoreButtonIcon(style()), QStringLiteral("Credits"), this);
    creditsButton_->setObjectName(QStringLiteral("BitBtn2"));
    creditsButton_->setGeometry(68, 376, 75, 25);

    firstYEdit_ = new ClickEdit(QStringLiteral("48"), this);
    firstYEdit_->setObjectName(QStringLiteral("Edit1"));
    firstYEdit_->setGeometry(68, 342, 25, 21);
    secondYEdit_ = new ClickEdit(QStringLiteral("48"), this);
    secondYEdit_->setObjectName(QStringLiteral("Edit2"));
    secondYEdit_->setGeometry(128, 342, 25, 21);

    applyButton_ = new QPushButton(ApplyButtonIcon(), QStringLiteral("Apply KST"), this);
    applyButton_->setObjectName(QStringLiteral("BitBtn3"));
    applyButton_->setGeometry(251, 377, 81, 25);
    applyButton_->setIconSize(QSize(16, 16));
}

/// The log: read-only, wrapped at the window's width.
void MainWindow::BuildLog() {
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("RichEdit1"));
    log_->setGeometry(49, 166, 302, 155);
    log_->setReadOnly(true);
    log_->setTabChangesFocus(true);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    SetBackgroundColour(log_, QColor(192, 192, 192));
}

/// What Enter presses and the order Tab moves in.
void MainWindow::SetKeyboardOrder() {
    // Enter presses a button only while it has the focus; no button is the default.
    for (QPushButton* button : {abortButton_, creditsButton_, applyButton_}) {
        button->setAutoDefault(true);
        button->setDefault(false);
    }
    setTabOrder(log_, abortButton_);
    setTabOrder(abortButton_, palButton_);
    setTabOrder(palButton_, ntscButton_);
    setTabOrder(ntscButton_, creditsButton_);
    setTabOrder(creditsButton_, firstYEdit_);
    setTabOrder(firstYEdit_, secondYEdit_);
    setTabOrder(secondYEdit_, applyButton_);
    // The order's first control has the focus from the start, shown as Tab would show it.
    log_->setFocus(Qt::TabFocusReason);
}

/// The file dialogs' titles and filters, and the scan's elapsed-time timer.
void MainWindow::BuildDialogsAndTimer() {
    openGameDialog_ = {FileDialogSettings::Mode::Open,
                       QStringLiteral("Open PS-X exe or Bin file"),
                       kGameFilter,
                       {},
                       {}};
    openKstDialog_ = {FileDialogSettings::Mode::Open,
                      QStringLiteral("Open Kestrin 2000 file"),
                      kKstFilter,
                      {},
                      {}};
    openGameToPatchDialog_ = openGameDialog_;
    saveBackupDialog_ = {FileDialogSettings::Mode::Save, {}, {}, {}, {}};
    saveKstDialog_ = saveBackupDialog_;

    scanClock_ = new WindowTimer(this);
    scanClock_->setObjectName(QStringLiteral("Timer1"));
    scanClock_->setInterval(935);
}

/// Each control's handler, and Escape for Abort.
void MainWindow::ConnectHandlers() {
    // The Escape key presses "Abort", but only while it is enabled.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (abortButton_->isEnabled())
            abortButton_->click();
    });

    connect(abortButton_, &QPushButton::clicked, this, &MainWindow::OnAbortClicked);
    connect(firstYEdit_, &ClickEdit::clicked, this, &MainWindow::OnYEditClicked);
    connect(secondYEdit_, &ClickEdit::clicked, this, &MainWindow::OnYEditClicked);
    connect(ntscButton_, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            OnNtscChosen();
    });
    connect(palButton_, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            OnPalChosen();
    });
    connect(searchButton_, &QToolButton::clicked, this, &MainWindow::OnSearchClicked);
    connect(scanClock_, &QTimer::timeout, this, &MainWindow::OnScanClockTick);
    connect(creditsButton_, &QPushButton::clicked, this, &MainWindow::OnCreditsClicked);
    connect(applyButton_, &QPushButton::clicked, this, &MainWindow::OnApplyClicked);
}

const FileDialogSettings& MainWindow::FileDialog(const QString& name) const {
    const std::pair<const char*, const FileDialogSettings*> dialogs[] = {
        {"OpenDialog1", &openGameDialog_},
        {"OpenDialog2", &openKstDialog_},
        {"OpenDialog3", &openGameToPatchDialog_},
        {"SaveDialog1", &saveBackupDialog_},
        {"SaveDialog2", &saveKstDialog_}};
    for (const auto& [dialogName, dialog] : dialogs)
        if (name == QLatin1String(dialogName))
            return *dialog;
    throw std::invalid_argument("no file dialog " + name.toStdString());
}

void MainWindow::ResetScanClock() {
    seconds_ = 0;
    minutes_ = 0;
    hours_ = 0;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // While a command runs, a drop does nothing, as a second Search does not start.
    if (!scanning_ && !inCommand_ && !DroppedGame(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!scanning_ && !inCommand_ && !DroppedGame(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString path = DroppedGame(event->mimeData());
    if (scanning_ || inCommand_ || path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The file manager waits for the drop to end: the scan starts once it has.
    QTimer::singleShot(0, this, [this, path] { SearchFile(path); });
}

void MainWindow::OnCreditsClicked() {
    creditsWindow_->StartShow();
    // Already open, it may stand behind this window: the restarted show comes to the front.
    creditsWindow_->raise();
    creditsWindow_->activateWindow();
}

void MainWindow::SetStartValues() {
    scanAbortRequested_ = false;
    copyAbortRequested_ = false;
    firstYEdit_->setText(QStringLiteral("48"));
    secondYEdit_->setText(QStringLiteral("48"));
}

void MainWindow::OnAbortClicked() {
    scanAbortRequested_ = true;
}

void MainWindow::OnYEditClicked() {
    Prompts::Box(this, BoxKind::Warning, kYWarning);
}

void MainWindow::OnNtscChosen() {
    firstYEdit_->setText(QStringLiteral("0"));
    secondYEdit_->setText(QStringLiteral("0"));
}

void MainWindow::OnPalChosen() {
    firstYEdit_->setText(QStringLiteral("48"));
    secondYEdit_->setText(QStringLiteral("48"));
}

void MainWindow::ClearLog() {
    log_->clear();
}

void MainWindow::ClearOffsetLists() {
    for (LineList& list : offsetLists_)
        list.Clear();
}

TargetMode MainWindow::CurrentTargetMode() const {
    return palButton_->isChecked() ? TargetMode::Pal : TargetMode::Ntsc;
}

QStringList MainWindow::LogLines() const {
    QStringList lines = log_->toPlainText().split(QLatin1Char('\n'));
    if (log_->document()->isEmpty())
        lines.clear();
    return lines;
}

void MainWindow::AddLogLine(const QString& line) {
    log_->appendPlainText(line);
}

} // namespace kestrin
