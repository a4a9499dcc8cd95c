// SPDX-License-Identifier: GPL-3.0-or-later
// panel-port-device: prints the device the relay panel would open at its next start, read from the
// same settings file by the same rules, so that ./run-panel can tell whether the relay module is
// there before it starts the panel. Reads the settings and never writes them. Exits 1, printing
// nothing, when the settings name no port at all.
#include "SettingsStore.h"
#include "StartUpPort.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const SettingsStore store;
    const QString device = StartUpPort::device(store);
    if (device.isEmpty())
        return 1;
    std::printf("%s\n", qPrintable(device));
    return 0;
}
