#pragma once

#include "Clock.h"

#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QUrl>
#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace zorvanta::app {

class LedBar;
class UpDown;

// The main window: toolbar, the three pages of readings and settings, the status bar, the
// tray icon with its menu and balloon hints, and the event log. Its controls are the
// working copy of the settings; the rest of the program reads and writes them through the
// public members, which carry the names of the controls (also their objectNames).
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kTrayPictureCount = 4;
    static constexpr int kBalloonMilliseconds = 10000;
    static constexpr int kBalloonTitleLength = 63;
    static constexpr int kBalloonTextLength = 255;

    // The maker's pages behind the links of the About group.
    static QUrl HomePageUrl();
    static QUrl SupportMailUrl();
    static QUrl DonationUrl();

    explicit TMainForm(const platform::Clock& clock, QWidget* parent = nullptr);

    // Set by the Exit commands and by the shut-down paths; while false, closing the window
    // only puts it away.
    bool CloseAllowed = false;

    // The one text of the status bar; each call replaces the previous text.
    void SetStatusText(const QString& text);
    QString StatusText() const;

    // Tray picture: 0 mains plug, 1 plug with a red sign (AVR), 2 battery (mains failure).
    // Other indexes are ignored.
    void SetTrayIconIndex(int index);
    int TrayIconIndex() const { return trayIconIndex_; }

    // Picture of the Connection group: 0 USB plug, 1 serial connector.
    void SetConnIIndex(int index);
    int ConnIIndex() const { return connIIndex_; }

    // Shows a balloon through the tray icon for 10 s, only while "Balloon Hints" is ticked;
    // the title is cut to 63 characters and the text to 255.
    void ShowBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon);

    // Appends one line (local date and time, one space, message) to the log. Main thread.
    void AppendLogLine(const QString& message);
    // The same for an event whose time was taken when it happened.
    void AppendLogLine(const QString& message, const QDateTime& eventTime);
    // The same for a line that warns (the service's journal gives it warning priority).
    void AppendWarningLine(const QString& message);

    // The external program of the power-fail sequence: its full path (empty: none chosen),
    // shown in ExL by the caption rule, whole as ExL's hint.
    const QString& ExternalProgramName() const { return externalProgramName_; }
    void SetExternalProgramName(const QString& path);

    // The program starts in the tray. Where there is no tray to restore the window from, the
    // window is shown instead; start-up calls this once.
    void ShowAtStartIfNoTray();

    // The "History" tab, placed before the settings once the history file is open.
    void AddHistoryTab(QWidget* tab);

    // Minimizes to the tray where there is one, else to the task bar.
    void MinimizeToTray();

    void ClearLogSBClick();
    void SaveLogSBClick();
    void TrayIconClick();
    void RestorePMClick();
    void MinimizePMClick();
    void ExitPMClick();
    void ExitAExecute();
    void HomeLClick();
    void MailLClick();
    void PayPalJvIClick();

    // Toolbar and actions.
    QToolBar* ToolBar1 = nullptr;
    QAction* StartA = nullptr;
    QAction* StopA = nullptr;
    QAction* ExitA = nullptr;
    QToolButton* StartSB = nullptr;
    QToolButton* StopSB = nullptr;
    QToolButton* UPSBeeperSB = nullptr;
    QToolButton* Test10sSB = nullptr;
    QToolButton* TestTSB = nullptr;
    QToolButton* TestLowSB = nullptr;
    QToolButton* CancelTestSB = nullptr;
    QToolButton* SleepSB = nullptr;
    QToolButton* HibernateSB = nullptr;
    QToolButton* ShutdownSB = nullptr;
    QToolButton* SaveSetSB = nullptr;
    QToolButton* SpeedButton3 = nullptr; // Exit

    QStatusBar* StatusBar = nullptr;

    QTabWidget* PC = nullptr;
    QWidget* InfoTS = nullptr;
    QWidget* StatusTS = nullptr;
    QWidget* AboutTS = nullptr;

    // "UPS Information" page.
    QGroupBox* UPSGB = nullptr;
    QLabel* VIDNL = nullptr;
    QLineEdit* VIDE = nullptr;
    QLabel* PIDNL = nullptr;
    QLineEdit* PIDE = nullptr;
    QLabel* ProductNameNL = nullptr;
    QLineEdit* ProductNameE = nullptr;
    QLabel* MfrNL = nullptr;
    QLineEdit* MfrE = nullptr;
    QLabel* ModelNL = nullptr;
    QLineEdit* ModelE = nullptr;
    QLabel* VerNL = nullptr;
    QLineEdit* VerE = nullptr;
    QGroupBox* SupportedCommandsGB = nullptr;
    QLabel* Q1_L = nullptr;
    QLabel* QS_L = nullptr;
    QLabel* F_L = nullptr;
    QLabel* I_L = nullptr;
    QCheckBox* Q1_CB = nullptr;
    QCheckBox* QS_CB = nullptr;
    QCheckBox* F_CB = nullptr;
    QCheckBox* I_CB = nullptr;
    QGroupBox* ConnectionGB = nullptr;
    QLabel* ConnI = nullptr;
    QLabel* USBL = nullptr;
    QLabel* COML = nullptr;
    QLabel* HIDNL = nullptr;
    QComboBox* USBLB = nullptr;

    // "UPS Status" page.
    QLabel* DataStreamNL = nullptr;
    QLabel* TimeL = nullptr;
    QLineEdit* ReportStringE = nullptr;
    QLabel* ProgressL = nullptr;
    QGroupBox* UPSInformationGB = nullptr;
    QLineEdit* IPVoltageE = nullptr;
    QLineEdit* IPFaultVoltageE = nullptr;
    QLineEdit* OPVoltageE = nullptr;
    QLineEdit* OPCurrentE = nullptr;
    QLineEdit* IPFrequencyE = nullptr;
    QLineEdit* BatteryVoltageE = nullptr;
    QLineEdit* TemperatureE = nullptr;
    QLineEdit* UPSStatusE = nullptr;
    QCheckBox* IPVoltageCB = nullptr;
    QCheckBox* IPFaultVoltageCB = nullptr;
    QCheckBox* OPVoltageCB = nullptr;
    QCheckBox* OPCurrentCB = nullptr;
    QCheckBox* IPFrequencyCB = nullptr;
    QCheckBox* BatteryVoltageCB = nullptr;
    QCheckBox* TemperatureCB = nullptr;
    QCheckBox* UPSStatusCB = nullptr;
    QLabel* IPVoltageMinL = nullptr;
    QLabel* IPVoltageMaxL = nullptr;
    QLabel* UPSModeL = nullptr;
    QLabel* BatteryChargeL = nullptr;
    LedBar* BatteryChargeRL = nullptr;
    QLineEdit* NominalBatteryVoltageE = nullptr;
    QLineEdit* FullBatteryVoltageE = nullptr;
    UpDown* FullBatteryVoltageUD = nullptr;
    QLineEdit* EmptyBatteryVoltageE = nullptr;
    UpDown* EmptyBatteryVoltageUD = nullptr;
    QGroupBox* UPSStatusGB = nullptr;
    QCheckBox* UPSStatusCB1 = nullptr;
    QCheckBox* UPSStatusCB2 = nullptr;
    QCheckBox* UPSStatusCB3 = nullptr;
    QLabel* AVRModeL = nullptr;
    QCheckBox* UPSStatusCB4 = nullptr;
    QCheckBox* UPSStatusCB5 = nullptr;
    QCheckBox* UPSStatusCB6 = nullptr;
    QCheckBox* UPSStatusCB7 = nullptr;
    QCheckBox* UPSStatusCB8 = nullptr;
    QCheckBox* PowerFailCB = nullptr;
    QCheckBox* BatteryLowCB = nullptr;
    QCheckBox* AVRCB = nullptr;
    QCheckBox* UPSFailCB = nullptr;
    QGroupBox* LogGB = nullptr;
    QPlainTextEdit* LogM = nullptr;
    QToolButton* ClearLogSB = nullptr;
    QToolButton* SaveLogSB = nullptr;

    // "Settings" page: report pages.
    QTabWidget* RepPageControl = nullptr;
    QWidget* TabSheet1 = nullptr; // SMTP
    QLineEdit* SMTPHostE = nullptr;
    QLineEdit* SMTPPortE = nullptr;
    QLineEdit* SMTPLoginE = nullptr;
    QLineEdit* SMTPPswE = nullptr;
    QLineEdit* SMTPFromE = nullptr;
    QLineEdit* SMTPMailE = nullptr;
    QCheckBox* SMTPAuthCB = nullptr;
    QCheckBox* SMTPReportsCB = nullptr;
    QLineEdit* SMTPDelayE = nullptr;
    UpDown* SMTPDelayUD = nullptr;
    QCheckBox* SMTPWarningsCB = nullptr;
    QToolButton* SendSMTPRepSB = nullptr;
    QWidget* TabSheet2 = nullptr; // HTTP
    QCheckBox* HTTPCB = nullptr;
    QLineEdit* HTTPPortE = nullptr;
    QCheckBox* HTTPAuthCB = nullptr;
    QLineEdit* HTTPUserE = nullptr;
    QLineEdit* HTTPPasswordE = nullptr;
    QCheckBox* HTTPRefreshCB = nullptr;
    QWidget* LANTab = nullptr;
    QLineEdit* LANServerNameE = nullptr;
    QCheckBox* LANReportsCB = nullptr;
    QLineEdit* LANDelayE = nullptr;
    UpDown* LANDelayUD = nullptr;
    QCheckBox* LANWarningsCB = nullptr;
    QToolButton* LANRepSB = nullptr;
    QWidget* PushTab = nullptr; // notices to a push service (ntfy, Gotify, a webhook)
    QCheckBox* PushCB = nullptr;
    QComboBox* PushKindLB = nullptr; // its index + 1 is the stored "Push Kind"
    QLineEdit* PushURLE = nullptr;
    QLineEdit* PushTokenE = nullptr;
    QCheckBox* PushReportsCB = nullptr;
    QLineEdit* PushDelayE = nullptr;
    UpDown* PushDelayUD = nullptr;
    QCheckBox* PushWarningsCB = nullptr;
    QLineEdit* PushMinOutageE = nullptr;
    UpDown* PushMinOutageUD = nullptr;
    QPushButton* PushTestB = nullptr;
    QLabel* PushAnswerL = nullptr; // the server's answer to the last test
    QWidget* NUTTab = nullptr;     // the NUT network server for other machines on the UPS
    QCheckBox* NUTServerCB = nullptr;
    QLineEdit* NUTListenE = nullptr;
    QLineEdit* NUTPortE = nullptr;
    QLineEdit* NUTUpsNameE = nullptr;
    QLineEdit* NUTUserE = nullptr;
    QLineEdit* NUTPasswordE = nullptr;
    QLabel* NUTLoginWarningL = nullptr; // shown when upsmon cannot send the user or password
    QLineEdit* NUTFSDWaitE = nullptr;
    UpDown* NUTFSDWaitUD = nullptr;
    QWidget* RemoteUPSTab = nullptr; // a UPS that another machine's NUT server shares
    QCheckBox* RemoteUPSCB = nullptr;
    QLineEdit* RemoteUPSHostE = nullptr;
    QLineEdit* RemoteUPSPortE = nullptr;
    QLineEdit* RemoteUPSNameE = nullptr;
    QLineEdit* RemoteUPSUserE = nullptr;
    QLineEdit* RemoteUPSPasswordE = nullptr;
    // The certificates trusted for the server's TLS (empty: the system's), and whether a server
    // without TLS is refused.
    QLineEdit* RemoteUPSCertificateE = nullptr;
    QCheckBox* RemoteUPSTLSCB = nullptr;
    QPushButton* RemoteUPSTestB = nullptr;
    QLabel* RemoteUPSAnswerL = nullptr; // what the server answered to "Test"

    // "Settings" page: power fail, general settings, about.
    QGroupBox* PowerFailGB = nullptr;
    QCheckBox* DelayCB = nullptr;
    QLineEdit* DelayE = nullptr;
    UpDown* DelayUD = nullptr;
    QCheckBox* MinVoltageCB = nullptr;
    QLineEdit* MinVoltageE = nullptr;
    UpDown* MinVoltageUD = nullptr;
    QGroupBox* ActionGB = nullptr;
    QRadioButton* ShutdownRB = nullptr;
    QRadioButton* SleepRB = nullptr;
    QRadioButton* HibernateRB = nullptr;
    QRadioButton* NothingRB = nullptr;
    QCheckBox* ExCB = nullptr;
    // The external program's time limit, seconds: at it the sequence goes on without it.
    QLineEdit* ExTimeLimitE = nullptr;
    UpDown* ExTimeLimitUD = nullptr;
    // The estimated runtime left below which the action runs, minutes.
    QCheckBox* MinRuntimeCB = nullptr;
    QLineEdit* MinRuntimeE = nullptr;
    UpDown* MinRuntimeUD = nullptr;
    // A UPS on battery silent for longer than this counts as battery low, seconds.
    QLineEdit* DeadTimeE = nullptr;
    UpDown* DeadTimeUD = nullptr;
    QToolButton* ExSB = nullptr;
    QLabel* ExL = nullptr;
    QCheckBox* UPSShutdownCB = nullptr;
    QLineEdit* UPSShutdownE = nullptr;
    UpDown* UPSShutdownUD = nullptr;
    QGroupBox* SettingsGB = nullptr;
    QCheckBox* AutoRunCB = nullptr;
    QLineEdit* RefreshE = nullptr;
    UpDown* RefreshUD = nullptr;
    QCheckBox* ForceShutdownCB = nullptr;
    QCheckBox* ForceSuspendCB = nullptr;
    QCheckBox* BalloonCB = nullptr;
    QGroupBox* AboutGB = nullptr;
    QLabel* LogoI = nullptr;
    QLabel* ProgNameL = nullptr;
    QLabel* VersionL = nullptr;
    QLabel* AuthorL = nullptr;
    QLabel* HomeL = nullptr;
    QLabel* MailL = nullptr;
    QLabel* NoticeL = nullptr;
    QLabel* FlagI = nullptr;
    QLabel* OSL = nullptr;
    QLabel* PayPalJvI = nullptr;

    // Tray icon and its menu.
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* PM = nullptr;
    QAction* RestorePM = nullptr;
    QAction* MinimizePM = nullptr;
    QAction* ExitPM = nullptr;

signals:
    // The window really closes (CloseAllowed was set): the program shuts down now.
    void FormClose();
    // A balloon was handed to the tray icon, after cutting.
    void balloonShown(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon);
    // A line went to the log (its message, without the time), or a text to the status bar:
    // where no window is shown, they are written elsewhere.
    void logLineAppended(const QString& message);
    void warningLineAppended(const QString& message);
    void statusTextSet(const QString& text);

protected:
    // Whether a notification area exists to minimize into; a test may pretend either way.
    virtual bool SystemTrayAvailable() const;

    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActionsAndToolBar();
    QWidget* createInfoPage();
    QWidget* createStatusPage();
    QWidget* createSettingsPage();
    QWidget* createSmtpPage();
    QWidget* createHttpPage();
    QWidget* createLanPage();
    QWidget* createPushPage();
    QWidget* createNutPage();
    QWidget* createRemoteUpsPage();
    QGroupBox* createPowerFailGroup();
    QGroupBox* createSettingsGroup();
    QGroupBox* createAboutGroup();
    void createTrayIcon();
    QStringList LogLines() const;

    const platform::Clock& clock_;
    QLabel* statusText_ = nullptr;
    std::array<QIcon, kTrayPictureCount> IconList;
    std::array<QPixmap, 2> ConnIL;
    QString externalProgramName_;
    int trayIconIndex_ = 0;
    int connIIndex_ = 0;
};

} // namespace zorvanta::app
