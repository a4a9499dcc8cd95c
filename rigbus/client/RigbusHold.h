// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Rigbus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QString>
#include <memory>

class RbConnector;
class RbMan;

// A connector of Rigbus and the shared RbMan it handed out, taken and held together: the record
// lives only as long as some connector does. The RbMan goes first, whether the hold is destroyed
// or given another pair.
//
// For the CLI, the benchmarks and the tests, which hold Rigbus for as long as they run; a program
// that must follow Rigbus away and back holds it through RigbusSession, which is built on this.
struct RigbusHold
{
    // The step that failed: no connector means no Rigbus answered; no RbMan means the one that
    // answered went away in between.
    enum class Failed { Nothing, Connector, RbMan };

    std::unique_ptr<RbConnector> connector;
    std::unique_ptr<RbMan> man;
    Failed failed = Failed::Nothing;
    QDBusError error; // why, when something failed

    RigbusHold();
    RigbusHold(RigbusHold &&other) noexcept;
    RigbusHold &operator=(RigbusHold &&other) noexcept;
    ~RigbusHold();

    explicit operator bool() const { return man != nullptr; }
    // One line for a log: the step that failed, and the bus's or the server's words.
    QString errorText() const;
};

// Creates a connector and takes the shared RbMan from it, both with `timeoutMs` for their calls
// (-1: the bus default). The first on a bus starts Rigbus through D-Bus activation, unless `owner`
// names the Rigbus to ask (its unique bus name): that never starts another one.
RigbusHold holdRigbus(const QDBusConnection &bus = Rigbus::bus(), int timeoutMs = -1,
                      const QString &owner = QString());
