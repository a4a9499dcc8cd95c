// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class QSocketNotifier;
struct DBusConnection;
struct DBusMessage;

// A copy of some fields of Rigbus's record, kept up from the PropertiesChanged signal Rigbus sends
// for every change, on a session-bus connection of its own that lives on this thread.
//
// Its own connection because of order. A program that wrote to Rigbus and then asks us must read
// what it wrote. Rigbus sends its change signal before it answers the write, and the bus daemon
// passes both on in that order; the daemon's answer to a call we make once the question is here
// comes in behind the signal on the same connection. On QtDBus's connection the signal and that
// answer would each cross over from QtDBus's own thread; here sync() is one round trip to the
// daemon in this thread. (The daemon does not always write the signal to us before it passes the
// answer on to the writer, so taking in what is waiting on our socket is not enough.)
class RecordMirror : public QObject
{
    Q_OBJECT
public:
    explicit RecordMirror(const QStringList &fields, QObject *parent = nullptr);
    ~RecordMirror() override;

    // Follows the record that Rigbus `owner` (a unique name) serves at `path` in `interfaces`:
    // subscribes to its changes, then reads the whole of it. False with the reason in error().
    bool follow(const QString &owner, const QString &path, const QStringList &interfaces, int timeoutMs);
    void stop();
    bool isFollowing() const { return !m_owner.isEmpty(); }

    // Takes in every change sent before now. False when the bus did not answer.
    bool sync(int timeoutMs);
    // Whether the values are the record's: false until it was read, and after a read failed or
    // Rigbus said a field changed without giving its value.
    bool ready() const { return m_ready; }
    // Reads the whole record again.
    bool reread(int timeoutMs);

    const QVariantMap &values() const { return m_values; }
    QString error() const { return m_error; }

signals:
    // New values came with a change signal.
    void changed();

private:
    bool connectToBus();
    void takeIn();
    void dispatchAll();
    bool onMessage(DBusMessage *message);
    // Call and answer, in this thread; signals that came before the answer stay queued.
    DBusMessage *call(DBusMessage *message, int timeoutMs);

    const QStringList m_fields;
    DBusConnection *m_connection = nullptr;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_owner, m_path, m_rule;
    QStringList m_interfaces;
    QVariantMap m_values;
    // Rigbus numbers what it sends: a change signal numbered below the last read of the whole
    // of its interface is already in that read.
    QHash<QString, quint32> m_readSerials;
    bool m_ready = false;
    bool m_newValues = false;
    QString m_error;
};
