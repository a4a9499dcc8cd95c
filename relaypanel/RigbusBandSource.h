// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandSource.h"
#include "Rigbus.h"
#include "RigbusSession.h"

#include <QDBusConnection>
#include <QObject>

// The panel's link to Rigbus, through a Rigbus session that follows the
// record's Band, PTT, CAT and Freq: announced changes are handed on at once,
// and the whole record is polled as a fallback. When Rigbus leaves the bus it
// says so; when another Rigbus takes the name the session binds to that one by
// itself, but never starts one: that is for start-up.
class RigbusBandSource : public QObject, public BandSource
{
    Q_OBJECT

public:
    // A read that has not come back by then counts as failed, well before
    // the next Timer1 tick, 100 ms on, would want to ask again.
    static constexpr int ReadTimeoutMs = 50;
    // Binding may have to start Rigbus first.
    static constexpr int BindTimeoutMs = 10000;
    // Binding again to a Rigbus that is already running holds the window up
    // for no longer than this.
    static constexpr int RebindTimeoutMs = 500;
    // While changes are announced, one requestReading() in this many reads.
    static constexpr int SubscribedReadEvery = 5;

    explicit RigbusBandSource(const QDBusConnection &bus = Rigbus::bus());
    ~RigbusBandSource() override;

    void setHandlers(ReadingHandler onReading, LinkHandler onLink) override;
    bool bind(QString *error) override;
    RigReading readNow() override;
    bool requestReading() override;

    // Whether announced changes are listened to (the default). Tests turn
    // it off to see the poll follow alone.
    void setWatchChanges(bool on) { m_session.setListening(on); }

private:
    RigReading fromRecord(const QStringList &names) const;

    RigbusSession m_session;
    ReadingHandler m_onReading;
    LinkHandler m_onLink;
    bool m_binding = false;
    int m_skippedReads = 0;
};
