// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramListener.h"

#include "Log.h"

using RadioInfoCodec::Fault;

// Leaves out OtherXml, which counts messages passed over and not damaged ones: with 2 TooLarge, 1
// NotXml and 5 OtherXml the sum is 3.
qint64 DatagramListener::Counts::bad() const
{
    qint64 sum = 0;
    for (int kind = 0; kind < RadioInfoCodec::FaultKinds; ++kind) {
        if (Fault(kind) != Fault::OtherXml)
            sum += faults[size_t(kind)];
    }
    return sum;
}

DatagramListener::DatagramListener(const Options &options, QObject *parent)
    : QObject(parent), m_options(options)
{
    // One byte more than a datagram may have: a datagram that fills it is too large.
    m_buffer.resize(RadioInfoCodec::MaxDatagram + 1);
    for (int kind = 0; kind < RadioInfoCodec::FaultKinds; ++kind) {
        // One limiter for each kind, so that a flood of one kind does not use up the lines of
        // another. The %1 is replaced by itself: arg with several strings fills them all in one
        // pass, so the text keeps a %1 for a number to be put in later.
        m_warnings[size_t(kind)] = std::make_unique<LimitedWarnings>(
            lcUdp,
            QStringLiteral("%1 more datagrams (%2) were dropped without a line each")
                .arg(QStringLiteral("%1"), RadioInfoCodec::faultName(Fault(kind))),
            1);
    }
    connect(&m_socket, &QUdpSocket::readyRead, this, &DatagramListener::readPending);
    // With an interval of 0 the timer fires once the events already waiting have been handled, so
    // other sockets and timers get their turn between two batches.
    m_nextBatch.setSingleShot(true);
    m_nextBatch.setInterval(0);
    connect(&m_nextBatch, &QTimer::timeout, this, &DatagramListener::readPending);
}

DatagramListener::~DatagramListener() = default;

bool DatagramListener::open(QString *error)
{
    // Sharing lets several programs listen on the same port, provided the others bind it as shared
    // too.
    if (!m_socket.bind(m_options.listen.address, m_options.listen.port,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2")
                         .arg(m_options.listen.text(), m_socket.errorString());
        return false;
    }
    return true;
}

// Asks the socket and not the options: had port 0 been requested, this gives the port the system
// assigned.
IpEndpoint DatagramListener::bound() const
{
    return {m_socket.localAddress(), m_socket.localPort()};
}

// Counts every fault, but OtherXml gets only a debug line, since other messages on the port are
// normal traffic. The rest go through their own kind's limiter.
void DatagramListener::drop(Fault fault, const QString &from, const QString &why)
{
    ++m_counts.faults[size_t(fault)];
    if (fault == Fault::OtherXml) {
        qCDebug(lcUdp).noquote() << QStringLiteral("passed over a message from %1: %2").arg(from, why);
        return;
    }
    m_warnings[size_t(fault)]->warn(QStringLiteral("dropped a datagram from %1 (%2): %3")
                                        .arg(from, RadioInfoCodec::faultName(fault), why));
}

void DatagramListener::readPending()
{
    for (int n = 0; m_socket.hasPendingDatagrams(); ++n) {
        // n counts dropped and skipped datagrams too, as each continue passes through ++n, so a
        // flood of bad ones can't hold the event loop either. The timer comes back for what is
        // still queued, without relying on another readyRead.
        if (n == BatchPerTurn) {
            m_nextBatch.start();
            return;
        }
        const qint64 size = m_socket.pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        // A larger one is cut to the buffer's size by the system and its rest thrown away.
        const qint64 got = m_socket.readDatagram(m_buffer.data(), m_buffer.size(), &sender, &senderPort);
        if (got < 0)
            break;
        // Only for the log: worked out when a line is written, not for every datagram of a flood.
        const auto from = [&] { return IpEndpoint{sender, senderPort}.text(); };
        // Either figure is enough: got reaches MaxDatagram + 1 when the buffer was filled, while
        // size may be larger still, so the log line gives the greater.
        if (size > RadioInfoCodec::MaxDatagram || got > RadioInfoCodec::MaxDatagram) {
            drop(Fault::TooLarge, from(),
                 QStringLiteral("%1 bytes, more than the %2 a RadioInfo may take")
                     .arg(qMax(size, got))
                     .arg(RadioInfoCodec::MaxDatagram));
            continue;
        }
        Fault fault = Fault::NotXml;
        QString why;
        // Viewed in place, not copied: the buffer is read again only by the next datagram.
        auto info = RadioInfoCodec::parse(QByteArray::fromRawData(m_buffer.constData(), got), &fault, &why);
        if (!info) {
            drop(fault, from(), why);
            continue;
        }
        // An empty ownInstance turns this test off; otherwise it would match messages that carry
        // no instance. It comes before the radio test, so an own message counts as own whatever
        // its radio.
        if (!m_options.ownInstance.isEmpty() && info->instance == m_options.ownInstance) {
            ++m_counts.own;
            continue;
        }
        // The active radio is taken from the message itself, and nothing is remembered between
        // messages. With radioNr 1 and followActive on, a message for radio 2 that names 2 as
        // active is taken, and one for radio 1 naming 2 is passed over; without an active number,
        // radio 1 is wanted.
        const int wanted =
            m_options.followActive ? info->activeRadioNr.value_or(m_options.radioNr) : m_options.radioNr;
        if (info->radioNr != wanted) {
            ++m_counts.otherRadio;
            continue;
        }
        ++m_counts.taken;
        qCDebug(lcUdp).noquote() << QStringLiteral("took radio %1 from %2 (%3): %4 MHz")
                                        .arg(info->radioNr)
                                        .arg(from(), info->app)
                                        .arg(info->freqMhz, 0, 'f', 5);
        emit taken(*info);
    }
}

QString DatagramListener::summary() const
{
    QStringList kinds;
    // Skips the same kind as bad(), so the figures in brackets add up to the total before them: 2
    // of one kind and 1 of another follow "dropped 3 bad".
    for (int kind = 0; kind < RadioInfoCodec::FaultKinds; ++kind) {
        const qint64 n = m_counts.faults[size_t(kind)];
        if (n > 0 && Fault(kind) != Fault::OtherXml)
            kinds << QStringLiteral("%1 %2").arg(n).arg(RadioInfoCodec::faultName(Fault(kind)));
    }
    QString text =
        QStringLiteral("took %1 RadioInfo; passed over %2 of other radios, %3 of its own, %4 other "
                       "messages; dropped %5 bad")
            .arg(m_counts.taken)
            .arg(m_counts.otherRadio)
            .arg(m_counts.own)
            .arg(m_counts.faults[size_t(Fault::OtherXml)])
            .arg(m_counts.bad());
    if (!kinds.isEmpty())
        text += QStringLiteral(" (") + kinds.join(QStringLiteral(", ")) + QLatin1Char(')');
    return text;
}
