// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusHold.h"

#include "ClientCall.h"
#include "RbConnector.h"
#include "RbMan.h"

RigbusHold::RigbusHold() = default;

RigbusHold::RigbusHold(RigbusHold &&other) noexcept = default;

// The RbMan held so far is let go before its connector, as in the destructor: the server then
// never sees a reference to a record that is already gone.
RigbusHold &RigbusHold::operator=(RigbusHold &&other) noexcept
{
    man = std::move(other.man);
    connector = std::move(other.connector);
    failed = other.failed;
    error = other.error;
    return *this;
}

RigbusHold::~RigbusHold() = default;

QString RigbusHold::errorText() const
{
    switch (failed) {
    case Failed::Nothing:
        break;
    case Failed::Connector:
        return QStringLiteral("cannot create a connector: %1").arg(RigbusClient::errorText(error));
    case Failed::RbMan:
        return QStringLiteral("cannot take RbMan: %1").arg(RigbusClient::errorText(error));
    }
    return {};
}

RigbusHold holdRigbus(const QDBusConnection &bus, int timeoutMs, const QString &owner)
{
    RigbusHold hold;
    auto connector =
        owner.isEmpty() ? RbConnector::create(bus, timeoutMs) : RbConnector::createAt(bus, owner, timeoutMs);
    if (!connector) {
        hold.failed = RigbusHold::Failed::Connector;
        hold.error = connector.error();
        return hold;
    }
    auto man = (*connector)->rbMan();
    if (!man) {
        hold.failed = RigbusHold::Failed::RbMan;
        hold.error = man.error();
        return hold; // the connector goes again: nothing is held
    }
    (*man)->setTimeout(timeoutMs);
    hold.connector = std::move(*connector);
    hold.man = std::move(*man);
    return hold;
}
