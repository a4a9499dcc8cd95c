// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayModule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Applies one byte to the relay states and describes the outcome as text or JSON. The low bit is
// the state and the rest the zero-based relay: 5 gives index 2 and on, so relay 3 is switched on,
// and 32 or more is only counted. The describing methods decode the byte again but read the
// current states, so call them right after apply.
RelayModule::Result RelayModule::apply(quint8 byte)
{
    if (byte >= 2 * Relays) {
        ++m_ignored;
        return Result::Ignored;
    }
    const size_t index = byte / 2;
    const bool on = byte & 1;
    if (m_relays.test(index) == on)
        return Result::Unchanged;
    m_relays.set(index, on);
    return Result::Switched;
}

QString RelayModule::statesText() const
{
    QString text;
    for (int k = 1; k <= Relays; ++k) {
        text.append(relay(k) ? QLatin1Char('1') : QLatin1Char('0'));
        if (k % 4 == 0 && k < Relays)
            text.append(QLatin1Char(' '));
    }
    return text;
}

QString RelayModule::textLine(quint8 byte) const
{
    // Both forms are 12 characters wide, so the columns line up.
    const QString what = byte < 2 * Relays
                             ? QStringLiteral("relay %1 %2")
                                   .arg(byte / 2 + 1, 2)
                                   .arg(byte & 1 ? QStringLiteral("on ") : QStringLiteral("off"))
                             : QStringLiteral("ignored     ");
    return QStringLiteral("0x%1  %2  relays 1-16: %3  ignored: %4")
        .arg(byte, 2, 16, QLatin1Char('0'))
        .arg(what, statesText())
        .arg(m_ignored);
}

QByteArray RelayModule::jsonLine(quint8 byte) const
{
    QJsonArray relays;
    for (int k = 1; k <= Relays; ++k)
        relays.append(relay(k) ? 1 : 0);
    QJsonObject o{{QStringLiteral("byte"), int(byte)},
                  {QStringLiteral("relays"), relays},
                  {QStringLiteral("ignored"), m_ignored}};
    // An ignored byte names no relay, so these keys are left out.
    if (byte < 2 * Relays) {
        o.insert(QStringLiteral("relay"), byte / 2 + 1);
        o.insert(QStringLiteral("on"), bool(byte & 1));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
