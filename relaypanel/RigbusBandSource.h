// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandSource.h"
#include "Rigbus.h"

#include <QDBusConnection>
#include <memory>

class QDBusPendingCallWatcher;
class RbConnector;
class RbMan;

// The band follower's link to Rigbus: one connector and the shared record it
// hands out, both replaced on every start-up.
class RigbusBandSource : public BandSource
{
public:
    // A Band read that has not come back by then counts as failed, well
    // before the next Timer1 tick, 100 ms on, would want to ask again.
    static constexpr int ReadTimeoutMs = 50;
    // Binding may have to start Rigbus first.
    static constexpr int BindTimeoutMs = 10000;

    explicit RigbusBandSource(const QDBusConnection &bus = Rigbus::bus());
    ~RigbusBandSource() override;

    bool bind(QString *error) override;
    bool requestBand(BandHandler onBand) override;

private:
    QDBusConnection m_bus;
    std::unique_ptr<RbConnector> m_connector;
    std::unique_ptr<RbMan> m_man;
    // The last read; it goes when the next one starts, never inside its own
    // finished signal.
    std::unique_ptr<QDBusPendingCallWatcher> m_read;
    bool m_reading = false;
};
