// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandSource.h"
#include "Rigbus.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <memory>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class RbConnector;
class RbMan;

// The panel's link to Rigbus: one connector and the shared record it hands
// out, both replaced on every start-up. It listens to the record's
// PropertiesChanged, from the Rigbus it is bound to and no one else, and
// polls the record as a fallback. When Rigbus leaves the bus it says so;
// when another Rigbus takes the name it binds to that one by itself, but it
// never starts one: that is for start-up.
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
    // for no longer than this; a later tick tries again.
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
    void setWatchChanges(bool on);

private slots:
    void onPropertiesChanged(const QDBusMessage &message);

private:
    void ownerChanged(const QString &oldOwner, const QString &newOwner);
    bool adopt(std::unique_ptr<RbConnector> connector, QString *error);
    void subscribe(bool on);
    // now: not one of the polls that may be skipped while announcements come.
    bool requestReading(bool now);
    void deliver(const RigReading &reading);
    void flush();
    void rebind();

    QDBusConnection m_bus;
    ReadingHandler m_onReading;
    LinkHandler m_onLink;
    std::unique_ptr<RbConnector> m_connector;
    std::unique_ptr<RbMan> m_man;
    // The Rigbus and record the subscription is for.
    QString m_service;
    QString m_path;
    bool m_subscribed = false;
    bool m_watchChanges = true;
    // The last poll; it goes when the next one starts, never inside its own
    // finished signal.
    std::unique_ptr<QDBusPendingCallWatcher> m_read;
    bool m_reading = false;
    bool m_readAgain = false;
    int m_skippedReads = 0;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    // A new Rigbus to bind to once the window's thread is free.
    QString m_rebindTo;
    // News gathered since the last delivery; delivered once per turn of
    // the event loop, however many announcements came.
    RigReading m_news;
    QTimer m_flush;
    QTimer m_rebind;
    // Counts readNow() calls: a poll sent before the last of them is older
    // than what it read, and its answer is no news.
    quint64 m_generation = 0;
    // Counts announcements taken in, for the same reason.
    quint64 m_announcements = 0;
};
