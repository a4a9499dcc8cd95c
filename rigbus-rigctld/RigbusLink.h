// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <RigbusSession.h>
#include <functional>

// The server's hold on the shared record, taken again when Rigbus goes away and comes back. The
// session follows the record, so reads need no call to Rigbus, at most a short one to the bus
// daemon that keeps them in order with the changes, and that one waits for nobody.
// Commands go out without waiting, and their answers come back through callbacks bound to a
// context object, so that one client's slow request never holds up another's and a client that
// has gone is never called back.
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

    // The properties the mirror keeps; read() serves these only.
    static const QStringList &mirrored();

    // Takes the record now; on failure, again every few seconds.
    void start();
    bool isAttached() const { return m_session.isAttached(); }

    // Reads mirrored properties, all from one view of the record, answered from the mirror once
    // every change made before the read has reached it: at once (from inside this call) when
    // Rigbus's shared count says so, otherwise after one round trip to the bus daemon, which goes
    // out without waiting, so that other clients are served meanwhile. `ask` Always: the bus is
    // asked even when the mirror is known to be current, so that a request about to go out fails
    // soon (as an I/O error, not a time-out) when there is no way to Rigbus. The callback is never
    // called once `context` is gone.
    void read(const QStringList &names, QObject *context, Callback callback,
              RigbusSession::Ask ask = RigbusSession::Ask::WhenBehind);
    // Calls a command (SetFreq ...). It answers once Rigbus has told every listener.
    void command(const QString &name, const QVariantList &args, QObject *context, Callback callback);
    // Writes several fields in one call (Rigbus's whole write); answered like a command.
    void writeFields(const QVariantMap &values, QObject *context, Callback callback);

signals:
    void attached();
    // The mirror took new values (from Rigbus's signal or from a read of the whole record).
    void mirrorChanged();

private:
    Reply fromMirror(const QStringList &names) const;
    void call(const QString &interface, const QString &name, const QVariantList &args, QObject *context,
              Callback callback);

    QDBusConnection m_bus;
    RigbusSession m_session;
};
