// SPDX-License-Identifier: GPL-3.0-or-later
#include "GetPreferences.h"

#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"
#include "dialogs/frmSetup.h"
#include "frmMonitor.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("GetPreferences", text);
}
} // namespace

QString PreferencesReport::message() const
{
    QStringList lines;
    lines << tr("Some settings in %1 cannot be used:").arg(fileName) << QString();
    for (const Problem &p : problems)
        lines << tr("%1 in [%2] holds \"%3\", which is not %4.")
                     .arg(p.key, SettingsStore::section(), p.value, p.expected);
    lines << QString() << tr("The panel keeps what it showed for these and stores that at the next save.");
    if (!portUsable)
        lines << tr("The serial port stays closed: choose the port and baud rate in Setup and press Apply.");
    return lines.join(QLatin1Char('\n'));
}

PreferencesReport GetPreferences(frmMonitor &monitor)
{
    using namespace SettingsKeys;
    SettingsStore store;
    PreferencesReport report;
    report.fileName = store.fileName();
    store.readable(&report.readError);

    const auto coordinate = [&](const QString &key) {
        const QString text = store.read(key);
        const auto value = SettingsValues::toCoordinate(text);
        if (!value)
            report.problems.append({key, text, tr("a number of twips")});
        return value;
    };
    const auto flag = [&](const QString &key) {
        const QString text = store.read(key);
        const auto value = SettingsValues::toFlag(text);
        if (!value)
            report.problems.append({key, text, tr("True or False")});
        return value;
    };

    if (const auto left = coordinate(positionLeft()))
        monitor.setLeftTwips(*left);
    if (const auto top = coordinate(positionTop()))
        monitor.setTopTwips(*top);

    // The boxes pass their text on to the relay buttons.
    frmSetup *setup = monitor.setupDialog();
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        setup->labelBox(k)->setText(store.read(relayLabel(k)));

    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k) {
        if (const auto on = flag(relayStatus(k)))
            monitor.onLamp(k)->setVisible(*on);
    }
    // Bands 9 and 10 share the 10 m indicator; band 10's flag comes last and wins.
    for (int b = 1; b <= RelayProtocol::BandCount; ++b) {
        if (const auto lit = flag(bandStatus(b)))
            monitor.bandIndicator(RelayProtocol::indicatorForBand(b))->setVisible(*lit);
    }

    SerialPort &port = monitor.port();
    if (port.isOpen())
        port.close();

    const QString numberText = store.read(comPort());
    if (const auto number = SettingsValues::toWholeNumber(numberText)) {
        port.setPortNumber(*number);
    } else {
        report.problems.append({comPort(), numberText, tr("a whole number from -32768 to 32767")});
        report.portUsable = false;
    }
    for (int n = 1; n <= frmSetup::ComOptions; ++n) {
        if (port.portNumber() == n)
            setup->option(n - 1)->setChecked(true);
    }

    const QString settingsText = store.read(comSettings());
    if (SerialPort::parseSettings(settingsText)) {
        port.setSettings(settingsText);
    } else {
        report.problems.append({comSettings(), settingsText, tr("a line setting such as 19200,n,8,1")});
        report.portUsable = false;
    }
    for (int i = 0; i < frmSetup::BaudOptions; ++i) {
        if (port.settings() == frmSetup::baudSettings(i))
            setup->option(frmSetup::ComOptions + i)->setChecked(true);
    }

    if (port.isOpen())
        port.close();
    return report;
}
