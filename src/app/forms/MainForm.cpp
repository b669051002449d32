/*
 * Builds the main window of a UPS monitor in code and gives access to what it shows. The
 * constructor calls the create methods, which make the widgets, name them, store them in members
 * and lay them out on three tab pages, with a banner above, a toolbar, a status bar and a tray
 * icon. After that, setters such as SetProtection, SetTrayStatus and SetReadingsCurrent change
 * what is displayed, and several of them also emit a signal with what was shown. The log text
 * lives in LogM alone and is read back from there when it is saved. Closing the window merely
 * sends it to the tray until an exit command has set CloseAllowed.
 */
#include "MainForm.h"

#include "Dialogs.h"
#include "ExternalProgramCaption.h"
#include "LedBar.h"
#include "LogFormat.h"
#include "RuntimeText.h"
#include "TrayPicture.h"
#include "UpDown.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace zorvanta::app {

namespace {

// Used as it is for toolbar buttons and tab icons, and doubled to 32x32 for the logo, the heart
// and the connection picture.
constexpr QSize kGlyphSize{16, 16};
const QColor kLinkColor = Qt::blue;
// eventFilter switches the text links between this and kLinkColor as the mouse enters and leaves.
const QColor kHoverColor = Qt::red;

// Captions are decoded as UTF-8 because some hold characters outside ASCII, such as "°C" and "©";
// read as Latin-1, each of these would turn into two wrong characters.
QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Turns "logo" into ":/icons/logo.xpm". The ":/" prefix makes Qt look in its resource system and
// not on disk; a name that is not there gives an empty picture and no error.
QString iconPath(const char* name) {
    return QStringLiteral(":/icons/") + QString::fromLatin1(name) + QStringLiteral(".xpm");
}

// Returns the same pointer with its own type, so that a widget can be created, named and assigned
// in one expression. It needs nothing but setObjectName, which is why actions, menus and the tray
// icon go through it too.
template <class Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The parent owns the label, so a caller may drop the returned pointer, as many of the layout
// calls below do.
QLabel* makeLabel(const char* name, const char* caption, QWidget* parent) {
    return named(new QLabel(utf8(caption), parent), name);
}

// Changes a copy of the widget's palette and sets it back, so the other colours stay. WindowText
// is the role in which a QLabel draws its text.
void setTextColor(QWidget* widget, const QColor& color) {
    // Only the active and inactive groups: a disabled widget stays grey.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A label in the link colour that still turns grey when disabled, because setTextColor leaves the
// disabled colours alone. The command and connection labels rely on this: they start disabled.
QLabel* makeBlueLabel(const char* name, const char* caption, QWidget* parent) {
    QLabel* label = makeLabel(name, caption, parent);
    setTextColor(label, kLinkColor);
    return label;
}

// With widthInDigits at zero the layout decides the width; a positive count fixes it, so the field
// neither grows nor shrinks with the window.
QLineEdit* makeEdit(const char* name, QWidget* parent, int widthInDigits = 0) {
    auto* edit = named(new QLineEdit(parent), name);
    if (widthInDigits > 0) {
        // Measures a string of that many zeros in the edit's own font: 5 gives the width of
        // "00000", to which 12 pixels are added for the space around the text.
        const int textWidth =
            edit->fontMetrics().horizontalAdvance(QString(widthInDigits, QLatin1Char('0')));
        edit->setFixedWidth(textWidth + 12);
    }
    return edit;
}

// Read-only and not disabled: the text keeps its normal colour and can still be selected and
// copied.
QLineEdit* makeReadOnlyEdit(const char* name, QWidget* parent, int widthInDigits = 0) {
    QLineEdit* edit = makeEdit(name, parent, widthInDigits);
    edit->setReadOnly(true);
    return edit;
}

// The echo mode affects the display alone; text() still returns what was typed.
QLineEdit* makePasswordEdit(const char* name, QWidget* parent) {
    QLineEdit* edit = makeEdit(name, parent);
    edit->setEchoMode(QLineEdit::Password);
    // The property takes a character code: 42 is the asterisk, shown in place of the style's own
    // password character.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return edit;
}

// An empty caption gives a bare box, used where the text stands in a label of its own. The state
// is set before the caller can connect anything, so the starting value triggers no slot.
QCheckBox* makeCheckBox(const char* name, const char* caption, bool checked, QWidget* parent) {
    auto* box = named(new QCheckBox(utf8(caption), parent), name);
    box->setChecked(checked);
    return box;
}

// The hint may be null, which leaves the button without a tool tip; the icon name is required, as
// it goes into iconPath.
QToolButton* makeSpeedButton(const char* name, const char* hint, const char* icon,
                             QWidget* parent) {
    auto* button = named(new QToolButton(parent), name);
    if (hint != nullptr) {
        button->setToolTip(utf8(hint));
    }
    button->setIcon(QIcon(iconPath(icon)));
    button->setIconSize(kGlyphSize);
    button->setAutoRaise(true);
    return button;
}

// The range is set before the position, so that the starting value meets its final limits. The
// associate may be null, as it is for the battery voltage fields, whose edits are then not tied to
// the up-down here.
UpDown* makeUpDown(const char* name, int minimum, int maximum, int increment, int position,
                   QLineEdit* associate, QWidget* parent) {
    auto* upDown = named(new UpDown(parent), name);
    upDown->setRange(minimum, maximum);
    upDown->setIncrement(increment);
    upDown->setPosition(position);
    upDown->setAssociate(associate);
    return upDown;
}

// An edit with its up-down and unit, kept together in one cell.
QHBoxLayout* editWithUpDown(QLineEdit* edit, UpDown* upDown, QLabel* unit = nullptr) {
    // The row has no parent yet: the caller must add it to a layout, which then owns it. The
    // widgets must already have their parents.
    auto* row = new QHBoxLayout;
    row->setSpacing(1);
    row->addWidget(edit);
    row->addWidget(upDown);
    if (unit != nullptr) {
        row->addSpacing(4);
        row->addWidget(unit);
    }
    // Takes the spare width, so that edit, up-down and unit stay together at the left of a wide
    // cell.
    row->addStretch();
    return row;
}

// The parent may be null: the groups of the settings page are made that way and get their parent
// when they are laid out.
QGroupBox* makeGroup(const char* name, const char* title, QWidget* parent) {
    return named(new QGroupBox(utf8(title), parent), name);
}

} // namespace

// HomeL shows the same address as text, without the scheme, so the two must be changed together.
QUrl TMainForm::HomePageUrl() {
    return QUrl(QStringLiteral("https://tallorick.example/zorvanta"));
}

// Puts the subject in the query part of the mailto address, which mail programs use to fill in the
// subject line. The mail address also appears as the text of MailL.
QUrl TMainForm::SupportMailUrl() {
    QUrl url(QStringLiteral("mailto:support@tallorick.example"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Support_ZRVT"));
    url.setQuery(query);
    return url;
}

// Opened by a click on the PayPalJvI picture, which shows no address itself.
QUrl TMainForm::DonationUrl() {
    return QUrl(QStringLiteral("https://tallorick.example/donate"));
}

// The order of the steps matters: icons are loaded before anything asks for one, the actions exist
// before the buttons that show them, and the window is measured after its contents are in place.
TMainForm::TMainForm(const platform::Clock& clock, QWidget* parent)
    : QMainWindow(parent), clock_(clock) {
    // Has to come before the first iconPath lookup below, or the pictures would be looked up too
    // early.
    LoadIconResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Zorvanta"));
    setWindowIcon(QIcon(iconPath("logo")));
    // CustomizeWindowHint switches off the default window decorations, so the title, the system
    // menu and each wanted button have to be named.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    // Must be filled before createInfoPage, which calls SetConnIIndex(0) and so takes the first
    // picture. Index 0 is the USB plug, index 1 the serial plug.
    ConnIL = {QPixmap(iconPath("usb_plug")), QPixmap(iconPath("serial_plug"))};

    createActionsAndToolBar();

    PC = named(new QTabWidget(this), "PC");
    PC->setIconSize(kGlyphSize);
    // The pages are created without a parent; addTab below takes them over.
    InfoTS = createInfoPage();
    StatusTS = createStatusPage();
    AboutTS = createSettingsPage();
    // The order of these calls is the order of the tabs. Other code finds a page with indexOf and
    // not by a fixed number, because AddHistoryTab inserts another page before AboutTS.
    PC->addTab(InfoTS, QIcon(iconPath("tray_battery")), QStringLiteral("UPS Information"));
    PC->addTab(StatusTS, QIcon(iconPath("clock")), QStringLiteral("UPS Status"));
    PC->addTab(AboutTS, QIcon(iconPath("tick")), QStringLiteral("Settings"));
    // The window opens on the readings.
    PC->setCurrentIndex(PC->indexOf(StatusTS));

    // The banner sits above the tab widget and not on a page, so it stays in view whichever tab is
    // open.
    ProtectionL = named(new QLabel(this), "ProtectionL");
    ProtectionL->setWordWrap(true);
    ProtectionL->setMargin(6);
    QFont bannerFont = ProtectionL->font();
    bannerFont.setBold(true);
    ProtectionL->setFont(bannerFont);
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(2);
    centralLayout->addWidget(ProtectionL);
    // The stretch of 1 gives extra height to the tabs, while the banner keeps the height its text
    // needs.
    centralLayout->addWidget(PC, 1);
    setCentralWidget(central);
    // Starts in the red state, so that the window does not claim protection before a caller has
    // reported it. The call needs ProtectionL to exist.
    SetProtection(false, QStringLiteral("Not protected: no UPS found"));

    StatusBar = named(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(false);
    // The text has a label of its own, which StatusText reads back; the stretch below lets it use
    // the width of the bar.
    statusText_ = named(new QLabel(StatusBar), "StatusTextL");
    StatusBar->addWidget(statusText_, 1);
    setStatusBar(StatusBar);

    createTrayIcon();

    // Never smaller than its contents; larger, the chart and the log take the room.
    setMinimumSize(sizeHint());
    // sizeHint is worked out from the contents, so both size calls have to follow the creation of
    // the pages and bars; a widget added later would not be counted here.
    resize(sizeHint());
    CenterOnScreen(*this);
}

// A button made from an action follows it: disabling StopA also greys StopSB, so the state is to
// be set on the action. Of the three actions, ExitA alone is connected here.
void TMainForm::createActionsAndToolBar() {
    StartA = named(new QAction(QIcon(iconPath("start")), QStringLiteral("Start"), this), "StartA");
    StopA = named(new QAction(QIcon(iconPath("stop")), QStringLiteral("Stop"), this), "StopA");
    ExitA = named(new QAction(QIcon(iconPath("door")), QStringLiteral("Exit"), this), "ExitA");
    connect(ExitA, &QAction::triggered, this, &TMainForm::ExitAExecute);
    // Nothing is monitored yet: only Start means something.
    StopA->setEnabled(false);

    ToolBar1 = named(new QToolBar(this), "ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(kGlyphSize);
    // QMainWindow offers this action in its popup menu to hide the bar. Disabled, it cannot take
    // the buttons away from the user.
    ToolBar1->toggleViewAction()->setEnabled(false);
    // PreventContextMenu also keeps the request from passing on to the main window, which
    // NoContextMenu would allow.
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);

    // Icon, text, tool tip and enabled state come from the action, so they are not set on the
    // button.
    const auto actionButton = [this](const char* name, QAction* action) {
        auto* button = named(new QToolButton(ToolBar1), name);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setIconSize(kGlyphSize);
        ToolBar1->addWidget(button);
        return button;
    };
    // A button with no action behind it: hint and icon are its own, and its enabled state has to
    // be set on the button itself.
    const auto plainButton = [this](const char* name, const char* hint, const char* icon) {
        QToolButton* button = makeSpeedButton(name, hint, icon, ToolBar1);
        ToolBar1->addWidget(button);
        return button;
    };

    StartSB = actionButton("StartSB", StartA);
    StopSB = actionButton("StopSB", StopA);
    ToolBar1->addSeparator();
    UPSBeeperSB = plainButton("UPSBeeperSB", "Toggle UPS Beeper", "beeper");
    ToolBar1->addSeparator();
    Test10sSB = plainButton("Test10sSB", "Test for 10 seconds", "stopwatch");
    TestTSB = plainButton("TestTSB", "Test for specified time period", "hourglass");
    TestLowSB = plainButton("TestLowSB", "Test until battery low", "battery_low");
    CancelTestSB = plainButton("CancelTestSB", "Cancel Test", "cancel");
    ToolBar1->addSeparator();
    SleepSB = plainButton("SleepSB", "Sleep", "moon");
    HibernateSB = plainButton("HibernateSB", "Hibernate", "snowflake");
    ShutdownSB = plainButton("ShutdownSB", "Shutdown", "power");
    ToolBar1->addSeparator();
    SaveSetSB = plainButton("SaveSetSB", "Save Settings", "floppy");
    // Shares ExitA, so a click runs ExitAExecute and really closes the window, unlike the close
    // button in the title bar.
    SpeedButton3 = actionButton("SpeedButton3", ExitA);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
}

// Builds the first tab: the UPS identity on the left, the commands and the connection on the
// right. The fields are empty or grey at the start and are filled through the members set here.
QWidget* TMainForm::createInfoPage() {
    auto* page = named(new QWidget, "InfoTS");

    UPSGB = makeGroup("UPSGB", "UPS", page);
    VIDNL = makeLabel("VIDNL", "VID:", UPSGB);
    VIDE = makeReadOnlyEdit("VIDE", UPSGB, 6);
    PIDNL = makeLabel("PIDNL", "PID:", UPSGB);
    PIDE = makeReadOnlyEdit("PIDE", UPSGB, 6);
    ProductNameNL = makeLabel("ProductNameNL", "Product Name:", UPSGB);
    ProductNameE = makeReadOnlyEdit("ProductNameE", UPSGB);
    MfrNL = makeLabel("MfrNL", "Mfr.:", UPSGB);
    MfrE = makeReadOnlyEdit("MfrE", UPSGB);
    ModelNL = makeLabel("ModelNL", "Model:", UPSGB);
    ModelE = makeReadOnlyEdit("ModelE", UPSGB);
    VerNL = makeLabel("VerNL", "Ver.:", UPSGB);
    VerE = makeReadOnlyEdit("VerE", UPSGB);
    auto* upsLayout = new QGridLayout(UPSGB);
    upsLayout->addWidget(VIDNL, 0, 0);
    auto* idRow = new QHBoxLayout;
    idRow->addWidget(VIDE);
    idRow->addSpacing(8);
    idRow->addWidget(PIDNL);
    idRow->addWidget(PIDE);
    idRow->addStretch();
    upsLayout->addLayout(idRow, 0, 1);
    const std::array<std::pair<QLabel*, QLineEdit*>, 4> textRows{
        {{ProductNameNL, ProductNameE}, {MfrNL, MfrE}, {ModelNL, ModelE}, {VerNL, VerE}}};
    // Row 0 already holds VID and PID side by side, so the four text fields take rows 1 to 4.
    int row = 1;
    for (const auto& [caption, edit] : textRows) {
        upsLayout->addWidget(caption, row, 0);
        upsLayout->addWidget(edit, row, 1);
        ++row;
    }
    upsLayout->setColumnMinimumWidth(1, 220);
    // Greyed until the UPS has been found and has told these.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{VIDNL, VIDE, PIDNL, PIDE, ProductNameNL, ProductNameE,
                                         MfrNL, MfrE, ModelNL, ModelE, VerNL, VerE}) {
        widget->setEnabled(false);
    }

    SupportedCommandsGB = makeGroup("SupportedCommandsGB", "Commands", page);
    Q1_L = makeBlueLabel("Q1_L", "Q1", SupportedCommandsGB);
    QS_L = makeBlueLabel("QS_L", "QS", SupportedCommandsGB);
    F_L = makeBlueLabel("F_L", "F", SupportedCommandsGB);
    I_L = makeBlueLabel("I_L", "I", SupportedCommandsGB);
    Q1_CB = makeCheckBox("Q1_CB", "", true, SupportedCommandsGB);
    QS_CB = makeCheckBox("QS_CB", "", true, SupportedCommandsGB);
    F_CB = makeCheckBox("F_CB", "", true, SupportedCommandsGB);
    I_CB = makeCheckBox("I_CB", "", false, SupportedCommandsGB);
    auto* commandsLayout = new QGridLayout(SupportedCommandsGB);
    const std::array<std::pair<QLabel*, QCheckBox*>, 4> commands{
        {{Q1_L, Q1_CB}, {QS_L, QS_CB}, {F_L, F_CB}, {I_L, I_CB}}};
    int column = 0;
    for (const auto& [label, box] : commands) {
        // Label and box are independent: the label starts grey, while its box can be ticked at
        // once.
        label->setEnabled(false);
        commandsLayout->addWidget(label, 0, column, Qt::AlignHCenter);
        commandsLayout->addWidget(box, 1, column, Qt::AlignHCenter);
        ++column;
    }

    ConnectionGB = makeGroup("ConnectionGB", "Connection", page);
    ConnI = named(new QLabel(ConnectionGB), "ConnI");
    // Must precede SetConnIIndex, which scales the picture to ConnI->size(): 16x16 doubled gives
    // 32x32.
    ConnI->setFixedSize(kGlyphSize * 2);
    ConnI->setAlignment(Qt::AlignCenter);
    SetConnIIndex(0);
    USBL = makeBlueLabel("USBL", "USB", ConnectionGB);
    COML = makeBlueLabel("COML", "COM", ConnectionGB);
    USBL->setEnabled(false);
    COML->setEnabled(false);
    HIDNL = makeLabel("HIDNL", "HID(s):", ConnectionGB);
    USBLB = named(new QComboBox(ConnectionGB), "USBLB");
    USBLB->setMinimumContentsLength(24);
    // The width follows the 24 characters set above and not the longest entry, so a long device
    // name cannot widen the window.
    USBLB->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* connectionLayout = new QGridLayout(ConnectionGB);
    connectionLayout->addWidget(ConnI, 0, 0, 2, 1);
    connectionLayout->addWidget(USBL, 0, 1);
    connectionLayout->addWidget(COML, 1, 1);
    connectionLayout->addWidget(HIDNL, 2, 0);
    connectionLayout->addWidget(USBLB, 2, 1, 1, 2);
    // Column 2 takes the spare width. The combo box spans columns 1 and 2 and grows with it, while
    // the USB and COM labels stay beside the picture.
    connectionLayout->setColumnStretch(2, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(SupportedCommandsGB);
    right->addWidget(ConnectionGB);
    auto* groups = new QHBoxLayout;
    groups->addWidget(UPSGB, 1, Qt::AlignTop);
    groups->addLayout(right);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(groups);
    layout->addStretch();
    return page;
}

// Works from the inside out: first the widgets and small grids, then a left and a right column,
// then the page. The widgets get their parent when created, so the layouts do no more than place
// them.
QWidget* TMainForm::createStatusPage() {
    auto* page = named(new QWidget, "StatusTS");

    DataStreamNL = makeLabel("DataStreamNL", "UPS Data Stream:", page);
    TimeL = makeLabel("TimeL", "", page);
    // Reserves the width of a full time text, so that the data stream field beside it does not
    // shift when the label is filled. It is a minimum: a longer text still gets its room.
    TimeL->setMinimumWidth(TimeL->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 PM")));
    ReportStringE = makeReadOnlyEdit("ReportStringE", page);
    ProgressL = makeLabel("ProgressL", "", page);
    // Room for one wide character, fixed so that a change of character does not resize the row.
    ProgressL->setFixedWidth(ProgressL->fontMetrics().horizontalAdvance(QStringLiteral("W")));
    auto* streamRow = new QHBoxLayout;
    streamRow->addWidget(DataStreamNL);
    streamRow->addWidget(TimeL);
    streamRow->addWidget(ReportStringE, 1);
    streamRow->addWidget(ProgressL);
    NotAnsweringL = makeLabel("NotAnsweringL", "", page);
    setTextColor(NotAnsweringL, QColor(0xB0, 0x00, 0x00));
    // A hidden widget takes no space in the layout; SetReadingsCurrent shows the line when the UPS
    // stops answering.
    NotAnsweringL->hide();

    UPSInformationGB = makeGroup("UPSInformationGB", "UPS Information", page);
    QWidget* group = UPSInformationGB;
    // One row of the readings table. The last two fields point to the member pointers themselves,
    // so the loop below can create a widget and store it in its member.
    struct Reading {
        const char* caption;
        const char* editName;
        const char* unit;
        const char* boxName;
        QLineEdit** edit;
        QCheckBox** box;
    };
    // The position in this array is the row in the grid: Temperature is entry 6, so its edit lands
    // in row 6, column 1. A new reading needs an entry here and two members.
    const std::array<Reading, 8> readings{{
        {"I/P Voltage", "IPVoltageE", "V", "IPVoltageCB", &IPVoltageE, &IPVoltageCB},
        {"I/P Fault Voltage", "IPFaultVoltageE", "V", "IPFaultVoltageCB", &IPFaultVoltageE,
         &IPFaultVoltageCB},
        {"O/P Voltage", "OPVoltageE", "V", "OPVoltageCB", &OPVoltageE, &OPVoltageCB},
        {"O/P Current", "OPCurrentE", "%", "OPCurrentCB", &OPCurrentE, &OPCurrentCB},
        {"I/P Frequency", "IPFrequencyE", "Hz", "IPFrequencyCB", &IPFrequencyE, &IPFrequencyCB},
        {"Battery Voltage", "BatteryVoltageE", "V", "BatteryVoltageCB", &BatteryVoltageE,
         &BatteryVoltageCB},
        {"Temperature", "TemperatureE", "°C", "TemperatureCB", &TemperatureE, &TemperatureCB},
        {"UPS Status", "UPSStatusE", "", "UPSStatusCB", &UPSStatusE, &UPSStatusCB},
    }};
    auto* readingsLayout = new QGridLayout;
    readingsLayout->setVerticalSpacing(2);
    int row = 0;
    // Until this loop has run, the edit and box members named in the table point to nothing
    // usable; code that touches them must come after it.
    for (const Reading& reading : readings) {
        *reading.edit = makeReadOnlyEdit(reading.editName, group, 8);
        *reading.box = makeCheckBox(reading.boxName, "", true, group);
        readingsLayout->addWidget(new QLabel(utf8(reading.caption), group), row, 0);
        readingsLayout->addWidget(*reading.edit, row, 1);
        readingsLayout->addWidget(new QLabel(utf8(reading.unit), group), row, 2);
        readingsLayout->addWidget(*reading.box, row, 3);
        ++row;
    }

    IPVoltageMinL = makeLabel("IPVoltageMinL", "...", group);
    IPVoltageMaxL = makeLabel("IPVoltageMaxL", "...", group);
    UPSModeL = makeBlueLabel("UPSModeL", "...", group);
    BatteryChargeL = makeLabel("BatteryChargeL", "...", group);
    BatteryChargeRL = named(new LedBar(group), "BatteryChargeRL");
    auto* extremesLayout = new QGridLayout;
    extremesLayout->setVerticalSpacing(2);
    extremesLayout->addWidget(new QLabel(QStringLiteral("I/P Voltage Min:"), group), 0, 0);
    extremesLayout->addWidget(IPVoltageMinL, 0, 1);
    extremesLayout->addWidget(new QLabel(QStringLiteral("V"), group), 0, 2);
    extremesLayout->addWidget(new QLabel(QStringLiteral("I/P Voltage Max:"), group), 1, 0);
    extremesLayout->addWidget(IPVoltageMaxL, 1, 1);
    extremesLayout->addWidget(new QLabel(QStringLiteral("V"), group), 1, 2);
    // Spans rows 0 and 1 in column 3, the column that gets the spare width, so the mode stands
    // centred beside the two voltage extremes.
    extremesLayout->addWidget(UPSModeL, 0, 3, 2, 1, Qt::AlignCenter);
    extremesLayout->addWidget(new QLabel(QStringLiteral("Battery Charge:"), group), 2, 0);
    extremesLayout->addWidget(BatteryChargeL, 2, 1);
    extremesLayout->addWidget(new QLabel(QStringLiteral("%"), group), 2, 2);
    extremesLayout->addWidget(BatteryChargeRL, 3, 0, 1, 4);
    // Learned from this machine's outages: the UPS reports neither.
    RuntimeL = makeLabel("RuntimeL", monitoring::kRuntimeLearningText, group);
    BatteryHealthL = makeLabel("BatteryHealthL", "...", group);
    extremesLayout->addWidget(new QLabel(QStringLiteral("Runtime:"), group), 4, 0);
    extremesLayout->addWidget(RuntimeL, 4, 1, 1, 3);
    extremesLayout->addWidget(new QLabel(QStringLiteral("Battery Health:"), group), 5, 0);
    extremesLayout->addWidget(BatteryHealthL, 5, 1);
    extremesLayout->addWidget(new QLabel(QStringLiteral("%"), group), 5, 2);
    extremesLayout->setColumnStretch(3, 1);

    UPSStatusGB = makeGroup("UPSStatusGB", "UPS Status", group);
    UPSStatusCB1 = makeCheckBox("UPSStatusCB1", "Power Fail", false, UPSStatusGB);
    UPSStatusCB2 = makeCheckBox("UPSStatusCB2", "Battery Low", false, UPSStatusGB);
    UPSStatusCB3 = makeCheckBox("UPSStatusCB3", "AVR", false, UPSStatusGB);
    AVRModeL = makeLabel("AVRModeL", "...", UPSStatusGB);
    // Disabled in its own right and not just through its group, so enabling the group would still
    // leave it grey.
    AVRModeL->setEnabled(false);
    UPSStatusCB4 = makeCheckBox("UPSStatusCB4", "UPS Failed", false, UPSStatusGB);
    UPSStatusCB5 = makeCheckBox("UPSStatusCB5", "Standby UPS", false, UPSStatusGB);
    UPSStatusCB6 = makeCheckBox("UPSStatusCB6", "Test in Progress", false, UPSStatusGB);
    UPSStatusCB7 = makeCheckBox("UPSStatusCB7", "Shutdown Active", false, UPSStatusGB);
    UPSStatusCB8 = makeCheckBox("UPSStatusCB8", "Beeper On", false, UPSStatusGB);
    auto* flagsLayout = new QGridLayout(UPSStatusGB);
    flagsLayout->setVerticalSpacing(2);
    // The order sets the rows. The first four must stay in step with the event switches below,
    // which are placed by position: Power Fail in row 0 has PowerFailCB beside it.
    const std::array<QCheckBox*, 8> flags{UPSStatusCB1, UPSStatusCB2, UPSStatusCB3, UPSStatusCB4,
                                          UPSStatusCB5, UPSStatusCB6, UPSStatusCB7, UPSStatusCB8};
    row = 0;
    for (QCheckBox* flag : flags) {
        flagsLayout->addWidget(flag, row++, 0);
    }
    // Row 2 is the AVR flag, third in the array above; the mode text stands beside it and has to
    // move if the flags are reordered.
    flagsLayout->addWidget(AVRModeL, 2, 1);
    // Keeps room for the word BYPASS, so the group does not change width when the mode text does.
    flagsLayout->setColumnMinimumWidth(
        1, AVRModeL->fontMetrics().horizontalAdvance(QStringLiteral("BYPASS")));
    // The flags come from the UPS: the user cannot change them.
    UPSStatusGB->setEnabled(false);

    // The event switches sit level with the first four flags, right of the group.
    PowerFailCB = makeCheckBox("PowerFailCB", "", true, group);
    BatteryLowCB = makeCheckBox("BatteryLowCB", "", true, group);
    AVRCB = makeCheckBox("AVRCB", "", true, group);
    UPSFailCB = makeCheckBox("UPSFailCB", "", true, group);
    auto* eventsLayout = new QVBoxLayout;
    eventsLayout->setSpacing(flagsLayout->verticalSpacing());
    UPSStatusGB->ensurePolished(); // the style sets the room for the title now
    // The switches stand outside the group, so they start lower by the group's top margin, which
    // includes its title, plus the top margin of the grid inside it. Without this they would sit
    // above their flags.
    eventsLayout->addSpacing(UPSStatusGB->contentsMargins().top() +
                             flagsLayout->contentsMargins().top());
    for (QCheckBox* box : {PowerFailCB, BatteryLowCB, AVRCB, UPSFailCB}) {
        // A box without a caption may be lower than one with text. Equal heights, with the spacing
        // copied from the flags, keep each switch level with its flag down to the fourth row.
        box->setFixedHeight(UPSStatusCB1->sizeHint().height());
        eventsLayout->addWidget(box);
    }
    eventsLayout->addStretch();

    NominalBatteryVoltageE = makeReadOnlyEdit("NominalBatteryVoltageE", group, 6);
    NominalBatteryVoltageE->setText(QStringLiteral("12"));
    FullBatteryVoltageE = makeReadOnlyEdit("FullBatteryVoltageE", group, 6);
    // No associate is passed, so the whole number held by the up-down and the text of the edit are
    // not linked here. The same goes for EmptyBatteryVoltageUD and MinVoltageUD.
    FullBatteryVoltageUD = makeUpDown("FullBatteryVoltageUD", 90, 160, 1, 120, nullptr, group);
    EmptyBatteryVoltageE = makeReadOnlyEdit("EmptyBatteryVoltageE", group, 6);
    EmptyBatteryVoltageUD = makeUpDown("EmptyBatteryVoltageUD", 90, 160, 1, 97, nullptr, group);
    auto* batteryLayout = new QGridLayout;
    batteryLayout->setVerticalSpacing(2);
    batteryLayout->addWidget(new QLabel(QStringLiteral("Nominal Battery Voltage:"), group), 0, 0);
    auto* nominalRow = new QHBoxLayout;
    nominalRow->addWidget(NominalBatteryVoltageE);
    // Level with the edits that have an up-down.
    nominalRow->addSpacing(FullBatteryVoltageUD->sizeHint().width() + 1);
    nominalRow->addWidget(new QLabel(QStringLiteral("V"), group));
    nominalRow->addStretch();
    batteryLayout->addLayout(nominalRow, 0, 1);
    batteryLayout->addWidget(new QLabel(QStringLiteral("Full Battery Voltage:"), group), 1, 0);
    batteryLayout->addLayout(editWithUpDown(FullBatteryVoltageE, FullBatteryVoltageUD,
                                            new QLabel(QStringLiteral("V"), group)),
                             1, 1);
    batteryLayout->addWidget(new QLabel(QStringLiteral("Empty Battery Voltage:"), group), 2, 0);
    batteryLayout->addLayout(editWithUpDown(EmptyBatteryVoltageE, EmptyBatteryVoltageUD,
                                            new QLabel(QStringLiteral("V"), group)),
                             2, 1);

    BatteryInstalledE = makeEdit("BatteryInstalledE", group, 10);
    // The format is shown just while the field is empty. The edit itself takes other text too, so
    // code that reads it has to parse it.
    BatteryInstalledE->setPlaceholderText(QStringLiteral("yyyy-mm-dd"));
    BatteryInstalledE->setToolTip(
        QStringLiteral("The day this battery was put in: its health is counted from there"));
    batteryLayout->addWidget(new QLabel(QStringLiteral("Battery Installed:"), group), 3, 0);
    batteryLayout->addWidget(BatteryInstalledE, 3, 1, Qt::AlignLeft);

    auto* statusColumn = new QHBoxLayout;
    statusColumn->addWidget(UPSStatusGB);
    statusColumn->addLayout(eventsLayout);
    auto* rightSide = new QVBoxLayout;
    rightSide->addLayout(statusColumn);
    rightSide->addLayout(batteryLayout);
    rightSide->addStretch();
    auto* leftSide = new QVBoxLayout;
    leftSide->addLayout(readingsLayout);
    leftSide->addLayout(extremesLayout);
    leftSide->addStretch();
    auto* groupLayout = new QHBoxLayout(UPSInformationGB);
    groupLayout->addLayout(leftSide);
    groupLayout->addSpacing(12);
    groupLayout->addLayout(rightSide);

    LogGB = makeGroup("LogGB", "Log", page);
    LogM = named(new QPlainTextEdit(LogGB), "LogM");
    LogM->setReadOnly(true);
    LogM->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Long lines wrap at the width of the widget, so nothing is cut off at the right; with the
    // bars hidden, the log can still be scrolled with the mouse wheel.
    LogM->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LogM->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont logFont = LogM->font();
    logFont.setPointSizeF(logFont.pointSizeF() * 0.85);
    LogM->setFont(logFont);
    // Measured after setFont, so the six lines are counted in the smaller font; before it, the
    // minimum would come out too tall.
    LogM->setMinimumHeight(LogM->fontMetrics().lineSpacing() * 6 + 8);
    ClearLogSB = makeSpeedButton("ClearLogSB", "Clear Log", "eraser", LogGB);
    SaveLogSB = makeSpeedButton("SaveLogSB", "Save Log", "floppy", LogGB);
    connect(ClearLogSB, &QToolButton::clicked, this, &TMainForm::ClearLogSBClick);
    connect(SaveLogSB, &QToolButton::clicked, this, &TMainForm::SaveLogSBClick);
    auto* logButtons = new QVBoxLayout;
    logButtons->addWidget(ClearLogSB);
    logButtons->addWidget(SaveLogSB);
    logButtons->addStretch();
    auto* logLayout = new QHBoxLayout(LogGB);
    logLayout->addWidget(LogM, 1);
    logLayout->addLayout(logButtons);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(streamRow);
    layout->addWidget(NotAnsweringL);
    layout->addWidget(UPSInformationGB);
    layout->addWidget(LogGB, 1);
    return page;
}

// Object names follow the members, so this page is AboutTS although its tab reads Settings. The
// protocol tabs and general settings go to the left, power failure and About to the right, in
// equal widths.
QWidget* TMainForm::createSettingsPage() {
    auto* page = named(new QWidget, "AboutTS");

    RepPageControl = named(new QTabWidget(page), "RepPageControl");
    RepPageControl->setIconSize(kGlyphSize);
    TabSheet1 = createSmtpPage();
    TabSheet2 = createHttpPage();
    LANTab = createLanPage();
    NUTTab = createNutPage();
    PushTab = createPushPage();
    // The order of the addTab calls decides what the user sees, not the order of creation above:
    // Push comes before NUT although it was built after it.
    RepPageControl->addTab(TabSheet1, QIcon(iconPath("envelope")), QStringLiteral("SMTP"));
    RepPageControl->addTab(TabSheet2, QIcon(iconPath("globe")), QStringLiteral("HTTP"));
    RepPageControl->addTab(LANTab, QIcon(iconPath("network")), QStringLiteral("LAN"));
    RepPageControl->addTab(PushTab, QIcon(iconPath("envelope")), QStringLiteral("Push"));
    RepPageControl->addTab(NUTTab, QIcon(iconPath("power")), QStringLiteral("NUT"));
    RemoteUPSTab = createRemoteUpsPage();
    RepPageControl->addTab(RemoteUPSTab, QIcon(iconPath("network")), QStringLiteral("Remote UPS"));

    PowerFailGB = createPowerFailGroup();
    SettingsGB = createSettingsGroup();
    AboutGB = createAboutGroup();

    auto* left = new QVBoxLayout;
    left->addWidget(RepPageControl);
    left->addWidget(SettingsGB);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(PowerFailGB);
    right->addWidget(AboutGB);
    right->addStretch();
    // The three groups were made without a parent. Adding their columns to a layout that belongs
    // to the page gives them one; until then nothing owns them.
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);
    return page;
}

// Like the other protocol pages, this one is returned without a parent and is taken over by
// RepPageControl->addTab.
QWidget* TMainForm::createSmtpPage() {
    auto* page = named(new QWidget, "TabSheet1");
    SMTPHostE = makeEdit("SMTPHostE", page);
    SMTPPortE = makeEdit("SMTPPortE", page, 5);
    // 465 is the usual port for mail submission over TLS from the first byte.
    SMTPPortE->setText(QStringLiteral("465"));
    SMTPLoginE = makeEdit("SMTPLoginE", page);
    SMTPPswE = makePasswordEdit("SMTPPswE", page);
    SMTPFromE = makeEdit("SMTPFromE", page);
    SMTPMailE = makeEdit("SMTPMailE", page);
    SMTPAuthCB = makeCheckBox("SMTPAuthCB", "Authentication", true, page);
    SMTPReportsCB = makeCheckBox("SMTPReportsCB", "Reports", false, page);
    SMTPDelayE = makeReadOnlyEdit("SMTPDelayE", page, 3);
    // From 5 to 180 minutes in steps of 5, starting at 20. The Push and LAN pages use the same
    // four numbers, so change them together if the reports are to stay alike.
    SMTPDelayUD = makeUpDown("SMTPDelayUD", 5, 180, 5, 20, SMTPDelayE, page);
    SMTPWarningsCB = makeCheckBox("SMTPWarningsCB", "Warnings", false, page);
    SendSMTPRepSB = makeSpeedButton("SendSMTPRepSB", "Send Test Report", "envelope", page);

    auto* layout = new QGridLayout(page);
    layout->setVerticalSpacing(2);
    // The pointers to the captions are not kept; a caption can later be reached by its object
    // name, "SMTPHostNL" for this one.
    layout->addWidget(makeLabel("SMTPHostNL", "Host:", page), 0, 0);
    layout->addWidget(SMTPHostE, 0, 1);
    layout->addWidget(makeLabel("SMTPPortNL", "Port:", page), 0, 2);
    layout->addWidget(SMTPPortE, 0, 3);
    layout->addWidget(makeLabel("SMTPLoginNL", "Login:", page), 1, 0);
    layout->addWidget(SMTPLoginE, 1, 1);
    layout->addWidget(SMTPAuthCB, 1, 2, 1, 2);
    layout->addWidget(makeLabel("SMTPPswNL", "Password:", page), 2, 0);
    layout->addWidget(SMTPPswE, 2, 1);
    layout->addWidget(makeLabel("SMTPFromNL", "From:", page), 3, 0);
    layout->addWidget(SMTPFromE, 3, 1);
    layout->addWidget(makeLabel("SMTPMailNL", "E-Mail:", page), 4, 0);
    layout->addWidget(SMTPMailE, 4, 1);
    auto* reportsRow = new QHBoxLayout;
    reportsRow->addWidget(SMTPReportsCB);
    reportsRow->addLayout(
        editWithUpDown(SMTPDelayE, SMTPDelayUD, makeLabel("SMTPDelayUL", "min", page)));
    reportsRow->addSpacing(8);
    reportsRow->addWidget(SMTPWarningsCB);
    reportsRow->addStretch();
    reportsRow->addWidget(SendSMTPRepSB);
    layout->addLayout(reportsRow, 5, 0, 1, 4);
    // Row 6 is the first unused one and takes the spare height, which pushes the fields to the
    // top. A new row below the last field means moving this stretch down.
    layout->setRowStretch(6, 1);
    return page;
}

// Supplies the widgets and their starting values; the boxes are not connected to the fields here.
// The server starts switched off, with a port already filled in.
QWidget* TMainForm::createHttpPage() {
    auto* page = named(new QWidget, "TabSheet2");
    HTTPCB = makeCheckBox("HTTPCB", "Enabled", false, page);
    HTTPPortE = makeEdit("HTTPPortE", page, 5);
    HTTPPortE->setText(QStringLiteral("8080"));
    HTTPAuthCB = makeCheckBox("HTTPAuthCB", "Authentication", false, page);
    HTTPUserE = makeEdit("HTTPUserE", page);
    HTTPPasswordE = makePasswordEdit("HTTPPasswordE", page);
    HTTPRefreshCB = makeCheckBox("HTTPRefreshCB", "AutoRefresh", false, page);

    auto* layout = new QGridLayout(page);
    layout->setVerticalSpacing(2);
    layout->addWidget(HTTPCB, 0, 0);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(makeLabel("HTTPPortNL", "Port:", page));
    portRow->addWidget(HTTPPortE);
    portRow->addStretch();
    layout->addLayout(portRow, 0, 1);
    layout->addWidget(HTTPAuthCB, 1, 0, 1, 2);
    layout->addWidget(makeLabel("HTTPUserNL", "User:", page), 2, 0);
    layout->addWidget(HTTPUserE, 2, 1);
    layout->addWidget(makeLabel("HTTPPasswordNL", "Password:", page), 3, 0);
    layout->addWidget(HTTPPasswordE, 3, 1);
    layout->addWidget(HTTPRefreshCB, 4, 0, 1, 2);
    layout->setRowStretch(5, 1);
    return page;
}

// Settings for offering this UPS to NUT clients, the opposite direction to createRemoteUpsPage,
// whose fields name a UPS on another host.
QWidget* TMainForm::createNutPage() {
    auto* page = named(new QWidget, "NUTTab");
    NUTServerCB = makeCheckBox("NUTServerCB", "Enabled", false, page);
    NUTListenE = makeEdit("NUTListenE", page);
    // The loopback address: with it, only programs on this machine can connect until the user
    // enters another one.
    NUTListenE->setText(QStringLiteral("127.0.0.1"));
    NUTPortE = makeEdit("NUTPortE", page, 5);
    // 3493 is the port registered for NUT; the Remote UPS page starts with the same number.
    NUTPortE->setText(QStringLiteral("3493"));
    NUTUpsNameE = makeEdit("NUTUpsNameE", page);
    NUTUpsNameE->setText(QStringLiteral("zorvanta"));
    NUTUserE = makeEdit("NUTUserE", page);
    NUTPasswordE = makePasswordEdit("NUTPasswordE", page);
    NUTFSDWaitE = makeReadOnlyEdit("NUTFSDWaitE", page, 3);
    // Zero is a permitted wait here, while the report delays on the other pages start at 5.
    NUTFSDWaitUD = makeUpDown("NUTFSDWaitUD", 0, 300, 5, 15, NUTFSDWaitE, page);

    auto* layout = new QGridLayout(page);
    layout->setVerticalSpacing(2);
    layout->addWidget(NUTServerCB, 0, 0);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(makeLabel("NUTPortNL", "Port:", page));
    portRow->addWidget(NUTPortE);
    portRow->addStretch();
    layout->addLayout(portRow, 0, 1);
    layout->addWidget(makeLabel("NUTListenNL", "Listen:", page), 1, 0);
    layout->addWidget(NUTListenE, 1, 1);
    layout->addWidget(makeLabel("NUTUpsNameNL", "UPS Name:", page), 2, 0);
    layout->addWidget(NUTUpsNameE, 2, 1);
    layout->addWidget(makeLabel("NUTUserNL", "User:", page), 3, 0);
    layout->addWidget(NUTUserE, 3, 1);
    layout->addWidget(makeLabel("NUTPasswordNL", "Password:", page), 4, 0);
    layout->addWidget(NUTPasswordE, 4, 1);
    layout->addWidget(makeLabel("NUTFSDWaitNL", "FSD Wait:", page), 5, 0);
    layout->addLayout(
        editWithUpDown(NUTFSDWaitE, NUTFSDWaitUD, makeLabel("NUTFSDWaitUL", "s", page)), 5, 1);
    // Starts empty and hidden, so row 6 takes no height. To appear it needs both a text and a call
    // that shows it.
    NUTLoginWarningL = makeLabel("NUTLoginWarningL", "", page);
    NUTLoginWarningL->setWordWrap(true);
    NUTLoginWarningL->hide();
    layout->addWidget(NUTLoginWarningL, 6, 0, 1, 2);
    layout->setRowStretch(7, 1);
    return page;
}

// Fields for reading a UPS through a NUT server elsewhere, with a Test button and a line for its
// answer.
QWidget* TMainForm::createRemoteUpsPage() {
    auto* page = named(new QWidget, "RemoteUPSTab");
    RemoteUPSCB = makeCheckBox("RemoteUPSCB", "Remote UPS", false, page);
    RemoteUPSHostE = makeEdit("RemoteUPSHostE", page);
    RemoteUPSPortE = makeEdit("RemoteUPSPortE", page, 5);
    RemoteUPSPortE->setText(QStringLiteral("3493"));
    RemoteUPSNameE = makeEdit("RemoteUPSNameE", page);
    RemoteUPSNameE->setText(QStringLiteral("ups"));
    RemoteUPSUserE = makeEdit("RemoteUPSUserE", page);
    RemoteUPSPasswordE = makePasswordEdit("RemoteUPSPasswordE", page);
    RemoteUPSCertificateE = makeEdit("RemoteUPSCertificateE", page);
    // Grey words shown while the field is empty, not its value: text() still returns an empty
    // string, which readers must take as no certificate named.
    RemoteUPSCertificateE->setPlaceholderText(QStringLiteral("the system's trusted authorities"));
    RemoteUPSTLSCB = makeCheckBox("RemoteUPSTLSCB", "Require TLS", false, page);
    RemoteUPSTestB = named(new QPushButton(QStringLiteral("Test"), page), "RemoteUPSTestB");
    // Empty until a test has given a result. Word wrap and the span over both columns let a long
    // answer grow downwards and not widen the page.
    RemoteUPSAnswerL = makeLabel("RemoteUPSAnswerL", "", page);
    RemoteUPSAnswerL->setWordWrap(true);

    auto* layout = new QGridLayout(page);
    layout->setVerticalSpacing(2);
    layout->addWidget(RemoteUPSCB, 0, 0);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(makeLabel("RemoteUPSPortNL", "Port:", page));
    portRow->addWidget(RemoteUPSPortE);
    portRow->addStretch();
    portRow->addWidget(RemoteUPSTestB);
    layout->addLayout(portRow, 0, 1);
    layout->addWidget(makeLabel("RemoteUPSHostNL", "Host:", page), 1, 0);
    layout->addWidget(RemoteUPSHostE, 1, 1);
    layout->addWidget(makeLabel("RemoteUPSNameNL", "UPS Name:", page), 2, 0);
    layout->addWidget(RemoteUPSNameE, 2, 1);
    layout->addWidget(makeLabel("RemoteUPSUserNL", "User:", page), 3, 0);
    layout->addWidget(RemoteUPSUserE, 3, 1);
    layout->addWidget(makeLabel("RemoteUPSPasswordNL", "Password:", page), 4, 0);
    layout->addWidget(RemoteUPSPasswordE, 4, 1);
    layout->addWidget(makeLabel("RemoteUPSCertificateNL", "Certificate:", page), 5, 0);
    layout->addWidget(RemoteUPSCertificateE, 5, 1);
    layout->addWidget(RemoteUPSTLSCB, 6, 1);
    layout->addWidget(RemoteUPSAnswerL, 7, 0, 1, 2);
    layout->setRowStretch(8, 1);
    return page;
}

// The same pattern as the mail page, with a choice of service, a minimum length of outage and an
// answer line for the Test button.
QWidget* TMainForm::createPushPage() {
    auto* page = named(new QWidget, "PushTab");
    PushCB = makeCheckBox("PushCB", "Enabled", false, page);
    PushKindLB = named(new QComboBox(page), "PushKindLB");
    // The order fixes the indexes: ntfy is 0, Gotify 1 and JSON webhook 2. Code or stored settings
    // that use the index depend on it, so add new kinds at the end.
    PushKindLB->addItems(
        {QStringLiteral("ntfy"), QStringLiteral("Gotify"), QStringLiteral("JSON webhook")});
    PushURLE = makeEdit("PushURLE", page);
    PushTokenE = makePasswordEdit("PushTokenE", page);
    PushReportsCB = makeCheckBox("PushReportsCB", "Reports", false, page);
    PushDelayE = makeReadOnlyEdit("PushDelayE", page, 3);
    PushDelayUD = makeUpDown("PushDelayUD", 5, 180, 5, 20, PushDelayE, page);
    PushWarningsCB = makeCheckBox("PushWarningsCB", "Warnings", false, page);
    PushMinOutageE = makeReadOnlyEdit("PushMinOutageE", page, 4);
    // Counted in seconds, from 0 to 3600, which is one hour; the edit is four digits wide to hold
    // that maximum.
    PushMinOutageUD = makeUpDown("PushMinOutageUD", 0, 3600, 5, 10, PushMinOutageE, page);
    PushTestB = named(new QPushButton(QStringLiteral("Test"), page), "PushTestB");
    PushAnswerL = makeLabel("PushAnswerL", "", page);
    PushAnswerL->setWordWrap(true);

    auto* layout = new QGridLayout(page);
    layout->setVerticalSpacing(2);
    layout->addWidget(PushCB, 0, 0);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(makeLabel("PushKindNL", "Kind:", page));
    kindRow->addWidget(PushKindLB);
    kindRow->addStretch();
    kindRow->addWidget(PushTestB);
    layout->addLayout(kindRow, 0, 1);
    layout->addWidget(makeLabel("PushURLNL", "URL:", page), 1, 0);
    layout->addWidget(PushURLE, 1, 1);
    layout->addWidget(makeLabel("PushTokenNL", "Token:", page), 2, 0);
    layout->addWidget(PushTokenE, 2, 1);
    layout->addWidget(makeLabel("PushMinOutageNL", "Min Outage:", page), 3, 0);
    layout->addLayout(
        editWithUpDown(PushMinOutageE, PushMinOutageUD, makeLabel("PushMinOutageUL", "s", page)), 3,
        1);
    auto* reportsRow = new QHBoxLayout;
    reportsRow->addWidget(PushReportsCB);
    reportsRow->addLayout(
        editWithUpDown(PushDelayE, PushDelayUD, makeLabel("PushDelayUL", "min", page)));
    reportsRow->addSpacing(8);
    reportsRow->addWidget(PushWarningsCB);
    reportsRow->addStretch();
    layout->addLayout(reportsRow, 4, 0, 1, 2);
    layout->addWidget(PushAnswerL, 5, 0, 1, 2);
    layout->setRowStretch(6, 1);
    return page;
}

// The shortest of the protocol pages: a server name and the same reports row as for mail and push.
QWidget* TMainForm::createLanPage() {
    auto* page = named(new QWidget, "LANTab");
    LANServerNameE = makeEdit("LANServerNameE", page);
    LANReportsCB = makeCheckBox("LANReportsCB", "Reports", false, page);
    LANDelayE = makeReadOnlyEdit("LANDelayE", page, 3);
    LANDelayUD = makeUpDown("LANDelayUD", 5, 180, 5, 20, LANDelayE, page);
    LANWarningsCB = makeCheckBox("LANWarningsCB", "Warnings", false, page);
    // Null means no tool tip is set here for this button.
    LANRepSB = makeSpeedButton("LANRepSB", nullptr, "network", page);

    auto* layout = new QGridLayout(page);
    layout->setVerticalSpacing(2);
    layout->addWidget(makeLabel("LANServerNameNL", "Server Name:", page), 0, 0);
    layout->addWidget(LANServerNameE, 0, 1);
    auto* reportsRow = new QHBoxLayout;
    reportsRow->addWidget(LANReportsCB);
    reportsRow->addLayout(
        editWithUpDown(LANDelayE, LANDelayUD, makeLabel("LANDelayUL", "min", page)));
    reportsRow->addSpacing(8);
    reportsRow->addWidget(LANWarningsCB);
    reportsRow->addStretch();
    reportsRow->addWidget(LANRepSB);
    layout->addLayout(reportsRow, 1, 0, 1, 2);
    layout->setRowStretch(2, 1);
    return page;
}

// Holds the limits that belong to a power failure and the action to take, but does not evaluate
// them. It has no parent until createSettingsPage lays it out in the right column.
QGroupBox* TMainForm::createPowerFailGroup() {
    QGroupBox* group = makeGroup("PowerFailGB", "Power Fail", nullptr);
    DelayCB = makeCheckBox("DelayCB", "", true, group);
    DelayE = makeReadOnlyEdit("DelayE", group, 5);
    // In seconds: 10800 is three hours and the start value of 600 is ten minutes. The edit is five
    // digits wide to fit the maximum.
    DelayUD = makeUpDown("DelayUD", 10, 10800, 10, 600, DelayE, group);
    MinVoltageCB = makeCheckBox("MinVoltageCB", "", true, group);
    MinVoltageE = makeReadOnlyEdit("MinVoltageE", group, 5);
    MinVoltageUD = makeUpDown("MinVoltageUD", 90, 160, 1, 110, nullptr, group);
    MinRuntimeCB = makeCheckBox("MinRuntimeCB", "", false, group);
    MinRuntimeE = makeReadOnlyEdit("MinRuntimeE", group, 3);
    MinRuntimeUD = makeUpDown("MinRuntimeUD", 1, 60, 1, 5, MinRuntimeE, group);
    DeadTimeE = makeReadOnlyEdit("DeadTimeE", group, 3);
    DeadTimeUD = makeUpDown("DeadTimeUD", 5, 300, 1, 15, DeadTimeE, group);

    ActionGB = makeGroup("ActionGB", "Action", group);
    // The four radio buttons exclude one another because they share the parent ActionGB; a button
    // with another parent would not take part.
    ShutdownRB = named(new QRadioButton(QStringLiteral("Shutdown"), ActionGB), "ShutdownRB");
    SleepRB = named(new QRadioButton(QStringLiteral("Suspend"), ActionGB), "SleepRB");
    HibernateRB = named(new QRadioButton(QStringLiteral("Hibernate"), ActionGB), "HibernateRB");
    NothingRB = named(new QRadioButton(QStringLiteral("Nothing"), ActionGB), "NothingRB");
    ShutdownRB->setChecked(true);
    auto* actionLayout = new QGridLayout(ActionGB);
    actionLayout->setVerticalSpacing(2);
    actionLayout->addWidget(ShutdownRB, 0, 0);
    actionLayout->addWidget(SleepRB, 0, 1);
    actionLayout->addWidget(HibernateRB, 1, 0);
    actionLayout->addWidget(NothingRB, 1, 1);

    ExCB = makeCheckBox("ExCB", "Run program", false, group);
    ExSB = makeSpeedButton("ExSB", "External Program Select...", "folder", group);
    // Shows dots until SetExternalProgramName puts in a caption and the full path as the tool tip.
    ExL = makeLabel("ExL", "...", group);
    ExTimeLimitE = makeReadOnlyEdit("ExTimeLimitE", group, 4);
    ExTimeLimitUD = makeUpDown("ExTimeLimitUD", 5, 3600, 5, 120, ExTimeLimitE, group);
    UPSShutdownCB = makeCheckBox("UPSShutdownCB", "UPS Shutdown", false, group);
    UPSShutdownE = makeReadOnlyEdit("UPSShutdownE", group, 3);
    UPSShutdownUD = makeUpDown("UPSShutdownUD", 1, 60, 1, 5, UPSShutdownE, group);
    UPSRestartCB = makeCheckBox("UPSRestartCB", "UPS Restart", false, group);
    UPSRestartE = makeReadOnlyEdit("UPSRestartE", group, 4);
    // In minutes: the maximum of 9999 is 166 hours and 39 minutes, just under seven days.
    UPSRestartUD = makeUpDown("UPSRestartUD", 1, 9999, 1, 3, UPSRestartE, group);

    auto* layout = new QGridLayout(group);
    layout->setVerticalSpacing(2);
    layout->addWidget(DelayCB, 0, 0);
    layout->addWidget(makeLabel("DelayNL", "Delay:", group), 0, 1);
    layout->addLayout(editWithUpDown(DelayE, DelayUD, makeLabel("DelayUL", "s", group)), 0, 2);
    layout->addWidget(MinVoltageCB, 1, 0);
    layout->addWidget(makeLabel("MinVoltageNL", "Min. Voltage:", group), 1, 1);
    layout->addLayout(
        editWithUpDown(MinVoltageE, MinVoltageUD, makeLabel("MinVoltageUL", "V", group)), 1, 2);
    layout->addWidget(MinRuntimeCB, 2, 0);
    layout->addWidget(makeLabel("MinRuntimeNL", "Min. Runtime:", group), 2, 1);
    layout->addLayout(
        editWithUpDown(MinRuntimeE, MinRuntimeUD, makeLabel("MinRuntimeUL", "min", group)), 2, 2);
    // The dead time has no check box, so column 0 stays empty in this row and the caption still
    // lines up with those above.
    layout->addWidget(makeLabel("DeadTimeNL", "Dead Time:", group), 3, 1);
    layout->addLayout(editWithUpDown(DeadTimeE, DeadTimeUD, makeLabel("DeadTimeUL", "s", group)), 3,
                      2);
    layout->addWidget(ActionGB, 4, 0, 1, 3);
    auto* programRow = new QHBoxLayout;
    programRow->addWidget(ExCB);
    programRow->addWidget(ExSB);
    // The stretch gives the caption the spare width of the row, which keeps the time limit at the
    // right edge.
    programRow->addWidget(ExL, 1);
    programRow->addWidget(makeLabel("ExTimeLimitNL", "Time Limit:", group));
    programRow->addLayout(
        editWithUpDown(ExTimeLimitE, ExTimeLimitUD, makeLabel("ExTimeLimitUL", "s", group)));
    layout->addLayout(programRow, 5, 0, 1, 3);
    auto* upsShutdownRow = new QHBoxLayout;
    upsShutdownRow->addWidget(UPSShutdownCB);
    upsShutdownRow->addLayout(
        editWithUpDown(UPSShutdownE, UPSShutdownUD, makeLabel("UPSShutdownUL", "min", group)));
    layout->addLayout(upsShutdownRow, 6, 0, 1, 3);
    auto* upsRestartRow = new QHBoxLayout;
    upsRestartRow->addWidget(UPSRestartCB);
    upsRestartRow->addLayout(
        editWithUpDown(UPSRestartE, UPSRestartUD, makeLabel("UPSRestartUL", "min", group)));
    layout->addLayout(upsRestartRow, 7, 0, 1, 3);
    layout->setColumnStretch(2, 1);
    return group;
}

// General options of the program. Like the power failure group it is created without a parent and
// placed by createSettingsPage.
QGroupBox* TMainForm::createSettingsGroup() {
    QGroupBox* group = makeGroup("SettingsGB", "Settings", nullptr);
    AutoRunCB = makeCheckBox("AutoRunCB", "AutoRun", false, group);
    // Made with makeEdit, so the user can type into it; the other edits that have an up-down are
    // read-only.
    RefreshE = makeEdit("RefreshE", group, 3);
    RefreshUD = makeUpDown("RefreshUD", 1, 60, 1, 3, RefreshE, group);
    ForceShutdownCB = makeCheckBox("ForceShutdownCB", "Force Shutdown", false, group);
    ForceSuspendCB = makeCheckBox("ForceSuspendCB", "Force Suspend", false, group);
    // ShowBalloon reads this box directly each time, so a change takes effect with the next
    // message.
    BalloonCB = makeCheckBox("BalloonCB", "Balloon Hints", true, group);

    auto* layout = new QGridLayout(group);
    layout->setVerticalSpacing(2);
    layout->addWidget(AutoRunCB, 0, 0);
    layout->addWidget(BalloonCB, 0, 1);
    auto* refreshRow = new QHBoxLayout;
    refreshRow->addWidget(makeLabel("RefreshNL", "Refresh Interval:", group));
    refreshRow->addSpacing(4);
    refreshRow->addLayout(editWithUpDown(RefreshE, RefreshUD, makeLabel("RefreshUL", "s", group)));
    layout->addLayout(refreshRow, 1, 0, 1, 2);
    layout->addWidget(ForceShutdownCB, 2, 0);
    layout->addWidget(ForceSuspendCB, 2, 1);
    return group;
}

// VersionL and OSL are created empty and wait for their text. The pictures are scaled to twice the
// glyph size, except for the flag, which keeps its own.
QGroupBox* TMainForm::createAboutGroup() {
    QGroupBox* group = makeGroup("AboutGB", "About", nullptr);
    LogoI = named(new QLabel(group), "LogoI");
    LogoI->setPixmap(QPixmap(iconPath("logo")).scaled(kGlyphSize * 2));
    ProgNameL = makeLabel("ProgNameL", "Zorvanta", group);
    QFont bold = ProgNameL->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    ProgNameL->setFont(bold);
    VersionL = makeLabel("VersionL", "", group);
    AuthorL = makeLabel("AuthorL", "© Tallorick", group);
    HomeL = makeBlueLabel("HomeL", "tallorick.example/zorvanta", group);
    MailL = makeBlueLabel("MailL", "support@tallorick.example", group);
    NoticeL = makeLabel("NoticeL",
                        "This program is free of charge. It comes without any warranty; "
                        "use it at your own risk.",
                        group);
    NoticeL->setWordWrap(true);
    FlagI = named(new QLabel(group), "FlagI");
    FlagI->setPixmap(QPixmap(iconPath("flag")));
    OSL = makeLabel("OSL", "", group);
    PayPalJvI = named(new QLabel(group), "PayPalJvI");
    PayPalJvI->setPixmap(QPixmap(iconPath("heart")).scaled(kGlyphSize * 2));
    PayPalJvI->setToolTip(QStringLiteral("Donate"));
    // A QLabel has no clicked signal, so the window watches the events of these three in
    // eventFilter. A link added here also needs a branch there.
    for (QLabel* link : {HomeL, MailL, PayPalJvI}) {
        link->installEventFilter(this);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(ProgNameL);
    nameRow->addWidget(VersionL);
    nameRow->addStretch();
    nameRow->addWidget(FlagI);
    texts->addLayout(nameRow);
    texts->addWidget(AuthorL);
    texts->addWidget(HomeL);
    texts->addWidget(MailL);
    auto* layout = new QGridLayout(group);
    layout->addWidget(LogoI, 0, 0, Qt::AlignTop);
    layout->addLayout(texts, 0, 1);
    layout->addWidget(PayPalJvI, 0, 2, Qt::AlignTop);
    layout->addWidget(NoticeL, 1, 0, 1, 3);
    auto* osRow = new QHBoxLayout;
    osRow->addWidget(makeLabel("OSNL", "OS:", group));
    osRow->addWidget(OSL, 1);
    layout->addLayout(osRow, 2, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    return group;
}

// The menu entries and the tray icon call the same small slots, so restoring and exiting work
// alike from either. The first status is set here, before any UPS is known.
void TMainForm::createTrayIcon() {
    PM = named(new QMenu(this), "PM");
    RestorePM =
        named(PM->addAction(QIcon(iconPath("arrow_up")), QStringLiteral("Restore")), "RestorePM");
    PM->addSeparator();
    MinimizePM = named(PM->addAction(QIcon(iconPath("arrow_down")), QStringLiteral("Minimize")),
                       "MinimizePM");
    PM->addSeparator();
    ExitPM = named(PM->addAction(QIcon(iconPath("door")), QStringLiteral("Exit")), "ExitPM");
    connect(RestorePM, &QAction::triggered, this, &TMainForm::RestorePMClick);
    connect(MinimizePM, &QAction::triggered, this, &TMainForm::MinimizePMClick);
    connect(ExitPM, &QAction::triggered, this, &TMainForm::ExitPMClick);

    TrayIcon = named(new QSystemTrayIcon(this), "TrayIcon");
    // The tray icon does not take ownership of the menu; PM lives on as a child of the window.
    TrayIcon->setContextMenu(PM);
    // One click shows the window; some trays report a quick second click as a double click.
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons are ignored here; a right click, for example, opens the context
                // menu without help from this code.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    TrayIconClick();
                }
            });
    TrayStatus noUps;
    noUps.ToolTip = QStringLiteral("Zorvanta\nNo UPS found");
    SetTrayStatus(noUps);
    // Shown after SetTrayStatus has given it a picture, since a tray icon without one cannot be
    // seen.
    TrayIcon->show();
}

// The signal goes out on each call, even when the text is the same as before, so a receiver must
// expect repeats.
void TMainForm::SetStatusText(const QString& text) {
    statusText_->setText(text);
    emit statusTextSet(text);
}

QString TMainForm::StatusText() const {
    return statusText_->text();
}

// Records the number and does not touch the picture, which SetTrayStatus draws. A value outside 0
// to kTrayIconIndexCount - 1 is ignored and the previous one stays.
void TMainForm::SetTrayIconIndex(int index) {
    if (index < 0 || index >= kTrayIconIndexCount) {
        return;
    }
    trayIconIndex_ = index;
}

// An unchanged status returns early, which spares drawing the icon again. The test for a null icon
// lets the first call through even if its status equals the initial trayStatus_; otherwise the
// tray would stay without a picture.
void TMainForm::SetTrayStatus(const TrayStatus& status) {
    if (status == trayStatus_ && !TrayIcon->icon().isNull()) {
        return;
    }
    trayStatus_ = status;
    TrayIcon->setIcon(TrayPictureIcon(status));
    TrayIcon->setToolTip(status.ToolTip);
}

// Stores the state and shows it as white text on green when protected, on red when not. The text
// is taken as given, so the caller must keep it in agreement with the flag.
void TMainForm::SetProtection(bool isProtected, const QString& text) {
    protected_ = isProtected;
    ProtectionL->setText(text);
    ProtectionL->setStyleSheet(
        isProtected ? QStringLiteral("QLabel { background: #2E7D32; color: white; }")
                    : QStringLiteral("QLabel { background: #C62828; color: white; }"));
}

// Old readings stay visible but greyed: disabling the widgets changes their look and not their
// values. When current is true, notAnsweringSince is not used and the warning line is emptied and
// hidden.
void TMainForm::SetReadingsCurrent(bool current, const QString& notAnsweringSince) {
    // RuntimeL and BatteryHealthL are not in the list, as their values do not come from the UPS.
    // The charge bar greys itself in its own painting, and UPSModeL gets its blue back once
    // enabled.
    for (QWidget* reading : std::initializer_list<QWidget*>{
             TimeL, ReportStringE, IPVoltageE, IPFaultVoltageE, OPVoltageE, OPCurrentE,
             IPFrequencyE, BatteryVoltageE, TemperatureE, UPSStatusE, IPVoltageMinL, IPVoltageMaxL,
             UPSModeL, BatteryChargeL, BatteryChargeRL}) {
        reading->setEnabled(current);
    }
    NotAnsweringL->setText(current
                               ? QString()
                               : QStringLiteral("UPS not answering since ") + notAnsweringSince +
                                     QStringLiteral(": the readings are the last it sent"));
    NotAnsweringL->setVisible(!current);
}

// Index 0 shows the USB plug and 1 the serial plug. Any other value is ignored, which keeps both
// the picture and connIIndex_ and prevents a read beyond the list.
void TMainForm::SetConnIIndex(int index) {
    if (index < 0 || index >= static_cast<int>(ConnIL.size())) {
        return;
    }
    connIIndex_ = index;
    // Scales a copy from the stored original each time, so switching back and forth does not wear
    // down the picture.
    ConnI->setPixmap(ConnIL[static_cast<std::size_t>(index)].scaled(ConnI->size()));
}

// With the box unticked nothing happens at all: no message and no balloonShown signal. Receivers
// of the signal therefore hear just of messages handed to the tray.
void TMainForm::ShowBalloon(const QString& title, const QString& text,
                            QSystemTrayIcon::MessageIcon icon) {
    if (!BalloonCB->isChecked()) {
        return;
    }
    // left() cuts what is too long and returns shorter text unchanged. The signal below carries
    // the cut strings, the same ones passed to the tray.
    const QString shownTitle = title.left(kBalloonTitleLength);
    const QString shownText = text.left(kBalloonTextLength);
    TrayIcon->showMessage(shownTitle, shownText, icon, kBalloonMilliseconds);
    emit balloonShown(shownTitle, shownText, icon);
}

// For events happening now; the other overload takes the time of an event noticed later.
void TMainForm::AppendLogLine(const QString& message) {
    AppendLogLine(message, clock_.now());
}

// The line goes to the end whatever its time, so an earlier eventTime is not sorted in. The signal
// carries the bare message, without the time and formatting shown in the log.
void TMainForm::AppendLogLine(const QString& message, const QDateTime& eventTime) {
    LogM->appendPlainText(FormatLogLine(eventTime, locale(), message));
    emit logLineAppended(message);
}

// Looks like an ordinary line in the log but emits warningLineAppended in place of
// logLineAppended, so a receiver of one signal does not get the other.
void TMainForm::AppendWarningLine(const QString& message) {
    LogM->appendPlainText(FormatLogLine(clock_.now(), locale(), message));
    emit warningLineAppended(message);
}

// Splits the visible text at its line breaks, so the widget is the one record of the log and what
// has been cleared is gone from here too.
QStringList TMainForm::LogLines() const {
    // Splitting an empty text would give a list with one empty string, so an empty log would count
    // as one line.
    if (LogM->document()->isEmpty()) {
        return {};
    }
    return LogM->toPlainText().split(QLatin1Char('\n'));
}

// Empties the widget without asking and without a signal; files saved earlier are not affected.
void TMainForm::ClearLogSBClick() {
    LogM->clear();
}

// An empty path is taken as a cancelled dialog and ends quietly. Success is silent as well; a
// message appears only when the file could not be written.
void TMainForm::SaveLogSBClick() {
    const QString path = ModalDialogs::getSaveFileName(
        this, QStringLiteral("Save Log As"), LogFileName(clock_.now()),
        QStringLiteral("Text file (*.txt)"), QStringLiteral("txt"));
    if (path.isEmpty()) {
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place of the target on commit, so a
    // failed save leaves an existing file as it was.
    QSaveFile file(path);
    const QByteArray contents = LogFileContents(LogLines());
    // The three steps run in order and stop at the first failure. A short write, or -1 for an
    // error, differs from the size of the contents, so commit is not reached and the target is not
    // replaced.
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
        file.commit()) {
        return;
    }
    // Both strings go into one arg call, which fills %1 and %2 together; in two chained calls, a
    // path containing "%2" would be taken for the second placeholder.
    ModalDialogs::message(this, QMessageBox::Critical, QStringLiteral("Zorvanta"),
                          QStringLiteral("Cannot create file \"%1\". %2")
                              .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// Asked anew on each call and not remembered, since a tray can appear or vanish while the program
// runs.
bool TMainForm::SystemTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Keeps the full path as the value and shows it as the tool tip; the label itself gets just the
// caption made from it.
void TMainForm::SetExternalProgramName(const QString& path) {
    externalProgramName_ = path;
    ExL->setToolTip(path);
    ExL->setText(power::ExternalProgramCaption(path));
}

// The constructor does not show the window, so with a tray the program starts as an icon. Without
// one, the window must be shown or the user would have nothing to open it with.
void TMainForm::ShowAtStartIfNoTray() {
    if (!SystemTrayAvailable()) {
        show();
    }
}

// Gives the order Information, Status, History, Settings. PC takes ownership of the page. A second
// call would place its page after the first one, still before Settings.
void TMainForm::AddHistoryTab(QWidget* tab) {
    PC->insertTab(PC->indexOf(AboutTS), tab, QIcon(iconPath("stopwatch")),
                  QStringLiteral("History"));
}

// Hiding is an option only with a tray icon to bring the window back; without one it is minimized,
// so its task bar button remains.
void TMainForm::MinimizeToTray() {
    if (SystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

// Brings the window back from either state, hidden or minimized, and to the front. The Restore
// entry of the menu uses it as well.
void TMainForm::TrayIconClick() {
    // Clears the minimized bit and keeps the others, so a maximized window comes back maximized.
    // show() alone would leave a minimized window minimized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainForm::RestorePMClick() {
    TrayIconClick();
}

void TMainForm::MinimizePMClick() {
    MinimizeToTray();
}

// The flag must be set before close(), which runs closeEvent at once; with the flag still false
// the window would go to the tray.
void TMainForm::ExitPMClick() {
    CloseAllowed = true;
    close();
}

// The same exit for ExitA, the action behind the last toolbar button.
void TMainForm::ExitAExecute() {
    CloseAllowed = true;
    close();
}

void TMainForm::HomeLClick() {
    QDesktopServices::openUrl(HomePageUrl());
}

void TMainForm::MailLClick() {
    QDesktopServices::openUrl(SupportMailUrl());
}

void TMainForm::PayPalJvIClick() {
    QDesktopServices::openUrl(DonationUrl());
}

// Without CloseAllowed the event is refused and the window goes to the tray, so the close button
// in the title bar does not end monitoring. Nothing here sets the flag back to false.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (!CloseAllowed) {
        event->ignore();
        MinimizeToTray();
        return;
    }
    // Emitted before the event is accepted, so directly connected receivers run while the window
    // is still open and its widgets can be read.
    emit FormClose();
    event->accept();
}

void TMainForm::changeEvent(QEvent* event) {
    // The base class handles the event first, whatever its type; the check below adds to that and
    // replaces nothing.
    QMainWindow::changeEvent(event);
    // Minimized where a tray exists: the window and its task bar button go, the tray icon
    // stays. Hidden after the state change has been handled, not inside it.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && SystemTrayAvailable()) {
        // The queued call runs when control is back in the event loop. Restoring also causes a
        // state change, but isMinimized() is then false, so the window is not hidden again.
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

// Makes three labels behave like links: a hand cursor on entering, the normal one on leaving, and
// a page or mail opened by a left click. The two text links also change colour; PayPalJvI is a
// picture and does not.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const bool isLink = watched == HomeL || watched == MailL;
    if (!isLink && watched != PayPalJvI) {
        return QMainWindow::eventFilter(watched, event);
    }
    // The cast holds because the test above lets through just HomeL, MailL and PayPalJvI, which
    // are all labels.
    auto* label = static_cast<QLabel*>(watched);
    switch (event->type()) {
    case QEvent::Enter:
        label->setCursor(Qt::PointingHandCursor);
        if (isLink) {
            setTextColor(label, kHoverColor);
        }
        break;
    case QEvent::Leave:
        label->unsetCursor();
        if (isLink) {
            setTextColor(label, kLinkColor);
        }
        break;
    case QEvent::MouseButtonRelease:
        // Acts on the release of the left button; a release of another button goes on to the label
        // as usual.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (watched == HomeL) {
                HomeLClick();
            } else if (watched == MailL) {
                MailLClick();
            } else {
                PayPalJvIClick();
            }
            // True means the event has been dealt with, so the label does not receive this
            // release.
            return true;
        }
        break;
    default:
        break;
    }
    // Enter, Leave and the remaining events end here as well, so the labels still get them after
    // the cursor and colour have been changed.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace zorvanta::app
