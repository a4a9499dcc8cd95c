// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DatagramListener.h"
#include "DatagramSender.h"
#include "Log.h"
#include "RadioInfo.h"

#include <IpEndpoint.h>
#include <LimitedWarnings.h>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <RigbusSession.h>
#include <memory>
#include <optional>

// Rigbus's record and the loggers' RadioInfo datagrams, both ways.
//
// Out: follows Freq, TXFreq, Mode, PTT, Split and CAT through the session's copy of the record,
// which Rigbus keeps up with one PropertiesChanged per write, so a datagram always shows one
// reading, never half of a change. It sends at every change of them and every repeatMs besides,
// and nothing while Rigbus is out of reach.
//
// In: writes what a logger's datagram tells (Freq, TXFreq, Mode, PTT, Split, CAT) into Rigbus as
// one whole write. It never takes back its own datagrams: each carries this instance's InstanceId,
// and the listener passes over every datagram that bears it.
class UdpBridge : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QList<IpEndpoint> send;
        std::optional<IpEndpoint> listen;
        int radioNr = 1;
        bool followActive = false;
        QString station;
        int repeatMs = 10000;
        int callTimeoutMs = 2000;
        int firstRetryMs = 1000;
        int maxRetryMs = 30000;
    };

    UdpBridge(const QDBusConnection &bus, const Options &options, QObject *parent = nullptr);
    ~UdpBridge() override;

    // Opens the sockets; false, with the reason, when one cannot be had. Then attaches to Rigbus.
    bool start(QString *error);
    // Tells Rigbus the logger's rig is no longer known (CAT 0) if this bridge wrote it, then
    // lets go of Rigbus.
    void shutdown();

    // This run's mark in the datagrams it sends: the process id and a random number.
    QString instance() const { return m_sender.instance; }
    QStringList targets() const { return m_out ? m_out->describe() : QStringList(); }
    std::optional<IpEndpoint> listening() const;
    QString summary() const;

private:
    void attached();
    void detached();
    void recordChanged();
    void sendRecord(bool always);
    void take(const RadioInfoCodec::RadioInfo &info);

    Options m_options;
    RadioInfoCodec::Sender m_sender;
    RigbusSession m_session;
    std::unique_ptr<DatagramSender> m_out;
    std::unique_ptr<DatagramListener> m_in;
    QTimer m_repeat;
    QByteArray m_lastSent;
    qint64 m_sent = 0;
    bool m_wrote = false;
    LimitedWarnings m_unwritten{lcUdp,
                                QStringLiteral("%1 more readings were not written: Rigbus is out of reach")};
};
