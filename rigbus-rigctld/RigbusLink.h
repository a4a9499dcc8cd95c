// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class RbConnector;
class RbMan;

// The server's hold on the shared record: one connector and RbMan, taken again when Rigbus goes
// away and comes back. Reads and commands go out without waiting, and their answers come back
// through callbacks bound to a context object, so that one client's slow request never holds up
// another's and a client that has gone is never called back.
class RigbusLink : public QObject
{
    Q_OBJECT
public:
    struct Reply
    {
        bool ok = false;
        QVariantMap values; // the properties asked for, by name
        QString error;
        bool timedOut = false; // Rigbus did not answer in time (it may still act on a command)
    };
    using Callback = std::function<void(const Reply &)>;

    explicit RigbusLink(const QDBusConnection &bus, QObject *parent = nullptr);
    ~RigbusLink() override;

    // Takes the record now; on failure, again every few seconds.
    void start();
    bool isAttached() const { return m_man != nullptr; }
    // Per call; a Rigbus slower than this counts as gone for that request.
    void setCallTimeout(int ms) { m_callTimeoutMs = ms; }

    // Reads properties of the record as it is after this call, all from one view of it.
    void read(const QStringList &names, QObject *context, Callback callback);
    // Calls a command (SetFreq ...). It answers once Rigbus has told every listener.
    void command(const QString &name, const QVariantList &args, QObject *context, Callback callback);

signals:
    void attached();

private:
    struct Waiter
    {
        QPointer<QObject> context;
        QStringList names;
        Callback callback;
    };

    void sendRead();
    void attach();
    void detach(const QString &why);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    QTimer m_retry;
    std::unique_ptr<RbConnector> m_connector;
    std::unique_ptr<RbMan> m_man;
    int m_callTimeoutMs = 1000;
    bool m_failureLogged = false;
    bool m_everAttached = false;
    std::vector<Waiter> m_waiting;
    bool m_readInFlight = false;
};
