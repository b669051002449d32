#pragma once

#include "ReadingsSnapshot.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zorvanta::notify {

// What a sender carries: the mail's subject and the text of the message. Each sender gets its
// own copy.
struct ReportText {
    QString Subject;
    QString Body;

    bool operator==(const ReportText&) const = default;
};

// The two kinds of an event notice.
inline const QString kWarningKind = QStringLiteral("Warning");
inline const QString kInformationKind = QStringLiteral("Information");

// Every reading of the UPS, one per line, each line ended by CR LF. The one moment stamps both
// the subject and the first line.
ReportText BuildStatusReport(const monitoring::UpsReadings& readings, const QDateTime& moment,
                             const QLocale& locale);

// A short notice of one event: kind "Warning" or "Information", the event's text as logged, and
// the moment it was logged.
ReportText BuildEventNotice(const QString& kind, const QString& eventText,
                            const QDateTime& eventTime, const monitoring::UpsReadings& readings,
                            const QLocale& locale);

} // namespace zorvanta::notify
