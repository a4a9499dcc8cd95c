// SPDX-License-Identifier: GPL-3.0-or-later
#include "UdpBridge.h"

#include "Log.h"

#include <ClientCall.h>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <Rigbus.h>

using RigbusClient::errorText;

UdpBridge::UdpBridge(const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent), m_options(options),
      m_session(bus, RigbusSession::Options::sameWait(options.callTimeoutMs, options.firstRetryMs,
                                                      options.maxRetryMs, lcUdp))
{
    m_sender.station = options.station;
    m_sender.radioNr = options.radioNr;
    m_sender.instance = QStringLiteral("%1-%2")
                            .arg(QCoreApplication::applicationPid())
                            .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    connect(&m_session, &RigbusSession::attached, this, &UdpBridge::attached);
    connect(&m_session, &RigbusSession::detached, this, &UdpBridge::detached);
    if (!options.send.isEmpty()) {
        m_out = std::make_unique<DatagramSender>(options.send);
        // The six fields a RadioInfo tells; news of the others is not worth waking up for.
        m_session.follow({Rigbus::manInterface()},
                         {QStringLiteral("Freq"), QStringLiteral("TXFreq"), QStringLiteral("Mode"),
                          QStringLiteral("PTT"), QStringLiteral("Split"), QStringLiteral("CAT")});
        connect(&m_session, &RigbusSession::recordChanged, this, &UdpBridge::recordChanged);
        connect(&m_session, &RigbusSession::readFailed, this, [this](const QString &why) {
            m_session.lose(QStringLiteral("cannot read the record: %1").arg(why));
        });
        m_repeat.setInterval(options.repeatMs);
        connect(&m_repeat, &QTimer::timeout, this, [this] {
            sendRecord(true);
            // Beside the change signals: a Rigbus that missed telling one is caught up with here.
            m_session.requestRead();
        });
    }
    if (options.listen) {
        DatagramListener::Options in;
        in.listen = *options.listen;
        in.radioNr = options.radioNr;
        in.followActive = options.followActive;
        in.ownInstance = m_sender.instance;
        m_in = std::make_unique<DatagramListener>(in);
        connect(m_in.get(), &DatagramListener::taken, this, &UdpBridge::take);
    }
}

UdpBridge::~UdpBridge() = default;

bool UdpBridge::start(QString *error)
{
    if (m_out && !m_out->open(error))
        return false;
    if (m_in && !m_in->open(error))
        return false;
    m_session.attach();
    return true;
}

void UdpBridge::shutdown()
{
    m_repeat.stop();
    if (m_wrote && m_session.isAttached())
        m_session.call(&RbMan::putCAT, Rigbus::rblCATOff);
    m_session.stop();
}

std::optional<IpEndpoint> UdpBridge::listening() const
{
    if (!m_in)
        return std::nullopt;
    return m_in->bound();
}

QString UdpBridge::summary() const
{
    QString text = QStringLiteral("sent %1 RadioInfo").arg(m_sent);
    if (m_in)
        text += QStringLiteral("; ") + m_in->summary();
    return text;
}

// ---- Rigbus ----------------------------------------------------------------------------------

// The session has read the whole record before it says so.
void UdpBridge::attached()
{
    if (m_out) {
        m_lastSent.clear();
        sendRecord(true);
    }
}

void UdpBridge::detached()
{
    // Nothing is known of the rig until Rigbus is back: silence, which listeners notice.
    m_repeat.stop();
    m_lastSent.clear();
}

// ---- Out -------------------------------------------------------------------------------------

void UdpBridge::recordChanged()
{
    sendRecord(false);
}

void UdpBridge::sendRecord(bool always)
{
    if (!m_session.isAttached() || !m_session.recordReady())
        return;
    const QByteArray datagram = RadioInfoCodec::format(m_session.record(), m_sender);
    if (!always && datagram == m_lastSent)
        return;
    m_out->send(datagram);
    ++m_sent;
    m_lastSent = datagram;
    // The repeat counts from the last datagram: at least one every repeatMs, never a burst.
    m_repeat.start();
}

// ---- In --------------------------------------------------------------------------------------

void UdpBridge::take(const RadioInfoCodec::RadioInfo &info)
{
    if (!m_session.isAttached()) {
        m_unwritten.warn(QStringLiteral("a reading of radio %1 was not written: Rigbus is out of reach")
                             .arg(info.radioNr));
        return;
    }
    const QVariantMap fields = RadioInfoCodec::recordFields(info);
    // One call for one reading: nobody ever sees the logger's new frequency beside its old mode.
    const auto result = m_session.call(&RbMan::setFields, fields);
    if (!result) {
        m_session.lose(QStringLiteral("cannot write %1: %2")
                           .arg(fields.keys().join(QLatin1Char(' ')), errorText(result.error())));
        return;
    }
    m_wrote = true;
}
