// Writes the manual page zorvanta.conf(5) from the settings table, at build time:
//   zorvanta-settings-manual OUTPUT VERSION DATE
#include "SettingsManual.h"

#include <QFile>
#include <QString>
#include <cstdio>

// Builds the page as UTF-8 text from VERSION and DATE and writes it over OUTPUT. Exit code 2 means
// a wrong argument count, 1 a failed write.
int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: zorvanta-settings-manual OUTPUT VERSION DATE\n", stderr);
        return 2;
    }
    QFile output(QString::fromLocal8Bit(argv[1]));
    const QByteArray page = zorvanta::settings::SettingsManualPage(QString::fromLocal8Bit(argv[2]),
                                                                   QString::fromLocal8Bit(argv[3]))
                                .toUtf8();
    // A write may only reach Qt's buffer, so a full disk can first show at flush.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(page) != page.size() || !output.flush()) {
        std::fprintf(stderr, "zorvanta-settings-manual: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
