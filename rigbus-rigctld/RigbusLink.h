// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RecordMirror.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

class RbConnector;
class RbMan;

// The server's hold on the shared record: one connector and RbMan, taken again when Rigbus goes
// away and comes back. The fields the server serves are mirrored (RecordMirror), so reads need no
// call to Rigbus, only a short one to the bus daemon that keeps them in order with the changes.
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
    bool isAttached() const { return m_man != nullptr; }
    // Per call; a Rigbus slower than this counts as gone for that request.
    void setCallTimeout(int ms) { m_callTimeoutMs = ms; }

    // Reads mirrored properties, all from one view of the record, answered at once from the mirror
    // once every change made before the read has reached it.
    void read(const QStringList &names, Callback callback);
    // Calls a command (SetFreq ...). It answers once Rigbus has told every listener.
    void command(const QString &name, const QVariantList &args, QObject *context, Callback callback);
    // Writes several fields in one call (Rigbus's whole write); answered like a command.
    void writeFields(const QVariantMap &values, QObject *context, Callback callback);

signals:
    void attached();
    // The mirror took new values (from Rigbus's signal or from a read of the whole record).
    void mirrorChanged();

private:
    void attach();
    void detach(const QString &why);
    Reply fromMirror(const QStringList &names) const;
    void call(const QString &interface, const QString &name, const QVariantList &args, QObject *context,
              Callback callback);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    QTimer m_retry;
    std::unique_ptr<RbConnector> m_connector;
    std::unique_ptr<RbMan> m_man;
    // Whose signals count: the unique name of the Rigbus that gave us m_man, and its path.
    QString m_owner;
    QString m_manPath;
    int m_callTimeoutMs = 1000;
    bool m_failureLogged = false;
    bool m_everAttached = false;
    RecordMirror m_mirror;
};
