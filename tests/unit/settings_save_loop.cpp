// Saves the settings over and over, switching between two full sets of values, until it is
// killed. The crash test kills it at random moments and reads what it left.
#include "SettingsSamples.h"
#include "sim/SimDataProtection.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_save_loop SETTINGS-FILE\n");
        return 2;
    }
    zorvanta::platform::SimDataProtection protection;
    zorvanta::settings::SettingsStore store(QString::fromLocal8Bit(argv[1]), protection);
    const zorvanta::settings::StoreConditions everything{true, true, true};
    for (int round = 0;; ++round) {
        if (!store.Write(zorvanta::testing::SampleSettingValues(round % 2), everything).written) {
            return 1;
        }
    }
}
