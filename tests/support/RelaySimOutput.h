// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// Reading relay-module-sim's `--json` output, one object per line.
namespace RelaySimOutput {

// The next line as an object; empty when none came within timeoutMs.
inline QJsonObject nextJson(QProcess &sim, int timeoutMs = 10000)
{
    if (!sim.canReadLine() && !sim.waitForReadyRead(timeoutMs))
        return {};
    return QJsonDocument::fromJson(sim.readLine()).object();
}

// The 16 relay states of a line as "0"/"1" text, relay 1 first.
inline QString relaysOf(const QJsonObject &line)
{
    QString text;
    for (const QJsonValue v : line.value(QStringLiteral("relays")).toArray())
        text += QString::number(v.toInt());
    return text;
}

} // namespace RelaySimOutput
