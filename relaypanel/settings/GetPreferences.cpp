// SPDX-License-Identifier: GPL-3.0-or-later
#include "GetPreferences.h"

#include "PanelState.h"
#include "SerialPort.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// Converts the stored text into the panel's state, one setting at a time. A value that fails to
// convert is recorded with its key, its text and the form expected, and loading goes on with the
// next. A bad port number or line setting also marks the port unusable. The report can then be
// turned into a text for the operator, which says what the next save will do with the faulty
// values.
QString tr(const char *text)
{
    return QCoreApplication::translate("GetPreferences", text);
}
} // namespace

QString PreferencesReport::message() const
{
    // The heading is written even for an empty problem list, so the text makes sense only when
    // there are problems. A read error is not part of it.
    QStringList lines;
    lines << tr("Some settings in %1 cannot be used:").arg(fileName) << QString();
    bool lineSettings = false, others = false;
    for (const Problem &p : problems) {
        // The four texts go into one arg call, which fills all places in a single pass: a stored
        // value that itself contains "%1" is shown as it is. Only the interlock flag lives outside
        // [StartUp], hence the choice of section.
        lines << tr("%1 in [%2] holds \"%3\", which is not %4.")
                     .arg(p.key,
                          p.key == SettingsKeys::holdBandWhileTransmitting() ? SettingsKeys::safetySection()
                                                                             : SettingsStore::section(),
                          p.value, p.expected);
        (p.key == SettingsKeys::comSettings() ? lineSettings : others) = true;
    }
    lines << QString();
    if (others)
        lines << tr("The panel keeps what it showed for these and stores that at the next save.");
    if (lineSettings)
        lines << tr("%1 stays as it is in the file until a baud rate is applied in Setup.")
                     .arg(SettingsKeys::comSettings());
    if (!portUsable)
        lines << tr("The serial port stays closed: choose the port and baud rate in Setup and press Apply.");
    return lines.join(QLatin1Char('\n'));
}

PreferencesReport GetPreferences(PanelState &state, SettingsStore &store)
{
    using namespace SettingsKeys;
    PreferencesReport report;
    report.fileName = store.fileName();
    // Called for the reason it leaves in readError; the result is not used, and loading continues
    // even if the file could not be read.
    store.readable(&report.readError);

    // Hands back the optional, so callers assign only on success and a bad value leaves the
    // state's present one in place.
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
        state.leftTwips = *left;
    if (const auto top = coordinate(positionTop()))
        state.topTwips = *top;

    // Labels are free text: there is nothing to convert, and an empty one is taken over too.
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        state.labels[size_t(k - 1)] = store.read(relayLabel(k));

    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k) {
        if (const auto on = flag(relayStatus(k)))
            state.relayOn[size_t(k - 1)] = *on;
    }
    // Bands 9 and 10 share the 10 m indicator; band 10's flag comes last and wins.
    for (int b = 1; b <= RelayProtocol::BandCount; ++b) {
        if (const auto lit = flag(bandStatus(b)))
            state.setBandLit(b, *lit);
    }

    const QString holdText = store.read(safetySection(), holdBandWhileTransmitting());
    if (const auto hold = SettingsValues::toFlag(holdText))
        state.holdBandWhileTransmitting = *hold;
    else
        report.problems.append({holdBandWhileTransmitting(), holdText, tr("True or False")});

    // On failure the state keeps its former port number, which may belong to another device;
    // clearing portUsable is what tells the caller not to open it.
    const QString numberText = store.read(comPort());
    if (const auto number = SettingsValues::toWholeNumber(numberText)) {
        state.portNumber = *number;
    } else {
        report.problems.append({comPort(), numberText, tr("a whole number from -32768 to 32767")});
        report.portUsable = false;
    }

    // Kept as stored even when it is no use: a save must not put a line
    // setting in its place that nobody chose.
    state.lineSettings = store.read(comSettings());
    if (!SerialPort::parseSettings(state.lineSettings)) {
        report.problems.append({comSettings(), state.lineSettings, tr("a line setting such as 19200,n,8,1")});
        report.portUsable = false;
    }
    return report;
}
