// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RigbusLink.h"
#include "RigctlProtocol.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>
#include <optional>

// How the server presents itself to hamlib's clients.
struct RigctlOptions
{
    // What \chk_vfo answers, as rigctld --vfo sets it. In VFO mode hamlib's NET rigctl backend names
    // the VFO in front of each command that takes one, and rigctl's command line then wants that
    // VFO from its user too ("F currVFO 14074000"); off, scripts write "F 14074000" as they would
    // to rigctld. Lines with and without a VFO are served in either mode.
    bool vfoMode = false;
};

// Limits that keep one client from costing the others memory or time.
struct RigctlLimits
{
    int maxClients = 100;
    qsizetype maxLineBytes = 1024;        // hamlib's longest lines are well under 100 bytes
    qsizetype maxUnsentBytes = 64 * 1024; // a client that stops reading is not answered further
    int setTimeoutMs = 1000;              // how long a set may take to show in the record
};

// One client connection. Requests are answered one at a time and in order, as rigctld does; while
// one waits for Rigbus, the connection reads nothing more, and every other connection goes on.
class RigctlSession : public QObject
{
    Q_OBJECT
public:
    RigctlSession(QTcpSocket *socket, RigbusLink *link, const RigctlOptions &options,
                  const RigctlLimits &limits, QObject *parent);
    ~RigctlSession() override;

    QString peer() const { return m_peer; }

signals:
    void finished();

private:
    // What a set waits to see in the record.
    struct Expectation
    {
        QString property;
        QVariant wanted;
        double toleranceMhz = 0; // for frequencies; whole-number properties must match
        // The record shows TXFreq apart from Freq only in split: out of split the request is
        // carried out for later, and done once Rigbus has passed it on.
        bool onlyInSplit = false;
    };

    void processNext();
    void handle(const RigctlProtocol::Request &request);
    void read(const RigctlProtocol::Request &request, const QStringList &properties);
    void answerRead(const RigctlProtocol::Request &request, const QVariantMap &values);
    // `details` (NewRigMode ...) are written whole before the command goes out.
    void set(const RigctlProtocol::Request &request, const QString &command, const QVariantList &args,
             const Expectation &expectation, const QVariantMap &details = {});
    void forward(QString command, const QVariantList &args, const RigbusLink::Reply &now);
    void poll();
    void reply(const QByteArray &bytes);
    // Ends the request under way with its answer and goes on with the next line.
    void finish(const QByteArray &bytes);
    void fail(const RigctlProtocol::Request &request, RigctlProtocol::Error error, const QString &why);
    // Sends `last`, then closes; `why` goes to the log unless empty.
    void closeAfterReply(const QByteArray &last, const QString &why);
    void onDisconnected();

    QPointer<QTcpSocket> m_socket;
    RigbusLink *m_link;
    RigctlOptions m_options;
    RigctlLimits m_limits;
    QString m_peer;
    bool m_busy = false;
    bool m_processing = false; // inside processNext's loop
    bool m_closing = false;
    bool m_finished = false;
    // The set under way, and how many sets were begun: a look at the record answers only its own.
    std::optional<RigctlProtocol::Request> m_setRequest;
    quint64 m_setSerial = 0;
    Expectation m_expectation;
    // For a mode: the token the rig must show as RigMode as well, where the rig-control program
    // reports it (one that leaves RigMode empty is judged by Mode alone).
    QString m_expectedRigMode;
    QElapsedTimer m_setClock;
    QTimer m_setTimer;                     // its time is up
    QMetaObject::Connection m_mirrorWatch; // looks again at each change of the mirror
};

class RigctlServer : public QObject
{
    Q_OBJECT
public:
    explicit RigctlServer(RigbusLink *link, const RigctlOptions &options = RigctlOptions(),
                          const RigctlLimits &limits = RigctlLimits(), QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_server.errorString(); }
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }
    int clientCount() const { return m_clients; }

private:
    void onNewConnection();
    void logRefusals();

    RigbusLink *m_link;
    RigctlOptions m_options;
    RigctlLimits m_limits;
    QTcpServer m_server;
    int m_clients = 0;
    int m_refusedUnlogged = 0;
    QElapsedTimer m_refusalLogClock;
    QTimer m_refusalTimer;
};
