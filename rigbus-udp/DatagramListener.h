// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RadioInfo.h"

#include <IpEndpoint.h>
#include <LimitedWarnings.h>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <array>
#include <memory>

// Takes RadioInfo datagrams from a logger on a port it shares with every other listener of the
// station (SO_REUSEADDR). It passes on only what it should act on:
//   - never a datagram of its own program instance (InstanceId): no echo of what it sends;
//   - only the radio it follows: --radio N, or with followActive the one ActiveRadioNr names.
// Each datagram taken is passed on in the order it came, before the next one is read.
// Bad datagrams are dropped and counted by kind; the first of each kind is logged at once, the
// rest at a limited rate. A datagram is read into a buffer of fixed size, so a flood costs no
// memory, only the time to look at it.
class DatagramListener : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        IpEndpoint listen;
        int radioNr = 1;
        bool followActive = false;
        QString ownInstance;
    };
    struct Counts
    {
        qint64 taken = 0;
        qint64 otherRadio = 0;
        qint64 own = 0;
        std::array<qint64, RadioInfoCodec::FaultKinds> faults{};
        qint64 bad() const;
    };

    explicit DatagramListener(const Options &options, QObject *parent = nullptr);
    ~DatagramListener() override;

    // Binds the shared port; false, with the reason, when it cannot.
    bool open(QString *error);
    // The address and port bound (the port the system chose for port 0).
    IpEndpoint bound() const;
    const Counts &counts() const { return m_counts; }
    // One line for the log: what was taken, passed over and dropped.
    QString summary() const;

signals:
    void taken(const RadioInfoCodec::RadioInfo &info);

private:
    void readPending();
    void drop(RadioInfoCodec::Fault fault, const QString &from, const QString &why);

    Options m_options;
    QUdpSocket m_socket;
    // A sender faster than the parsing must not keep the program from everything else: a turn
    // takes a batch, and what is left waits for the next turn of the event loop.
    static constexpr int BatchPerTurn = 256;
    QTimer m_nextBatch;
    QByteArray m_buffer;
    Counts m_counts;
    std::array<std::unique_ptr<LimitedWarnings>, RadioInfoCodec::FaultKinds> m_warnings;
};
