/*
 * Checks the main window on its own, without the monitoring behind it. The first tests compare
 * tables of expected names, texts, states, ranges and layout with a freshly built form, so a
 * change of the form has to be repeated in them. The later ones act on it through setters,
 * actions, the tray menu, tray signals and synthetic mouse events, and read the outcome from the
 * controls or from signal spies. The close tests run twice, with and without a tray, and process
 * pending events before they look at the window.
 */
#include "FormFixture.h"
#include "LedBar.h"
#include "UpDown.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrlQuery>

namespace zorvanta::testing {
namespace {

using app::TMainForm;

// The tables hold plain literals as const char*; this turns them into QString as UTF-8 for the
// comparison.
QString str(const char* text) {
    return QString::fromUtf8(text);
}

// Every control the rest of the program reaches through a member is also found under the
// same objectName, exactly once.
TEST_F(MainFormTest, MembersAreTheControlsOfTheirNames) {
// Takes the name in the table from the member itself with #name, so the two cannot drift apart by
// a typing error. The pointer is converted to QObject* because the list mixes widgets with
// actions, a menu and the tray icon.
#define MEMBER(name) std::pair<const char*, QObject*>(#name, form->name)
    const std::vector<std::pair<const char*, QObject*>> members{MEMBER(ToolBar1),
                                                                MEMBER(StartA),
                                                                MEMBER(StopA),
                                                                MEMBER(ExitA),
                                                                MEMBER(StartSB),
                                                                MEMBER(StopSB),
                                                                MEMBER(UPSBeeperSB),
                                                                MEMBER(Test10sSB),
                                                                MEMBER(TestTSB),
                                                                MEMBER(TestLowSB),
                                                                MEMBER(CancelTestSB),
                                                                MEMBER(SleepSB),
                                                                MEMBER(HibernateSB),
                                                                MEMBER(ShutdownSB),
                                                                MEMBER(SaveSetSB),
                                                                MEMBER(SpeedButton3),
                                                                MEMBER(StatusBar),
                                                                MEMBER(PC),
                                                                MEMBER(InfoTS),
                                                                MEMBER(StatusTS),
                                                                MEMBER(AboutTS),
                                                                MEMBER(UPSGB),
                                                                MEMBER(VIDNL),
                                                                MEMBER(VIDE),
                                                                MEMBER(PIDNL),
                                                                MEMBER(PIDE),
                                                                MEMBER(ProductNameNL),
                                                                MEMBER(ProductNameE),
                                                                MEMBER(MfrNL),
                                                                MEMBER(MfrE),
                                                                MEMBER(ModelNL),
                                                                MEMBER(ModelE),
                                                                MEMBER(VerNL),
                                                                MEMBER(VerE),
                                                                MEMBER(SupportedCommandsGB),
                                                                MEMBER(Q1_L),
                                                                MEMBER(QS_L),
                                                                MEMBER(F_L),
                                                                MEMBER(I_L),
                                                                MEMBER(Q1_CB),
                                                                MEMBER(QS_CB),
                                                                MEMBER(F_CB),
                                                                MEMBER(I_CB),
                                                                MEMBER(ConnectionGB),
                                                                MEMBER(ConnI),
                                                                MEMBER(USBL),
                                                                MEMBER(COML),
                                                                MEMBER(HIDNL),
                                                                MEMBER(USBLB),
                                                                MEMBER(DataStreamNL),
                                                                MEMBER(TimeL),
                                                                MEMBER(ReportStringE),
                                                                MEMBER(ProgressL),
                                                                MEMBER(UPSInformationGB),
                                                                MEMBER(IPVoltageE),
                                                                MEMBER(IPFaultVoltageE),
                                                                MEMBER(OPVoltageE),
                                                                MEMBER(OPCurrentE),
                                                                MEMBER(IPFrequencyE),
                                                                MEMBER(BatteryVoltageE),
                                                                MEMBER(TemperatureE),
                                                                MEMBER(UPSStatusE),
                                                                MEMBER(IPVoltageCB),
                                                                MEMBER(IPFaultVoltageCB),
                                                                MEMBER(OPVoltageCB),
                                                                MEMBER(OPCurrentCB),
                                                                MEMBER(IPFrequencyCB),
                                                                MEMBER(BatteryVoltageCB),
                                                                MEMBER(TemperatureCB),
                                                                MEMBER(UPSStatusCB),
                                                                MEMBER(IPVoltageMinL),
                                                                MEMBER(IPVoltageMaxL),
                                                                MEMBER(UPSModeL),
                                                                MEMBER(BatteryChargeL),
                                                                MEMBER(BatteryChargeRL),
                                                                MEMBER(NominalBatteryVoltageE),
                                                                MEMBER(FullBatteryVoltageE),
                                                                MEMBER(FullBatteryVoltageUD),
                                                                MEMBER(EmptyBatteryVoltageE),
                                                                MEMBER(EmptyBatteryVoltageUD),
                                                                MEMBER(UPSStatusGB),
                                                                MEMBER(UPSStatusCB1),
                                                                MEMBER(UPSStatusCB2),
                                                                MEMBER(UPSStatusCB3),
                                                                MEMBER(AVRModeL),
                                                                MEMBER(UPSStatusCB4),
                                                                MEMBER(UPSStatusCB5),
                                                                MEMBER(UPSStatusCB6),
                                                                MEMBER(UPSStatusCB7),
                                                                MEMBER(UPSStatusCB8),
                                                                MEMBER(PowerFailCB),
                                                                MEMBER(BatteryLowCB),
                                                                MEMBER(AVRCB),
                                                                MEMBER(UPSFailCB),
                                                                MEMBER(LogGB),
                                                                MEMBER(LogM),
                                                                MEMBER(ClearLogSB),
                                                                MEMBER(SaveLogSB),
                                                                MEMBER(RepPageControl),
                                                                MEMBER(TabSheet1),
                                                                MEMBER(SMTPHostE),
                                                                MEMBER(SMTPPortE),
                                                                MEMBER(SMTPLoginE),
                                                                MEMBER(SMTPPswE),
                                                                MEMBER(SMTPFromE),
                                                                MEMBER(SMTPMailE),
                                                                MEMBER(SMTPAuthCB),
                                                                MEMBER(SMTPReportsCB),
                                                                MEMBER(SMTPDelayE),
                                                                MEMBER(SMTPDelayUD),
                                                                MEMBER(SMTPWarningsCB),
                                                                MEMBER(SendSMTPRepSB),
                                                                MEMBER(TabSheet2),
                                                                MEMBER(HTTPCB),
                                                                MEMBER(HTTPPortE),
                                                                MEMBER(HTTPAuthCB),
                                                                MEMBER(HTTPUserE),
                                                                MEMBER(HTTPPasswordE),
                                                                MEMBER(HTTPRefreshCB),
                                                                MEMBER(LANTab),
                                                                MEMBER(LANServerNameE),
                                                                MEMBER(LANReportsCB),
                                                                MEMBER(LANDelayE),
                                                                MEMBER(LANDelayUD),
                                                                MEMBER(LANWarningsCB),
                                                                MEMBER(LANRepSB),
                                                                MEMBER(PowerFailGB),
                                                                MEMBER(DelayCB),
                                                                MEMBER(DelayE),
                                                                MEMBER(DelayUD),
                                                                MEMBER(MinVoltageCB),
                                                                MEMBER(MinVoltageE),
                                                                MEMBER(MinVoltageUD),
                                                                MEMBER(ActionGB),
                                                                MEMBER(ShutdownRB),
                                                                MEMBER(SleepRB),
                                                                MEMBER(HibernateRB),
                                                                MEMBER(NothingRB),
                                                                MEMBER(ExCB),
                                                                MEMBER(ExSB),
                                                                MEMBER(ExL),
                                                                MEMBER(UPSShutdownCB),
                                                                MEMBER(UPSShutdownE),
                                                                MEMBER(UPSShutdownUD),
                                                                MEMBER(SettingsGB),
                                                                MEMBER(AutoRunCB),
                                                                MEMBER(RefreshE),
                                                                MEMBER(RefreshUD),
                                                                MEMBER(ForceShutdownCB),
                                                                MEMBER(ForceSuspendCB),
                                                                MEMBER(BalloonCB),
                                                                MEMBER(AboutGB),
                                                                MEMBER(LogoI),
                                                                MEMBER(ProgNameL),
                                                                MEMBER(VersionL),
                                                                MEMBER(AuthorL),
                                                                MEMBER(HomeL),
                                                                MEMBER(MailL),
                                                                MEMBER(NoticeL),
                                                                MEMBER(FlagI),
                                                                MEMBER(OSL),
                                                                MEMBER(PayPalJvI),
                                                                MEMBER(TrayIcon),
                                                                MEMBER(PM),
                                                                MEMBER(RestorePM),
                                                                MEMBER(MinimizePM),
                                                                MEMBER(ExitPM)};
#undef MEMBER
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->objectName(), QString::fromLatin1(name));
        // Searches the form's whole object tree, so the member must also have the form as an
        // ancestor; an object without a parent would not be found. The actions, the menu and the
        // tray icon are included because the search is for QObject and not for QWidget.
        const QList<QObject*> found = form->findChildren<QObject*>(QString::fromLatin1(name));
        // Exactly one hit: a second object with the same name would make lookups by name
        // ambiguous, and with none there would be no front() to read below.
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.front(), member);
    }
}

TEST_F(MainFormTest, CheckBoxesStartWithTheirCaptionsAndStates) {
    struct Row {
        QCheckBox* box;
        const char* caption;
        bool checked;
        bool enabled;
    };
    // The ticks are the form's own defaults; a changed default has to be changed in its row too.
    const std::vector<Row> rows{
        {form->Q1_CB, "", true, true},
        {form->QS_CB, "", true, true},
        {form->F_CB, "", true, true},
        {form->I_CB, "", false, true},
        {form->IPVoltageCB, "", true, true},
        {form->IPFaultVoltageCB, "", true, true},
        {form->OPVoltageCB, "", true, true},
        {form->OPCurrentCB, "", true, true},
        {form->IPFrequencyCB, "", true, true},
        {form->BatteryVoltageCB, "", true, true},
        {form->TemperatureCB, "", true, true},
        {form->UPSStatusCB, "", true, true},
        {form->PowerFailCB, "", true, true},
        {form->BatteryLowCB, "", true, true},
        {form->AVRCB, "", true, true},
        {form->UPSFailCB, "", true, true},
        // Inside the greyed status group: shown, never changed by the user.
        {form->UPSStatusCB1, "Power Fail", false, false},
        {form->UPSStatusCB2, "Battery Low", false, false},
        {form->UPSStatusCB3, "AVR", false, false},
        {form->UPSStatusCB4, "UPS Failed", false, false},
        {form->UPSStatusCB5, "Standby UPS", false, false},
        {form->UPSStatusCB6, "Test in Progress", false, false},
        {form->UPSStatusCB7, "Shutdown Active", false, false},
        {form->UPSStatusCB8, "Beeper On", false, false},
        {form->SMTPAuthCB, "Authentication", true, true},
        {form->SMTPReportsCB, "Reports", false, true},
        {form->SMTPWarningsCB, "Warnings", false, true},
        {form->HTTPCB, "Enabled", false, true},
        {form->HTTPAuthCB, "Authentication", false, true},
        {form->HTTPRefreshCB, "AutoRefresh", false, true},
        {form->LANReportsCB, "Reports", false, true},
        {form->LANWarningsCB, "Warnings", false, true},
        {form->DelayCB, "", true, true},
        {form->MinVoltageCB, "", true, true},
        {form->ExCB, "Run program", false, true},
        {form->UPSShutdownCB, "UPS Shutdown", false, true},
        {form->AutoRunCB, "AutoRun", false, true},
        {form->ForceShutdownCB, "Force Shutdown", false, true},
        {form->ForceSuspendCB, "Force Suspend", false, true},
        {form->BalloonCB, "Balloon Hints", true, true},
    };
    for (const Row& row : rows) {
        // The row has no name of its own, so the object name tells which control failed.
        SCOPED_TRACE(row.box->objectName().toStdString());
        EXPECT_EQ(row.box->text(), str(row.caption));
        EXPECT_EQ(row.box->isChecked(), row.checked);
        // isEnabled is false for a child of a disabled parent, so the rows of the status group do
        // not tell whether the boxes themselves are disabled.
        EXPECT_EQ(row.box->isEnabled(), row.enabled);
    }

    // Exactly one of the four is checked, as a radio group needs: Shutdown is the action a fresh
    // form starts with.
    const std::vector<std::tuple<QRadioButton*, const char*, bool>> radios{
        {form->ShutdownRB, "Shutdown", true},
        {form->SleepRB, "Suspend", false},
        {form->HibernateRB, "Hibernate", false},
        {form->NothingRB, "Nothing", false}};
    for (const auto& [radio, caption, checked] : radios) {
        SCOPED_TRACE(radio->objectName().toStdString());
        EXPECT_EQ(radio->text(), str(caption));
        EXPECT_EQ(radio->isChecked(), checked);
    }
}

TEST_F(MainFormTest, FieldsAndLabelsStartWithTheirTextsAndStates) {
    // Keeps read-only and disabled apart, because they behave differently: a read-only field still
    // lets the user select and copy its text, while a disabled one is greyed and takes no input at
    // all.
    struct EditRow {
        QLineEdit* edit;
        const char* text;
        bool readOnly;
        bool enabled;
        // True for a field that hides what is typed, that is, one with the Password echo mode.
        bool masked;
    };
    // The device data is read-only and disabled, the readings are read-only and enabled. Of the
    // five fields tied to an up-down control only RefreshE can be typed into; DelayE,
    // UPSShutdownE, SMTPDelayE and LANDelayE are read-only and leave the change to their arrows.
    const std::vector<EditRow> edits{
        {form->VIDE, "", true, false, false},
        {form->PIDE, "", true, false, false},
        {form->ProductNameE, "", true, false, false},
        {form->MfrE, "", true, false, false},
        {form->ModelE, "", true, false, false},
        {form->VerE, "", true, false, false},
        {form->ReportStringE, "", true, true, false},
        {form->IPVoltageE, "", true, true, false},
        {form->IPFaultVoltageE, "", true, true, false},
        {form->OPVoltageE, "", true, true, false},
        {form->OPCurrentE, "", true, true, false},
        {form->IPFrequencyE, "", true, true, false},
        {form->BatteryVoltageE, "", true, true, false},
        {form->TemperatureE, "", true, true, false},
        {form->UPSStatusE, "", true, true, false},
        {form->NominalBatteryVoltageE, "12", true, true, false},
        // The thresholds show nothing until the first detection scales them.
        {form->FullBatteryVoltageE, "", true, true, false},
        {form->EmptyBatteryVoltageE, "", true, true, false},
        {form->MinVoltageE, "", true, true, false},
        {form->DelayE, "600", true, true, false},
        {form->UPSShutdownE, "5", true, true, false},
        {form->RefreshE, "3", false, true, false},
        {form->SMTPHostE, "", false, true, false},
        {form->SMTPPortE, "465", false, true, false},
        {form->SMTPLoginE, "", false, true, false},
        {form->SMTPPswE, "", false, true, true},
        {form->SMTPFromE, "", false, true, false},
        {form->SMTPMailE, "", false, true, false},
        {form->SMTPDelayE, "20", true, true, false},
        {form->HTTPPortE, "8080", false, true, false},
        {form->HTTPUserE, "", false, true, false},
        {form->HTTPPasswordE, "", false, true, true},
        {form->LANServerNameE, "", false, true, false},
        {form->LANDelayE, "20", true, true, false},
    };
    for (const EditRow& row : edits) {
        SCOPED_TRACE(row.edit->objectName().toStdString());
        EXPECT_EQ(row.edit->text(), str(row.text));
        EXPECT_EQ(row.edit->isReadOnly(), row.readOnly);
        EXPECT_EQ(row.edit->isEnabled(), row.enabled);
        // Compared with row.masked in both directions, so a password shown in clear fails and so
        // does an ordinary field that hides its text.
        EXPECT_EQ(row.edit->echoMode() == QLineEdit::Password, row.masked);
    }

    // The colour is part of the row because some labels are expected in blue, enabled or not: Q1_L
    // is disabled and blue, HomeL is enabled and blue.
    struct LabelRow {
        QLabel* label;
        const char* text;
        bool enabled;
        bool blue;
    };
    const std::vector<LabelRow> labels{
        {form->VIDNL, "VID:", false, false},
        {form->PIDNL, "PID:", false, false},
        {form->ProductNameNL, "Product Name:", false, false},
        {form->MfrNL, "Mfr.:", false, false},
        {form->ModelNL, "Model:", false, false},
        {form->VerNL, "Ver.:", false, false},
        {form->Q1_L, "Q1", false, true},
        {form->QS_L, "QS", false, true},
        {form->F_L, "F", false, true},
        {form->I_L, "I", false, true},
        {form->USBL, "USB", false, true},
        {form->COML, "COM", false, true},
        {form->HIDNL, "HID(s):", true, false},
        {form->DataStreamNL, "UPS Data Stream:", true, false},
        {form->UPSModeL, "...", true, true},
        {form->AVRModeL, "...", false, false},
        {form->ExL, "...", true, false},
        {form->ProgNameL, "Zorvanta", true, false},
        {form->HomeL, "tallorick.example/zorvanta", true, true},
        {form->MailL, "support@tallorick.example", true, true},
    };
    for (const LabelRow& row : labels) {
        SCOPED_TRACE(row.label->objectName().toStdString());
        EXPECT_EQ(row.label->text(), str(row.text));
        EXPECT_EQ(row.label->isEnabled(), row.enabled);
        // Asks for the colour of the Active group. A disabled label is painted from the Disabled
        // group, whose colour could hide the blue set for labels such as Q1_L.
        const QColor color = row.label->palette().color(QPalette::Active, QPalette::WindowText);
        EXPECT_EQ(color == QColor(Qt::blue), row.blue);
    }
    EXPECT_TRUE(form->ProgNameL->font().bold());
}

// The captions and units are looked up by their text among the labels of the group, not through
// members of the form.
TEST_F(MainFormTest, ReadingsHaveCaptionsAndUnits) {
    // A set, because only the presence of a text matters, not its place or how often it occurs, as
    // with a unit shared by several readings.
    QSet<QString> texts;
    for (const QLabel* label : form->UPSInformationGB->findChildren<QLabel*>()) {
        texts.insert(label->text());
    }
    for (const char* caption :
         {"I/P Voltage", "I/P Fault Voltage", "O/P Voltage", "O/P Current", "I/P Frequency",
          "Battery Voltage", "Temperature", "UPS Status", "V", "%", "Hz",
          "I/P Voltage Min:", "I/P Voltage Max:", "Battery Charge:", "Nominal Battery Voltage:",
          "Full Battery Voltage:", "Empty Battery Voltage:"}) {
        EXPECT_TRUE(texts.contains(str(caption))) << caption;
    }
    // A real degree sign, one character.
    EXPECT_TRUE(texts.contains(QString(QChar(0x00B0)) + QLatin1Char('C')));
    EXPECT_FALSE(form->UPSStatusGB->isEnabled());
}

TEST_F(MainFormTest, UpDownsStartWithTheirRangesAndPositions) {
    // An up-down control keeps an integer position between minimum and maximum and moves by
    // increment; associate is the field it is tied to, or null.
    struct Row {
        app::UpDown* upDown;
        int minimum;
        int maximum;
        int increment;
        int position;
        QLineEdit* associate;
    };
    // The three voltage controls have no associate, and their fields are still empty in the field
    // test although the positions are set. In the other five rows the field shows the position
    // itself, so 600 here and 600 in DelayE belong together and have to change together. A start
    // position must lie within its range, as 97 lies between 90 and 160.
    const std::vector<Row> rows{
        {form->FullBatteryVoltageUD, 90, 160, 1, 120, nullptr},
        {form->EmptyBatteryVoltageUD, 90, 160, 1, 97, nullptr},
        {form->MinVoltageUD, 90, 160, 1, 110, nullptr},
        {form->DelayUD, 10, 10800, 10, 600, form->DelayE},
        {form->UPSShutdownUD, 1, 60, 1, 5, form->UPSShutdownE},
        {form->RefreshUD, 1, 60, 1, 3, form->RefreshE},
        {form->SMTPDelayUD, 5, 180, 5, 20, form->SMTPDelayE},
        {form->LANDelayUD, 5, 180, 5, 20, form->LANDelayE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.upDown->objectName().toStdString());
        EXPECT_EQ(row.upDown->minimum(), row.minimum);
        EXPECT_EQ(row.upDown->maximum(), row.maximum);
        EXPECT_EQ(row.upDown->increment(), row.increment);
        EXPECT_EQ(row.upDown->position(), row.position);
        // Compares the pointers, so the control must be tied to this very field and not to one
        // with the same text.
        EXPECT_EQ(row.upDown->associate(), row.associate);
    }
}

TEST_F(MainFormTest, WindowToolbarAndPagesAreLaidOutInOrder) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Zorvanta"));
    // The window cannot be maximized and, with equal minimum and maximum size, cannot be resized
    // either; minimizing stays possible.
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    // Building the form does not show it. Whether it appears at start is decided by
    // ShowAtStartIfNoTray, which has its own test.
    EXPECT_FALSE(form->isVisible());

    // Turns the toolbar into one line of text, with | for a separator and the object name for a
    // button, so that a single comparison covers the order, the grouping and the number of
    // buttons.
    QStringList toolbar;
    for (QAction* action : form->ToolBar1->actions()) {
        toolbar << (action->isSeparator() ? QStringLiteral("|")
                                          : form->ToolBar1->widgetForAction(action)->objectName());
    }
    EXPECT_EQ(toolbar.join(QLatin1Char(' ')),
              QStringLiteral("StartSB StopSB | UPSBeeperSB | Test10sSB TestTSB TestLowSB "
                             "CancelTestSB | SleepSB HibernateSB ShutdownSB | SaveSetSB "
                             "SpeedButton3"));

    // The last four rows, from ClearLogSB on, are buttons outside the toolbar; they follow the
    // same rule of a hint and a picture.
    const std::vector<std::pair<QToolButton*, const char*>> hints{
        {form->StartSB, "Start"},
        {form->StopSB, "Stop"},
        {form->UPSBeeperSB, "Toggle UPS Beeper"},
        {form->Test10sSB, "Test for 10 seconds"},
        {form->TestTSB, "Test for specified time period"},
        {form->TestLowSB, "Test until battery low"},
        {form->CancelTestSB, "Cancel Test"},
        {form->SleepSB, "Sleep"},
        {form->HibernateSB, "Hibernate"},
        {form->ShutdownSB, "Shutdown"},
        {form->SaveSetSB, "Save Settings"},
        {form->SpeedButton3, "Exit"},
        {form->ClearLogSB, "Clear Log"},
        {form->SaveLogSB, "Save Log"},
        {form->SendSMTPRepSB, "Send Test Report"},
        {form->ExSB, "External Program Select..."},
    };
    for (const auto& [button, hint] : hints) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->toolTip(), str(hint));
        EXPECT_FALSE(button->icon().isNull());
    }
    // With a default action the button takes its hint and enabled state from the action and
    // triggers it on a click, so Start, Stop and Exit behave the same wherever the action is used.
    EXPECT_EQ(form->StartSB->defaultAction(), form->StartA);
    EXPECT_EQ(form->StopSB->defaultAction(), form->StopA);
    EXPECT_EQ(form->SpeedButton3->defaultAction(), form->ExitA);

    // The captions are listed in tab order. Pages such as Push and NUT are checked here by caption
    // and position, although they have no entry in the member test.
    const std::vector<std::pair<QTabWidget*, QStringList>> pages{
        {form->PC,
         {QStringLiteral("UPS Information"), QStringLiteral("UPS Status"),
          QStringLiteral("Settings")}},
        {form->RepPageControl,
         {QStringLiteral("SMTP"), QStringLiteral("HTTP"), QStringLiteral("LAN"),
          QStringLiteral("Push"), QStringLiteral("NUT"), QStringLiteral("Remote UPS")}}};
    for (const auto& [tabs, captions] : pages) {
        ASSERT_EQ(tabs->count(), captions.size());
        for (int index = 0; index < tabs->count(); ++index) {
            EXPECT_EQ(tabs->tabText(index), captions[index]);
            EXPECT_FALSE(tabs->tabIcon(index).isNull());
        }
        // Both tab widgets open on their first page; a form built with another page in front would
        // fail here.
        EXPECT_EQ(tabs->currentIndex(), 0);
    }
    // Ties the pages to their members. AboutTS is the third page, whose caption is Settings, so
    // the member's name is no guide to the caption.
    EXPECT_EQ(form->PC->widget(0), form->InfoTS);
    EXPECT_EQ(form->PC->widget(1), form->StatusTS);
    EXPECT_EQ(form->PC->widget(2), form->AboutTS);
}

TEST_F(MainFormTest, StatusBarKeepsOnlyTheLastText) {
    form->SetStatusText(QStringLiteral("USB UPS found"));
    form->SetStatusText(QStringLiteral("\"Cancel Test\" command not supported!"));
    EXPECT_EQ(form->StatusText(), QStringLiteral("\"Cancel Test\" command not supported!"));
}

TEST_F(MainFormTest, TrayShowsOneOfFourDistinctPictures) {
    EXPECT_EQ(form->TrayIcon->toolTip(), QStringLiteral("Zorvanta"));
    EXPECT_EQ(form->TrayIconIndex(), 0);
    std::vector<QImage> pictures;
    for (int index = 0; index < TMainForm::kTrayPictureCount; ++index) {
        form->SetTrayIconIndex(index);
        EXPECT_EQ(form->TrayIconIndex(), index);
        // Renders the icon at 16 by 16 pixels and compares images, because QIcon has no comparison
        // of its contents.
        const QImage picture = form->TrayIcon->icon().pixmap(QSize(16, 16)).toImage();
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(16, 16));
        // Each picture is compared with the ones before it, so every pair is covered once: four
        // pictures give 0 + 1 + 2 + 3 = 6 comparisons.
        for (const QImage& other : pictures) {
            EXPECT_NE(picture, other) << "picture " << index;
        }
        pictures.push_back(picture);
    }
    // One step below and one above the valid range 0 to 3. The index and the picture are at 3,
    // where the loop left off, so an invalid value must not select another picture or reach
    // outside the set.
    for (int invalid : {-1, 4}) {
        form->SetTrayIconIndex(invalid);
        EXPECT_EQ(form->TrayIconIndex(), 3);
        EXPECT_EQ(form->TrayIcon->icon().pixmap(QSize(16, 16)).toImage(), pictures[3]);
    }

    QStringList menu;
    for (const QAction* action : form->PM->actions()) {
        menu << (action->isSeparator() ? QStringLiteral("|") : action->text());
    }
    EXPECT_EQ(menu.join(QLatin1Char(' ')), QStringLiteral("Restore | Minimize | Exit"));
    // The tray icon opens this very menu object, so the entries checked above are the ones the
    // user gets.
    EXPECT_EQ(form->TrayIcon->contextMenu(), form->PM);
}

TEST_F(MainFormTest, ConnectionPictureFollowsTheLink) {
    EXPECT_EQ(form->ConnIIndex(), 0);
    const QImage usb = form->ConnI->pixmap().toImage();
    form->SetConnIIndex(1);
    EXPECT_EQ(form->ConnIIndex(), 1);
    EXPECT_NE(form->ConnI->pixmap().toImage(), usb);
    // Two pictures are in use, 0 and 1. An index out of range is ignored: the call with 2 leaves 1
    // in place.
    form->SetConnIIndex(2);
    EXPECT_EQ(form->ConnIIndex(), 1);
}

TEST_F(MainFormTest, BalloonsAreCutAndOnlyShownWhileBalloonHintsIsTicked) {
    // The signal is watched in place of the balloon itself, which depends on the desktop. Each
    // emission is recorded as a list of title, text and icon, so shown[0][1] is the text of the
    // first balloon.
    QSignalSpy shown(form.get(), &TMainForm::balloonShown);
    // Both are longer than the limits: 70 characters are cut to 63 and 300 to 255. The second
    // balloon is short and must pass unchanged.
    const QString longTitle(70, QLatin1Char('T'));
    const QString longText(300, QLatin1Char('x'));
    form->ShowBalloon(longTitle, longText, QSystemTrayIcon::Warning);
    form->ShowBalloon(QStringLiteral("UPS Status"), QStringLiteral("Power O.K."),
                      QSystemTrayIcon::Information);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0][0].toString(), longTitle.left(63));
    EXPECT_EQ(shown[0][1].toString(), longText.left(255));
    EXPECT_EQ(shown[0][2].value<QSystemTrayIcon::MessageIcon>(), QSystemTrayIcon::Warning);
    EXPECT_EQ(shown[1][0].toString(), QStringLiteral("UPS Status"));
    EXPECT_EQ(shown[1][1].toString(), QStringLiteral("Power O.K."));

    form->BalloonCB->setChecked(false);
    form->ShowBalloon(QStringLiteral("UPS Status"), QStringLiteral("Power fail"),
                      QSystemTrayIcon::Warning);
    // Still 2: with the box unticked ShowBalloon emits nothing at all, not even an empty balloon.
    EXPECT_EQ(shown.size(), 2);
    // The tray picture does not depend on balloons.
    form->SetTrayIconIndex(2);
    EXPECT_EQ(form->TrayIconIndex(), 2);
}

// Closing with the close button puts the window away; only the Exit commands close it, and
// only then the program is told to shut down.
class CloseTest : public MainFormTest, public ::testing::WithParamInterface<bool> {};

// Goes through one life of the window: shown, closed by its button, brought back from the tray and
// ended by Exit. The parameter says whether a tray exists, which decides where the window goes
// when it is closed.
TEST_P(CloseTest, CloseButtonPutsTheWindowAwayAndExitCloses) {
    const bool tray = GetParam();
    // Overrides what the desktop really offers, so that both cases can run on the same machine. It
    // is set before the window is closed, because the close handling depends on it.
    form->trayAvailable = tray;
    QSignalSpy closing(form.get(), &TMainForm::FormClose);
    form->show();
    processEvents();

    // close() returns false because the form refuses the close event: without CloseAllowed the
    // button means put away, not end.
    EXPECT_FALSE(form->close());
    processEvents();
    // Putting the window away must not emit FormClose, which stands for the end of the program.
    EXPECT_EQ(closing.size(), 0);
    EXPECT_FALSE(form->CloseAllowed);
    if (tray) {
        EXPECT_FALSE(form->isVisible());
    } else {
        // Without a tray it must stay reachable from the task bar.
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->isMinimized());
    }

    // A left click on the tray icon brings the window back; a right click only opens the menu.
    emit form->TrayIcon->activated(QSystemTrayIcon::Context);
    processEvents();
    // Covers both parameters in one line: with a tray the window is hidden, without one it is
    // visible but minimized. In both cases a right click must leave it as it is.
    EXPECT_FALSE(form->isVisible() && !form->isMinimized());
    emit form->TrayIcon->activated(QSystemTrayIcon::Trigger);
    processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // SpeedButton3 triggers ExitA. Exit has to set CloseAllowed before the window closes, or the
    // window would just be put away again.
    form->SpeedButton3->click();
    processEvents();
    EXPECT_TRUE(form->CloseAllowed);
    EXPECT_EQ(closing.size(), 1);
    EXPECT_FALSE(form->isVisible());
}

// Takes the same ways through the tray menu and the window's own minimizing, with each way of
// putting the window away followed by a way back.
TEST_P(CloseTest, TrayMenuMinimizesRestoresAndExits) {
    const bool tray = GetParam();
    form->trayAvailable = tray;
    QSignalSpy closing(form.get(), &TMainForm::FormClose);
    form->show();
    processEvents();

    form->MinimizePM->trigger();
    processEvents();
    // A minimized window still counts as visible in Qt. So with a tray this is false, as the
    // window is hidden, and without one it is true, as the window stays in the task bar.
    EXPECT_EQ(form->isVisible(), !tray);

    // Restoring has to undo both states, hidden and minimized; making the window visible alone
    // would leave it minimized.
    form->RestorePM->trigger();
    processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // Minimizing by the window's own button goes to the tray as well.
    form->showMinimized();
    // The form reacts to the change of window state, which comes as an event, so the result is
    // read after the events have run.
    processEvents();
    EXPECT_EQ(form->isVisible(), !tray);
    form->TrayIconClick();
    processEvents();

    form->ExitPM->trigger();
    processEvents();
    EXPECT_TRUE(form->CloseAllowed);
    EXPECT_EQ(closing.size(), 1);
    EXPECT_FALSE(form->isVisible());
}

// Bool() supplies false and true. The function names the runs Tray and NoTray in the test list in
// place of plain numbers; the names must differ from each other and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutTray, CloseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Tray" : "NoTray";
                         });

TEST_F(MainFormTest, WindowShowsAtStartOnlyWhereThereIsNoTray) {
    // The tray case comes first: once the window is shown, a call that shows nothing could not be
    // told from one that shows it.
    form->trayAvailable = true;
    form->ShowAtStartIfNoTray();
    EXPECT_FALSE(form->isVisible());
    form->trayAvailable = false;
    // Without a tray there would be no icon to bring a hidden window back, so it has to appear.
    form->ShowAtStartIfNoTray();
    EXPECT_TRUE(form->isVisible());
}

// Receives the links the About group opens instead of a browser or mail program.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by name: setUrlHandler is given the string "open", so the slot cannot be renamed
    // alone. It has to be a slot of a Q_OBJECT class, and as the class stands in a .cpp file its
    // moc output is included at the end.
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(MainFormTest, AboutLinksHighlightAndOpenTheMakersPages) {
    UrlRecorder recorder;
    for (const QString& scheme : {QStringLiteral("https"), QStringLiteral("mailto")}) {
        // Takes over both schemes for the whole process, so that no browser or mail program
        // starts. The recorder is a local object, so the handlers have to be removed again before
        // the test returns.
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }
    form->show();
    processEvents();

    for (QLabel* link : {form->HomeL, form->MailL}) {
        SCOPED_TRACE(link->objectName().toStdString());
        // The events are sent by hand, so the test does not depend on where the real pointer is.
        // sendEvent runs the handler before it returns, so the result can be read at once.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(link, &enter);
        EXPECT_EQ(link->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::red));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_EQ(link->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::blue));
        // Checks that the label gave up its own cursor and did not merely set an arrow:
        // unsetCursor clears this attribute, setCursor sets it.
        EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor));
    }
    // For the donation picture only the cursor is checked, as it has no link text to turn red.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form->PayPalJvI, &enter);
    EXPECT_EQ(form->PayPalJvI->cursor().shape(), Qt::PointingHandCursor);

    // The order of the clicks is the order in which opened is read below.
    QTest::mouseClick(form->HomeL, Qt::LeftButton);
    QTest::mouseClick(form->MailL, Qt::LeftButton);
    QTest::mouseClick(form->PayPalJvI, Qt::LeftButton);
    for (const QString& scheme : {QStringLiteral("https"), QStringLiteral("mailto")}) {
        // Comes before the ASSERT below, which could leave the test early with the handlers still
        // pointing to the destroyed recorder. The checks above are EXPECT, so they let the test
        // reach this line.
        QDesktopServices::unsetUrlHandler(scheme);
    }

    ASSERT_EQ(recorder.opened.size(), 3);
    EXPECT_EQ(recorder.opened[0], TMainForm::HomePageUrl());
    // The mail link is taken apart instead of compared whole: the path is the address and the
    // query holds the subject, so each part fails on its own.
    EXPECT_EQ(recorder.opened[1].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(recorder.opened[1].path(), QStringLiteral("support@tallorick.example"));
    EXPECT_EQ(QUrlQuery(recorder.opened[1]).queryItemValue(QStringLiteral("subject")),
              QStringLiteral("Support_ZRVT"));
    EXPECT_EQ(recorder.opened[2], TMainForm::DonationUrl());
}

} // namespace
} // namespace zorvanta::testing

#include "main_form_test.moc"
