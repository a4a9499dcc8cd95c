// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigctlServer.h"

#include "HamlibTables.h"
#include "Log.h"
#include "RigbusLink.h"
#include "VfoTarget.h"

#include <SendNow.h>

#include <QScopedValueRollback>
#include <QTimer>
#include <cmath>
#include <sys/socket.h>

using namespace RigctlProtocol;

namespace {

constexpr int kCloseGraceMs = 2000;
constexpr int kRefusalLogEveryMs = 5000;
// Rigs tune in steps; a set counts as done when the rig is this close to what was asked.
constexpr double kFreqToleranceMhz = 10e-6;

QString hzText(double mhz)
{
    return QString::number(std::llround(mhz * 1e6));
}

QString vfoText(int rblVfo)
{
    return HamlibTables::vfoTokenFor(rblVfo).value_or(QStringLiteral("VFOA"));
}

// hamlib's PTT values: 0 receive, 1 transmit, 2 and 3 transmit from mic or data input.
std::optional<int> rblPttFor(const QString &text)
{
    const auto value = parseInt(text);
    if (!value || *value < 0 || *value > 3)
        return std::nullopt;
    return *value == 0 ? 0 : 1;
}

// What the client asked, for the log: its VFO and arguments are its own bytes.
QString requestForLog(const Request &request)
{
    QStringList words{request.longName};
    if (!request.vfo.isEmpty())
        words << request.vfo;
    words << request.args;
    return escapedForLog(words.join(QLatin1Char(' ')).toLatin1());
}

} // namespace

RigctlSession::RigctlSession(QTcpSocket *socket, RigbusLink *link, const RigctlOptions &options,
                             const RigctlLimits &limits, QObject *parent)
    : QObject(parent), m_socket(socket), m_link(link), m_options(options), m_limits(limits)
{
    socket->setParent(this);
    m_peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    // Qt stops taking bytes from the kernel once this much waits unread, so a client that floods
    // is held back by TCP itself.
    socket->setReadBufferSize(m_limits.maxLineBytes * 4);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &RigctlSession::processNext);
    // Queued: flush() may report bytes written from inside an answer being sent.
    connect(socket, &QTcpSocket::bytesWritten, this, &RigctlSession::processNext, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::disconnected, this, &RigctlSession::onDisconnected);
    m_setTimer.setSingleShot(true);
    connect(&m_setTimer, &QTimer::timeout, this, &RigctlSession::poll);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            qCDebug(lcRigctld).noquote() << m_peer << m_socket->errorString();
        onDisconnected();
    });
}

RigctlSession::~RigctlSession() = default;

void RigctlSession::onDisconnected()
{
    if (m_finished)
        return;
    m_finished = true;
    m_closing = true;
    emit finished();
    deleteLater();
}

void RigctlSession::processNext()
{
    if (m_closing) {
        // What a closing client still sends is read and dropped: closing a connection with bytes
        // unread makes the kernel reset it, and the client would lose the last answer.
        if (m_socket)
            m_socket->readAll();
        return;
    }
    const QScopedValueRollback processing(m_processing, true);
    while (!m_busy && !m_closing && m_socket && m_socket->bytesToWrite() < m_limits.maxUnsentBytes) {
        if (!m_socket->canReadLine()) {
            if (m_socket->bytesAvailable() > m_limits.maxLineBytes)
                closeAfterReply(rejection(InvalidParameter),
                                QStringLiteral("a line longer than %1 bytes").arg(m_limits.maxLineBytes));
            return;
        }
        QByteArray line = m_socket->readLine(m_limits.maxLineBytes + 2);
        if (!line.endsWith('\n')) {
            closeAfterReply(rejection(InvalidParameter),
                            QStringLiteral("a line longer than %1 bytes").arg(m_limits.maxLineBytes));
            return;
        }
        line.chop(1);
        const Parsed parsed = parse(line);
        if (parsed.blank)
            continue;
        if (parsed.rejection) {
            qCDebug(lcRigctld).noquote() << m_peer << "sent" << parsed.rejection->why;
            reply(rejection(parsed.rejection->error));
            continue;
        }
        handle(*parsed.request);
    }
}

void RigctlSession::reply(const QByteArray &bytes)
{
    // Out now rather than when the event loop comes round to it: a poller waits for this.
    if (m_socket && !m_closing)
        sendNow(*m_socket, bytes);
}

void RigctlSession::fail(const Request &request, Error error, const QString &why)
{
    if (!why.isEmpty())
        qCDebug(lcRigctld).noquote() << m_peer << requestForLog(request) << "->" << -int(error) << why;
    finish(failure(request, error));
}

void RigctlSession::finish(const QByteArray &bytes)
{
    reply(bytes);
    m_busy = false;
    m_setRequest.reset();
    m_setTimer.stop();
    disconnect(m_mirrorWatch);
    // Inside processNext's own loop (a read answered from the mirror at once) that loop goes on by
    // itself; an answer that came later starts it again, though not from inside the callback.
    if (!m_processing)
        QMetaObject::invokeMethod(this, &RigctlSession::processNext, Qt::QueuedConnection);
}

void RigctlSession::closeAfterReply(const QByteArray &last, const QString &why)
{
    if (!why.isEmpty())
        qCInfo(lcRigctld).noquote() << QStringLiteral("closing the connection from %1: %2").arg(m_peer, why);
    if (m_closing || !m_socket)
        return;
    m_closing = true;
    m_socket->write(last);
    m_socket->flush();
    // Our side ends once the answer is out; the connection ends when the client closes its side.
    const auto endSending = [this] {
        if (m_socket && m_socket->bytesToWrite() == 0)
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    };
    connect(m_socket, &QTcpSocket::bytesWritten, this, endSending);
    endSending();
    m_socket->readAll();
    // A client that does not read may hold the last answer up; it is not waited for long.
    QTimer::singleShot(kCloseGraceMs, this, [this] {
        if (m_socket)
            m_socket->abort();
    });
}

void RigctlSession::handle(const Request &request)
{
    switch (request.command) {
    // The VFO and split come in the same reading, so that the values answered are those of the
    // VFO asked about.
    case Command::GetFreq:
        read(request, {QStringLiteral("Freq"), QStringLiteral("TXFreq"), QStringLiteral("VFO"),
                       QStringLiteral("Split")});
        return;
    case Command::GetMode:
        read(request, {QStringLiteral("Mode"), QStringLiteral("Filter"), QStringLiteral("RigMode"),
                       QStringLiteral("RigWidth"), QStringLiteral("VFO"), QStringLiteral("Split")});
        return;
    case Command::GetVfo:
        read(request, {QStringLiteral("VFO")});
        return;
    case Command::GetPtt:
        read(request, {QStringLiteral("PTT")});
        return;
    case Command::GetSplitVfo:
        read(request, {QStringLiteral("Split"), QStringLiteral("VFO")});
        return;
    case Command::GetSplitFreq:
        read(request, {QStringLiteral("TXFreq")});
        return;
    case Command::GetVfoInfo:
        if (!isVfoName(request.args.front())) {
            reply(failure(request, InvalidParameter));
            return;
        }
        read(request, {QStringLiteral("Freq"), QStringLiteral("Mode"), QStringLiteral("Filter"),
                       QStringLiteral("RigMode"), QStringLiteral("RigWidth"), QStringLiteral("Split"),
                       QStringLiteral("VFO")});
        return;
    case Command::SetFreq:
    case Command::SetSplitFreq: {
        const FrequencyArg freq = parseFrequency(request.args.front());
        if (freq.error != Ok) {
            reply(failure(request, freq.error));
            return;
        }
        const double mhz = double(freq.hz) / 1e6;
        const bool tx = request.command == Command::SetSplitFreq;
        set(request, tx ? QStringLiteral("SetTXFreq") : QStringLiteral("SetFreq"), {QVariant::fromValue(mhz)},
            {tx ? QStringLiteral("TXFreq") : QStringLiteral("Freq"), mhz, kFreqToleranceMhz, tx});
        return;
    }
    case Command::SetMode: {
        const auto passband = parseInt(request.args.at(1));
        // -1 keeps the passband, 0 asks for the rig's normal one: both leave the choice to the table.
        const auto mode =
            passband ? HamlibTables::rblModeFor(request.args.front(), qMax(*passband, 0)) : std::nullopt;
        if (!mode) {
            reply(failure(request, InvalidParameter));
            return;
        }
        // The rig gets the words the client used, not only the code they map to: PKTLSB stays
        // PKTLSB and 1800 Hz stays 1800 Hz.
        set(request, QStringLiteral("SetMode"), {QVariant::fromValue(qint32(*mode))},
            {QStringLiteral("Mode"), *mode, 0, false},
            {{QStringLiteral("NewRigMode"), request.args.front()},
             {QStringLiteral("NewRigWidth"), QVariant::fromValue(qint32(*passband))}});
        return;
    }
    case Command::SetVfo: {
        const auto vfo = HamlibTables::rblVfoFor(request.args.front());
        if (!vfo) {
            reply(failure(request, InvalidParameter));
            return;
        }
        set(request, QStringLiteral("SetVFO"), {QVariant::fromValue(qint32(*vfo))},
            {QStringLiteral("VFO"), *vfo});
        return;
    }
    case Command::SetPtt: {
        const auto ptt = rblPttFor(request.args.front());
        if (!ptt) {
            reply(failure(request, InvalidParameter));
            return;
        }
        set(request, QStringLiteral("SetPTT"), {QVariant::fromValue(qint32(*ptt))},
            {QStringLiteral("PTT"), *ptt});
        return;
    }
    case Command::SetSplitVfo: {
        const auto split = parseInt(request.args.front());
        const QString &txVfo = request.args.at(1);
        // The rig-control program picks the transmit VFO; the argument only has to make sense.
        if (!split || (*split != 0 && *split != 1) ||
            (!HamlibTables::rblVfoFor(txVfo) && txVfo != QLatin1String("currVFO"))) {
            reply(failure(request, InvalidParameter));
            return;
        }
        set(request, QStringLiteral("SetSplit"), {QVariant::fromValue(qint32(*split))},
            {QStringLiteral("Split"), *split});
        return;
    }
    case Command::DumpState:
        reply(answer(request, {{QString(), QString::fromLatin1(dumpState(QStringLiteral(TARN_VERSION)))}}));
        return;
    case Command::CheckVfo:
        reply(answer(request, {{QStringLiteral("ChkVFO"),
                                m_options.vfoMode ? QStringLiteral("1") : QStringLiteral("0")}}));
        return;
    case Command::GetPowerStat:
        // Rigbus cannot switch a rig on or off; a rig that answers is on, one that does not is
        // reported by the reads.
        reply(answer(request, {{QStringLiteral("Power Status"), QStringLiteral("1")}}));
        return;
    case Command::GetLockMode:
        reply(answer(request, {{QStringLiteral("Locked"), QStringLiteral("0")}}));
        return;
    case Command::Quit:
        closeAfterReply(rejection(Ok), QString());
        return;
    case Command::Unsupported:
        reply(failure(request, NotAvailable));
        return;
    }
}

void RigctlSession::read(const Request &request, const QStringList &properties)
{
    m_busy = true;
    m_link->read(QStringList{QStringLiteral("CAT")} + properties, this,
                 [this, request](const RigbusLink::Reply &values) {
                     if (!values.ok) {
                         fail(request, IoError, values.error);
                         return;
                     }
                     if (values.values.value(QStringLiteral("CAT")).toInt() == 0) {
                         fail(request, TimedOut, QString());
                         return;
                     }
                     answerRead(request, values.values);
                 });
}

void RigctlSession::answerRead(const Request &request, const QVariantMap &values)
{
    const auto value = [&](const char *name) { return values.value(QLatin1String(name)); };
    const QString vfoName = request.command == Command::GetVfoInfo ? request.args.front() : request.vfo;
    const VfoTarget target = vfoTarget(vfoName, value("VFO").toInt(), value("Split").toInt() != 0);
    const auto unheld = [&] {
        fail(request, NotTargetable,
             QStringLiteral("the record holds no values of %1 (VFO %2, split %3)")
                 .arg(vfoName, value("VFO").toString(), value("Split").toString()));
    };
    QList<Record> records;
    const auto mode = [&]() -> std::optional<std::pair<QString, QString>> {
        // What the rig reported, where it agrees with the stored code; a program that fills in
        // only Mode and Filter is answered from the table.
        const QString rigMode = value("RigMode").toString();
        const int rigWidth = value("RigWidth").toInt();
        if (!rigMode.isEmpty() && HamlibTables::rblModeFor(rigMode, rigWidth) == value("Mode").toInt())
            return std::pair{rigMode, QString::number(rigWidth)};
        const auto hamlib = HamlibTables::hamlibModeFor(value("Mode").toInt());
        if (!hamlib)
            return std::nullopt;
        // Where the mode code itself fixes the width (CW, AM, FM wide or narrow) that width;
        // otherwise the filter's.
        const int passband = hamlib->passbandHz > 0
                                 ? hamlib->passbandHz
                                 : HamlibTables::passbandForFilter(value("Filter").toInt()).value_or(0);
        return std::pair{hamlib->token, QString::number(passband)};
    };

    switch (request.command) {
    case Command::GetFreq:
        if (target == VfoTarget::Unheld)
            return unheld();
        records = {{QStringLiteral("Frequency"),
                    hzText(value(target == VfoTarget::Transmit ? "TXFreq" : "Freq").toDouble())}};
        break;
    case Command::GetSplitFreq:
        records = {{QStringLiteral("TX Frequency"), hzText(value("TXFreq").toDouble())}};
        break;
    case Command::GetMode: {
        // The record keeps the mode of the current VFO only.
        if (target != VfoTarget::Current)
            return unheld();
        const auto m = mode();
        if (!m) {
            fail(request, NotAvailable,
                 QStringLiteral("the record holds mode %1").arg(value("Mode").toInt()));
            return;
        }
        records = {{QStringLiteral("Mode"), m->first}, {QStringLiteral("Passband"), m->second}};
        break;
    }
    case Command::GetVfo:
        records = {{QStringLiteral("VFO"), vfoText(value("VFO").toInt())}};
        break;
    case Command::GetPtt:
        records = {{QStringLiteral("PTT"), QString::number(value("PTT").toInt() != 0 ? 1 : 0)}};
        break;
    case Command::GetSplitVfo: {
        const bool split = value("Split").toInt() != 0;
        const int vfo = value("VFO").toInt();
        // Split transmits on the VFO not in use.
        const QString txVfo = split ? vfoText(vfo == 1 ? 0 : 1) : vfoText(vfo);
        records = {{QStringLiteral("Split"), QString::number(split ? 1 : 0)},
                   {QStringLiteral("TX VFO"), txVfo}};
        break;
    }
    case Command::GetVfoInfo: {
        if (target != VfoTarget::Current)
            return unheld();
        const auto m = mode();
        records = {{QStringLiteral("Freq"), hzText(value("Freq").toDouble())},
                   {QStringLiteral("Mode"), m ? m->first : QStringLiteral("None")},
                   {QStringLiteral("Width"), m ? m->second : QStringLiteral("0")},
                   {QStringLiteral("Split"), QString::number(value("Split").toInt() != 0 ? 1 : 0)},
                   {QStringLiteral("SatMode"), QStringLiteral("0")}};
        break;
    }
    default:
        break;
    }
    finish(answer(request, records));
}

void RigctlSession::set(const Request &request, const QString &command, const QVariantList &args,
                        const Expectation &expectation, const QVariantMap &details)
{
    m_busy = true;
    m_setRequest = request;
    m_expectation = expectation;
    m_expectedRigMode = details.value(QStringLiteral("NewRigMode")).toString();
    m_setClock.start();
    ++m_setSerial;
    m_link->read(
        {QStringLiteral("CAT"), QStringLiteral("Split"), QStringLiteral("VFO")}, this,
        [this, command, args, details](const RigbusLink::Reply &now) {
            if (!now.ok || now.values.value(QStringLiteral("CAT")).toInt() == 0 || details.isEmpty()) {
                forward(command, args, now);
                return;
            }
            m_link->writeFields(details, this, [this, command, args, now](const RigbusLink::Reply &written) {
                if (written.ok)
                    forward(command, args, now);
                else
                    fail(*m_setRequest, written.timedOut ? TimedOut : IoError, written.error);
            });
        },
        RigbusSession::Ask::Always);
}

void RigctlSession::forward(QString command, const QVariantList &args, const RigbusLink::Reply &now)
{
    const Request request = *m_setRequest;
    if (!now.ok) {
        fail(request, IoError, now.error);
        return;
    }
    // A frequency or mode for a named VFO: Rigbus sets those of the current VFO, and in split the
    // transmit frequency; another VFO's would need a switch of VFOs the client did not ask for.
    if (request.command == Command::SetFreq || request.command == Command::SetMode) {
        const VfoTarget target = vfoTarget(request.vfo, now.values.value(QStringLiteral("VFO")).toInt(),
                                           now.values.value(QStringLiteral("Split")).toInt() != 0);
        if (target == VfoTarget::Transmit && request.command == Command::SetFreq) {
            command = QStringLiteral("SetTXFreq");
            m_expectation.property = QStringLiteral("TXFreq");
            m_expectation.onlyInSplit = true;
        } else if (target != VfoTarget::Current) {
            fail(request, NotTargetable,
                 QStringLiteral("Rigbus cannot set %1 of %2 without switching VFOs")
                     .arg(request.command == Command::SetFreq ? QStringLiteral("the frequency")
                                                              : QStringLiteral("the mode"),
                          request.vfo));
            return;
        }
    }
    // No rig behind Rigbus: nobody would carry the request out.
    if (now.values.value(QStringLiteral("CAT")).toInt() == 0) {
        fail(request, TimedOut, QStringLiteral("no rig behind Rigbus (CAT 0)"));
        return;
    }
    qCDebug(lcRigctld).noquote() << m_peer << requestForLog(request) << "->" << command
                                 << args.front().toString();
    const bool waitForRecord =
        !m_expectation.onlyInSplit || now.values.value(QStringLiteral("Split")).toInt() != 0;
    m_link->command(command, args, this, [this, request, waitForRecord](const RigbusLink::Reply &done) {
        if (!done.ok)
            fail(request, done.timedOut ? TimedOut : IoError, done.error);
        else if (waitForRecord)
            poll();
        else
            finish(answer(request, {}));
    });
}

// Looks at the mirror; until it shows what was asked, looks again each time it changes, and once
// more when the time is up.
void RigctlSession::poll()
{
    if (!m_setRequest)
        return;
    const Request request = *m_setRequest;
    QStringList names{QStringLiteral("CAT"), m_expectation.property};
    if (!m_expectedRigMode.isEmpty())
        names << QStringLiteral("RigMode");
    m_link->read(names, this, [this, request, serial = m_setSerial](const RigbusLink::Reply &now) {
        // Answered already, by an earlier look (a look may wait for the bus, and the mirror can
        // change meanwhile), or a look at a set that is over.
        if (!m_setRequest || serial != m_setSerial)
            return;
        if (!now.ok) {
            fail(request, IoError, now.error);
            return;
        }
        if (now.values.value(QStringLiteral("CAT")).toInt() == 0) {
            fail(request, TimedOut, QStringLiteral("the rig went away (CAT 0)"));
            return;
        }
        const QVariant value = now.values.value(m_expectation.property);
        const QString rigMode = now.values.value(QStringLiteral("RigMode")).toString();
        // Rigbus announces the record's fields before RigMode: once the token shows, so does Mode.
        const bool reached =
            m_expectation.toleranceMhz > 0
                ? std::abs(value.toDouble() - m_expectation.wanted.toDouble()) <= m_expectation.toleranceMhz
                : value.toInt() == m_expectation.wanted.toInt() &&
                      (m_expectedRigMode.isEmpty() || rigMode.isEmpty() || rigMode == m_expectedRigMode);
        if (reached) {
            finish(answer(request, {}));
            return;
        }
        const qint64 left = m_limits.setTimeoutMs - m_setClock.elapsed();
        if (left <= 0) {
            fail(request, TimedOut,
                 QStringLiteral("%1 still %2 after %3 ms")
                     .arg(m_expectation.property, value.toString())
                     .arg(m_limits.setTimeoutMs));
            return;
        }
        if (!m_mirrorWatch)
            m_mirrorWatch = connect(m_link, &RigbusLink::mirrorChanged, this, &RigctlSession::poll);
        if (!m_setTimer.isActive())
            m_setTimer.start(int(left));
    });
}

RigctlServer::RigctlServer(RigbusLink *link, const RigctlOptions &options, const RigctlLimits &limits,
                           QObject *parent)
    : QObject(parent), m_link(link), m_options(options), m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RigctlServer::onNewConnection);
    m_refusalTimer.setSingleShot(true);
    connect(&m_refusalTimer, &QTimer::timeout, this, &RigctlServer::logRefusals);
}

bool RigctlServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void RigctlServer::logRefusals()
{
    if (m_refusedUnlogged == 0)
        return;
    qCWarning(lcRigctld).noquote() << QStringLiteral(
                                          "refused %1 connection(s): %2 clients are connected already")
                                          .arg(m_refusedUnlogged)
                                          .arg(m_clients);
    m_refusedUnlogged = 0;
    m_refusalLogClock.start();
}

void RigctlServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_clients >= m_limits.maxClients) {
            // One line now and then, not one per connection of a flood; none is left untold.
            ++m_refusedUnlogged;
            const qint64 sinceLast =
                m_refusalLogClock.isValid() ? m_refusalLogClock.elapsed() : kRefusalLogEveryMs;
            if (sinceLast >= kRefusalLogEveryMs)
                logRefusals();
            else if (!m_refusalTimer.isActive())
                m_refusalTimer.start(int(kRefusalLogEveryMs - sinceLast));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_clients;
        auto *session = new RigctlSession(socket, m_link, m_options, m_limits, this);
        connect(session, &RigctlSession::finished, this, [this, session] {
            --m_clients;
            qCDebug(lcRigctld).noquote() << "client" << session->peer() << "gone";
        });
        qCDebug(lcRigctld).noquote() << "client" << session->peer() << "connected";
    }
}
