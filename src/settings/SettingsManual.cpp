/*
 * Produces the roff source of the section 5 manual page for the settings file. A fixed
 * introduction comes first, then one entry for each row of the settings table: the row supplies
 * type, default, range and save rule, and the description table here supplies the sentence,
 * matched by name. Texts from the tables pass through an escaping step, while the introduction is
 * written directly as roff and must carry its own escapes. The page is collected as a list with
 * one element per output line, because roff recognises a request only at the start of a line.
 */
#include "SettingsManual.h"

#include <QStringList>
#include <array>
#include <utility>

namespace zorvanta::settings {

namespace {

// clang-format off
constexpr auto kDescriptions = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"Refresh Interval", "Seconds between two polls of the UPS."},
    {"Force Shutdown", "Old Windows versions only: force programs to close at a shutdown. Neither read nor written on Linux."},
    {"Force Suspend", "Old Windows versions only: force a suspend. Neither read nor written on Linux."},
    {"Delay Action", "Start the power-fail action when Delay has run out after a power failure."},
    {"Voltage Action", "Start the power-fail action when the battery falls below Min Voltage during a power failure (for a remote UPS also at battery low)."},
    {"Delay", "Seconds from a power failure to the power-fail action."},
    {"Action", "The power-fail action: 1 shut down, 2 suspend, 3 hibernate, 4 nothing."},
    {"Balloon Hints", "Show notifications of the events from the tray icon."},
    {"UPS Shutdown", "Tell the UPS to switch its output off before a shutdown or hibernation."},
    {"UPS Shutdown Delay", "Minutes after which the UPS switches its output off."},
    {"UPS Restart", "With UPS Shutdown: the UPS switches its output on again UPS Restart Delay minutes after it went off, whether or not the mains came back."},
    {"UPS Restart Delay", "Minutes from the UPS switching its output off to switching it on again."},
    {"Battery Installed", "The day the battery was put in (yyyy-mm-dd); its health is counted from the outages after it."},
    {"External Program Run", "Run External Program Name first in the power-fail sequence."},
    {"External Program Name", "The full path of the program run first; not stored when none is chosen."},
    {"Program Time Limit", "Seconds the sequence waits for the external program; at the limit the program is left running and the sequence goes on."},
    {"Runtime Action", "Start the power-fail action when the estimated runtime left during an outage falls below Min Runtime (only while an estimate exists)."},
    {"Min Runtime", "Minutes of estimated runtime below which Runtime Action starts the power-fail action."},
    {"Dead Time", "Seconds a UPS on battery may stay silent before it counts as battery low."},
    {"IP Voltage", "Show the input voltage on the status page."},
    {"IP Fault Voltage", "Show the input fault voltage on the status page."},
    {"OP Voltage", "Show the output voltage on the status page."},
    {"OP Current", "Show the output load on the status page."},
    {"IP Frequency", "Show the input frequency on the status page."},
    {"Battery Voltage", "Show the battery voltage on the status page."},
    {"Temperature", "Show the temperature on the status page."},
    {"UPS Status", "Show the UPS's status bits on the status page."},
    {"Power Fail", "Send notices of a power failure and show its line on the status page."},
    {"Battery Low", "Send notices of a low battery and show its line on the status page."},
    {"AVR", "Send notices of the voltage regulation and show its line on the status page."},
    {"UPS Fail", "Show the line of a failed UPS on the status page."},
    {"SMTP Host", "The mail server, reached over TLS (smtps)."},
    {"SMTP Login", "The user name for the mail server."},
    {"SMTP From", "The sender address of the mails."},
    {"SMTP Mail", "The recipients, separated by commas."},
    {"SMTP Port", "The mail server's port."},
    {"SMTP Password", "The password for the mail server, stored protected."},
    {"SMTP Auth", "Log in to the mail server."},
    {"SMTP Reports", "Mail a status report every SMTP Delay minutes."},
    {"SMTP Warnings", "Mail a notice of each event."},
    {"SMTP Delay", "Minutes between two mailed reports."},
    {"LAN Server", "The computer the LAN messages go to."},
    {"LAN Reports", "Send a status report as a LAN message every LAN Delay minutes."},
    {"LAN Warnings", "Send a LAN message for each event."},
    {"LAN Delay", "Minutes between two LAN reports."},
    {"HTTP Port", "The port of the status page."},
    {"HTTP Server", "Serve the status page."},
    {"HTTP User", "The user name the status page asks for."},
    {"HTTP Password", "The password the status page asks for, stored protected."},
    {"HTTP Authentication", "Ask for HTTP User and HTTP Password (Basic authentication)."},
    {"HTTP AutoRefresh", "Let the status page refresh itself every 5 seconds."},
    {"Push Kind", "The push service: 1 ntfy, 2 Gotify, 3 a JSON webhook."},
    {"Push URL", "Where the push notices go."},
    {"Push Token", "The push service's token, stored protected."},
    {"Push Warnings", "Push a notice of each event."},
    {"Push Min Outage", "Seconds a power failure must last before its notice is pushed."},
    {"Push Reports", "Push a status report every Push Delay minutes."},
    {"Push Delay", "Minutes between two pushed reports."},
    {"Push", "Send push notices."},
    {"NUT Listen", "The address the NUT server listens on."},
    {"NUT Port", "The port of the NUT server."},
    {"NUT UPS Name", "The name under which the NUT server shares the UPS."},
    {"NUT User", "The user that may log in to the NUT server."},
    {"NUT Password", "That user's password, stored protected."},
    {"NUT FSD Wait", "Seconds the power-fail action waits for the logged-in systems to log out after a forced shutdown."},
    {"NUT Server", "Serve the UPS to other machines over the NUT protocol."},
    {"Remote UPS Host", "The machine whose NUT server shares the UPS to watch."},
    {"Remote UPS Port", "Its NUT server's port."},
    {"Remote UPS Name", "The UPS's name on that server."},
    {"Remote UPS User", "The user to log in with; empty: read without logging in."},
    {"Remote UPS Password", "That user's password, stored protected."},
    {"Remote UPS Certificate", "A file of certificates trusted for the server's TLS; empty: the system's."},
    {"Remote UPS TLS Required", "Refuse a server that offers no TLS."},
    {"Remote UPS", "Watch the remote UPS in place of a USB or serial one."},
    {"Q1", "Ask the UPS the status query Q1 at detection."},
    {"QS", "Ask the UPS the status query QS at detection."},
    {"F", "Ask the UPS for its rating (F) at detection."},
    {"I", "Ask the UPS for its maker and model (I) at detection."},
    {"Min Voltage", "The minimum battery voltage in tenths of a volt; read at each detection, taken only within the battery scale of the UPS."},
    {"Full Voltage", "The voltage of a full battery in tenths of a volt; read at each detection."},
    {"Empty Voltage", "The voltage of an empty battery in tenths of a volt; read at each detection."},
    {"COM Port", "The serial port, 1 for COM1 and so on, 0 for none chosen; kept as stored by a run without the serial link."},
    {"COM DTR", "Raise DTR on the serial port."},
    {"COM RTS", "Raise RTS on the serial port."},
    {"COM MaxAttempts", "Tries of a status query on the serial port after a failed first one."},
});
// clang-format on

// A text for roff: backslashes and hyphens as roff wants them, and no line that begins with a
// dot or an apostrophe.
QString roff(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    QString escaped = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Backslashes must be replaced before hyphens. The next step inserts backslashes of its own,
    // and in the other order those would be escaped too, so that "a-b" would print a visible
    // backslash.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // roff takes a line that begins with either character as a request and would swallow the text.
    // The zero-width \& in front makes it ordinary text. Only the first character is examined, so
    // a text passed in has to be a single line.
    if (escaped.startsWith(QLatin1Char('.')) || escaped.startsWith(QLatin1Char('\''))) {
        escaped.prepend(QStringLiteral("\\&"));
    }
    return escaped;
}

QString typeText(SettingType type) {
    switch (type) {
    case SettingType::Integer:
        return QStringLiteral("whole number");
    case SettingType::Boolean:
        return QStringLiteral("0 or 1");
    case SettingType::Text:
        return QStringLiteral("text");
    case SettingType::Password:
        return QStringLiteral("password (stored protected)");
    case SettingType::ActionCode:
        // The action code has its range in the type text, since the range added to an entry later
        // is for Integer rows only.
        return QStringLiteral("1 to 4");
    case SettingType::ProgramPath:
        // The file name is also the answer for a value outside the enumeration. Leaving out a
        // default label lets a compiler warn when a new type is not handled here.
        break;
    }
    return QStringLiteral("file name");
}

// Asks the variant for one alternative after the other; get_if gives null when the row holds a
// different one. Numbers and flags need no escaping, a text does.
QString defaultText(const SettingRow& row) {
    if (const auto* number = std::get_if<int>(&row.defaultValue)) {
        return QString::number(*number);
    }
    if (const auto* flag = std::get_if<bool>(&row.defaultValue)) {
        // Written as the digits that the type text "0 or 1" promises, not as true or false.
        return *flag ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (const auto* text = std::get_if<std::string_view>(&row.defaultValue)) {
        // An empty default is spelled out, as the entry would otherwise read "default ;".
        return text->empty() ? QStringLiteral("empty") : roff(*text);
    }
    // What remains must be a ComputedDefault, whose value is known only at run time, so a phrase
    // stands in for it. std::get throws if the variant holds something else, so a further
    // alternative needs its own branch above. Any computed default other than ComputerName gets
    // the battery phrase.
    return std::get<ComputedDefault>(row.defaultValue) == ComputedDefault::ComputerName
               ? QStringLiteral("this computer's name")
               : QStringLiteral("the battery scale's value for the UPS");
}

// Each phrase has to complete "written ..." in the entry, where the caller adds the full stop.
QString writtenText(SaveWhen when) {
    switch (when) {
    case SaveWhen::UpsLinkUp:
        return QStringLiteral("while a UPS is connected, or when changed in the window");
    case SaveWhen::ComLinkUp:
        return QStringLiteral(
            "while the UPS is connected over the serial port, or when changed in the window");
    case SaveWhen::Always:
        break;
    }
    return QStringLiteral("at every save");
}

} // namespace

// A linear search for the exact name, case included. The view returned points into string literals
// and stays valid for the whole run; an unknown name gives an empty view, not an error.
std::string_view SettingDescription(std::string_view name) {
    for (const auto& [settingName, description] : kDescriptions) {
        if (settingName == name) {
            return description;
        }
    }
    return {};
}

// Both arguments go into the title line as they are, inside double quotes and without escaping, so
// they should hold neither quotes nor roff markup.
QString SettingsManualPage(const QString& version, const QString& date) {
    // The two-argument form of arg() fills both places in one pass, so a percent sign in the date
    // cannot be taken for the place of the version. The other lines of the introduction do not go
    // through arg(), which is why "%20" can stand in them unchanged.
    QStringList page{
        QStringLiteral(".TH ZORVANTA.CONF 5 \"%1\" \"Zorvanta %2\" \"File Formats\"")
            .arg(date, version),
        QStringLiteral(".SH NAME"),
        QStringLiteral("zorvanta.conf \\- settings of the Zorvanta UPS monitor"),
        QStringLiteral(".SH SYNOPSIS"),
        QStringLiteral(".I $XDG_CONFIG_HOME/Tallorick/Zorvanta.conf"),
        QStringLiteral(".br"),
        QStringLiteral(".I /var/lib/zorvanta/zorvanta.conf"),
        QStringLiteral(".SH DESCRIPTION"),
        QStringLiteral("The desktop program keeps its settings in"),
        QStringLiteral(".I $XDG_CONFIG_HOME/Tallorick/Zorvanta.conf"),
        QStringLiteral("(usually"),
        QStringLiteral(".IR ~/.config/Tallorick/Zorvanta.conf ),"),
        QStringLiteral("the system service in"),
        QStringLiteral(".IR /var/lib/zorvanta/zorvanta.conf ."),
        QStringLiteral("The file is an INI file; the values below are in its"),
        QStringLiteral(".B [General]"),
        QStringLiteral("group, their names written with"),
        QStringLiteral(".B %20"),
        QStringLiteral("for each blank"),
        QStringLiteral(".RB ( Refresh%20Interval=3 )."),
        QStringLiteral("The window's controls are the working copy: the file is written by"),
        QStringLiteral(".B Save Settings"),
        QStringLiteral("and when the program ends. Edit it while Zorvanta is not running."),
        QStringLiteral("A value that is missing, cannot be read as its type or lies outside its "
                       "range is ignored and the default stays."),
        QStringLiteral("Passwords are stored protected with the key in"),
        QStringLiteral(".IR $XDG_DATA_HOME/Tallorick/Zorvanta/key ;"),
        QStringLiteral("a password written in clear is read and protected at the next save."),
        QStringLiteral("Values the program does not know are kept; among them"),
        QStringLiteral(".BI Ports/COM n"),
        QStringLiteral("gives the device path of a serial port, and"),
        QStringLiteral(".B Service/BatteryVoltage"),
        QStringLiteral("the nominal battery voltage the service takes for a UPS that does not tell "
                       "it."),
        QStringLiteral(".SH VALUES"),
    };
    // Entries appear in the order of the settings table; the order of the descriptions has no
    // effect on the page. A setting added to that table needs a description of the same name
    // above.
    for (const SettingRow& row : SettingsTable()) {
        // .TP makes the next line, the bold name, the tag of an indented paragraph, so nothing may
        // come between these two and the text that follows.
        page << QStringLiteral(".TP") << QStringLiteral(".B %1").arg(roff(row.name));
        // The facts are not escaped as a whole; the only free text in them, a text default, was
        // escaped when it was fetched. They begin with the type text, so the line cannot start
        // with a dot.
        QString facts = typeText(row.type) + QStringLiteral("; default ") + defaultText(row);
        // A range is printed only when both ends are set; a row with one open end shows none.
        // Bounds of 1 and 60 give "; 1 to 60".
        if (row.minimum != kNoMinimum && row.maximum != kNoMaximum &&
            row.type == SettingType::Integer) {
            facts += QStringLiteral("; %1 to %2").arg(row.minimum).arg(row.maximum);
        }
        // A Boolean row that is on by default and saved always ends up as "0 or 1; default 1;
        // written at every save."
        facts += QStringLiteral("; written ") + writtenText(row.saveWhen) + QLatin1Char('.');
        // The description and the facts share one paragraph, and .br puts the facts on a line of
        // their own. A name without a description leaves an empty line in place of the sentence.
        page << roff(SettingDescription(row.name)) << QStringLiteral(".br") << facts;
    }
    page << QStringLiteral(".SH SEE ALSO") << QStringLiteral(".BR zorvanta (1)");
    // join() puts line breaks only between the elements, so the last line gets its own here.
    return page.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace zorvanta::settings
