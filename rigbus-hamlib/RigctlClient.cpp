// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigctlClient.h"

#include "Log.h"

#include <QRegularExpression>
#include <SendNow.h>

namespace {

// Speaks rigctld's line protocol over one TCP socket, one command at a time. The command factories
// build a name and arguments, and line() turns them into bytes. open() connects, asks chk_vfo
// whether a VFO argument is expected, and only then emits ready(); send() refuses everything
// before that. Commands wait in a request queue and a poll queue until pump() writes the next, and
// handleLine() collects the answer up to its RPRT line and hands it to the callback. Errors,
// timeouts and answers that do not fit end in fail(), which closes the connection and gives up
// what was waiting.
constexpr int kConnectTimeoutMs = 5000;
// Counts both queues together but not the command in flight, so 64 can wait while another is being
// answered.
constexpr qsizetype kMaxQueued = 64;
// A reply longer than this is not rigctld talking to us; dump_caps is the longest, ~6 kB.
constexpr qsizetype kMaxBuffered = 256 * 1024;
constexpr qsizetype kMaxRecords = 2000;

// A value outside the switch yields an empty name, which isWellFormed() rejects, so send() refuses
// the command.
QString funcName(RigctlCommand::Func func)
{
    switch (func) {
    case RigctlCommand::Func::Rit:
        return QStringLiteral("RIT");
    case RigctlCommand::Func::Xit:
        return QStringLiteral("XIT");
    case RigctlCommand::Func::Tuner:
        return QStringLiteral("TUNER");
    case RigctlCommand::Func::Lock:
        return QStringLiteral("LOCK");
    }
    return QString();
}

QString opName(RigctlCommand::VfoOp op)
{
    switch (op) {
    case RigctlCommand::VfoOp::Copy:
        return QStringLiteral("CPY");
    case RigctlCommand::VfoOp::FromVfo:
        return QStringLiteral("FROM_VFO");
    case RigctlCommand::VfoOp::Up:
        return QStringLiteral("UP");
    case RigctlCommand::VfoOp::Down:
        return QStringLiteral("DOWN");
    case RigctlCommand::VfoOp::Tune:
        return QStringLiteral("TUNE");
    }
    return QString();
}

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

RigctlCommand::RigctlCommand(QString name, QStringList args, bool takesVfo, bool extended)
    : m_name(std::move(name)), m_args(std::move(args)), m_takesVfo(takesVfo), m_extended(extended)
{
}

// chk_vfo answers one bare line even in the extended protocol, so it is sent plain.
RigctlCommand RigctlCommand::checkVfo()
{
    return {QStringLiteral("chk_vfo"), {}, false, false};
}
RigctlCommand RigctlCommand::dumpCaps()
{
    return {QStringLiteral("dump_caps"), {}, false};
}
RigctlCommand RigctlCommand::getFreq()
{
    return {QStringLiteral("get_freq"), {}, true};
}
RigctlCommand RigctlCommand::setFreq(qint64 hz)
{
    return {QStringLiteral("set_freq"), {number(hz)}, true};
}
RigctlCommand RigctlCommand::getMode()
{
    return {QStringLiteral("get_mode"), {}, true};
}

RigctlCommand RigctlCommand::setMode(const HamlibTables::HamlibMode &mode)
{
    // An unknown token is replaced by one that fails the well-formed check, so it is never sent.
    const QString token = HamlibTables::isKnownModeToken(mode.token) ? mode.token : QStringLiteral("?");
    return {QStringLiteral("set_mode"), {token, number(mode.passbandHz)}, true};
}

RigctlCommand RigctlCommand::getVfo()
{
    return {QStringLiteral("get_vfo"), {}, false};
}

// A VFO number without a token becomes "?", which fails isWellFormed(), so send() returns false
// instead of asking about some other VFO. setVfo, setSplitVfo and setRptrShift work the same way.
RigctlCommand RigctlCommand::getVfoInfo(int rblVfo)
{
    return {QStringLiteral("get_vfo_info"),
            {HamlibTables::vfoTokenFor(rblVfo).value_or(QStringLiteral("?"))},
            false};
}

RigctlCommand RigctlCommand::setVfo(int rblVfo)
{
    return {
        QStringLiteral("set_vfo"), {HamlibTables::vfoTokenFor(rblVfo).value_or(QStringLiteral("?"))}, false};
}

RigctlCommand RigctlCommand::getSplitVfo()
{
    return {QStringLiteral("get_split_vfo"), {}, true};
}

RigctlCommand RigctlCommand::setSplitVfo(bool split, int txRblVfo)
{
    return {QStringLiteral("set_split_vfo"),
            {number(split ? 1 : 0), HamlibTables::vfoTokenFor(txRblVfo).value_or(QStringLiteral("?"))},
            true};
}

RigctlCommand RigctlCommand::getSplitFreq()
{
    return {QStringLiteral("get_split_freq"), {}, true};
}
RigctlCommand RigctlCommand::setSplitFreq(qint64 hz)
{
    return {QStringLiteral("set_split_freq"), {number(hz)}, true};
}
RigctlCommand RigctlCommand::getPtt()
{
    return {QStringLiteral("get_ptt"), {}, true};
}
RigctlCommand RigctlCommand::setPtt(bool transmit)
{
    return {QStringLiteral("set_ptt"), {number(transmit ? 1 : 0)}, true};
}
RigctlCommand RigctlCommand::getStrength()
{
    return {QStringLiteral("get_level"), {QStringLiteral("STRENGTH")}, true};
}
RigctlCommand RigctlCommand::getMem()
{
    return {QStringLiteral("get_mem"), {}, true};
}
RigctlCommand RigctlCommand::setMem(int channel)
{
    return {QStringLiteral("set_mem"), {number(channel)}, true};
}
RigctlCommand RigctlCommand::getRit()
{
    return {QStringLiteral("get_rit"), {}, true};
}
RigctlCommand RigctlCommand::setRit(int hz)
{
    return {QStringLiteral("set_rit"), {number(hz)}, true};
}
RigctlCommand RigctlCommand::getXit()
{
    return {QStringLiteral("get_xit"), {}, true};
}
RigctlCommand RigctlCommand::setXit(int hz)
{
    return {QStringLiteral("set_xit"), {number(hz)}, true};
}
RigctlCommand RigctlCommand::getFunc(Func func)
{
    return {QStringLiteral("get_func"), {funcName(func)}, true};
}

RigctlCommand RigctlCommand::setFunc(Func func, bool on)
{
    return {QStringLiteral("set_func"), {funcName(func), number(on ? 1 : 0)}, true};
}

RigctlCommand RigctlCommand::getRptrShift()
{
    return {QStringLiteral("get_rptr_shift"), {}, true};
}

RigctlCommand RigctlCommand::setRptrShift(int rblRpt)
{
    return {QStringLiteral("set_rptr_shift"),
            {HamlibTables::rptTokenFor(rblRpt).value_or(QStringLiteral("?"))},
            true};
}

RigctlCommand RigctlCommand::getRptrOffs()
{
    return {QStringLiteral("get_rptr_offs"), {}, true};
}
RigctlCommand RigctlCommand::setRptrOffs(int hz)
{
    return {QStringLiteral("set_rptr_offs"), {number(hz)}, true};
}
RigctlCommand RigctlCommand::vfoOp(VfoOp op)
{
    return {QStringLiteral("vfo_op"), {opName(op)}, true};
}

// The VFO argument goes before the command's own. In VFO mode an extended set_freq of 14074000
// becomes +\set_freq currVFO 14074000, outside it +\set_freq 14074000, each ended by a line feed.
QByteArray RigctlCommand::line(bool vfoMode) const
{
    QStringList parts;
    parts << (m_extended ? QStringLiteral("+\\") : QStringLiteral("\\")) + m_name;
    if (vfoMode && m_takesVfo)
        parts << QStringLiteral("currVFO");
    parts << m_args;
    return parts.join(QLatin1Char(' ')).toLatin1() + '\n';
}

QString RigctlCommand::text() const
{
    return (QStringList{m_name} + m_args).join(QLatin1Char(' '));
}

// Arguments travel unquoted and separated by spaces, so one that is empty or holds a space would
// shift those behind it. -600, + and VFOA pass; ?, 1.5 and an empty string do not.
bool RigctlCommand::isWellFormed() const
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_]+$"));
    static const QRegularExpression arg(QStringLiteral("^(?:[A-Za-z0-9_]+|-?[0-9]+|[+-])$"));
    if (!word.match(m_name).hasMatch())
        return false;
    for (const QString &a : m_args) {
        if (!arg.match(a).hasMatch())
            return false;
    }
    return true;
}

bool RigctlCommand::changesRig() const
{
    return m_name.startsWith(QLatin1String("set_")) || m_name == QLatin1String("vfo_op");
}

QString RigctlClient::Reply::value(int index) const
{
    return index >= 0 && index < records.size() ? records.at(index).value : QString();
}

// The first record with the key wins. Lines that had no key are stored with an empty one and are
// reached by index.
QString RigctlClient::Reply::value(QLatin1String key) const
{
    for (const Record &record : records) {
        if (record.key == key)
            return record.value;
    }
    return QString();
}

RigctlClient::RigctlClient(QObject *parent) : QObject(parent)
{
    // One timer serves the connection, the handshake and each command in turn, since only one of
    // them is waited for at a time; onTimeout() tells them apart by m_state.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RigctlClient::onTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &RigctlClient::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &RigctlClient::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &RigctlClient::onSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &RigctlClient::onSocketError);
}

// Commands still waiting are dropped without running their callbacks, unlike in fail().
RigctlClient::~RigctlClient()
{
    // Nothing may call back into an owner that is being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

void RigctlClient::open(const QString &host, quint16 port)
{
    if (m_state != State::Closed)
        return;
    m_buffer.clear();
    m_vfoMode = false;
    m_state = State::Connecting;
    m_timer.start(kConnectTimeoutMs);
    m_socket.connectToHost(host, port);
}

void RigctlClient::close(const QString &reason)
{
    if (m_state == State::Closed)
        return;
    fail(reason.isEmpty() ? QStringLiteral("closed") : reason);
}

// False means the command was not taken and its callback will not run. After true the callback may
// already have run, because pump() can write at once and a failed write ends in fail().
bool RigctlClient::send(const RigctlCommand &command, Callback callback, Queue queue, const QString &slot)
{
    if (m_state != State::Ready || !command.isWellFormed())
        return false;
    std::deque<Entry> &entries = queue == Queue::Request ? m_requests : m_polls;
    if (!slot.isEmpty()) {
        // Only waiting commands are replaced; one already sent keeps its callback. The new command
        // takes the old one's place, even when the queue is full: with set_freq 14000000 waiting,
        // set_freq 14010000 in the same slot is the only one of the two sent.
        for (Entry &entry : entries) {
            if (entry.slot == slot) {
                // The entry is complete before the old callback runs, and the queue is not touched
                // afterwards, since that callback may call send() and change it.
                Callback old = std::move(entry.callback);
                entry.command = command;
                entry.callback = std::move(callback);
                Reply superseded;
                superseded.failure = QStringLiteral("superseded by a newer request");
                if (old)
                    old(superseded);
                return true;
            }
        }
    }
    if (qsizetype(m_requests.size() + m_polls.size()) >= kMaxQueued)
        return false;
    entries.push_back(Entry{command, std::move(callback), slot});
    pump();
    return true;
}

int RigctlClient::pending() const
{
    return int(m_requests.size() + m_polls.size()) + (m_current ? 1 : 0);
}

void RigctlClient::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = State::Handshake;
    m_timer.start(m_requestTimeoutMs);
    // Written past the queues, which take commands only in Ready, and without currVFO, since
    // whether to add it is what this asks.
    m_socket.write(RigctlCommand::checkVfo().line(false));
}

void RigctlClient::onReadyRead()
{
    m_buffer += m_socket.readAll();
    if (m_buffer.size() > kMaxBuffered) {
        fail(QStringLiteral("rigctld sent more than expected"));
        return;
    }
    qsizetype newline;
    while (m_state != State::Closed && (newline = m_buffer.indexOf('\n')) >= 0) {
        QString line = QString::fromUtf8(m_buffer.constData(), newline);
        m_buffer.remove(0, newline + 1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!handleLine(line))
            return;
    }
    // Sends what still waits when no callback sent anything. Doing it after the loop lets a stray
    // line behind an RPRT meet an empty m_current and fail, not pass for part of the next answer.
    if (m_state == State::Ready)
        pump();
}

// False when the connection was given up because of this line.
bool RigctlClient::handleLine(const QString &line)
{
    if (m_state == State::Handshake) {
        // Plain "0"/"1", or "ChkVFO: 1" from rigctld versions that label it.
        const QString value = line.section(QLatin1Char(':'), -1).trimmed();
        bool ok = false;
        const int vfoMode = value.toInt(&ok);
        if (!ok) {
            fail(QStringLiteral("unexpected greeting from rigctld: \"%1\"").arg(line.left(80)));
            return false;
        }
        m_vfoMode = vfoMode != 0;
        m_timer.stop();
        // Set before the signal so that its receivers can send() at once; they may also close(),
        // hence the check after it.
        m_state = State::Ready;
        emit ready();
        return m_state != State::Closed;
    }
    if (!m_current) {
        fail(QStringLiteral("rigctld sent a line nobody asked for: \"%1\"").arg(line.left(80)));
        return false;
    }
    // Checked before the echo, so a bare status ends a command too. A non-zero code still counts
    // as answered and leaves the connection open.
    if (line.startsWith(QLatin1String("RPRT "))) {
        bool ok = false;
        const int code = line.mid(5).trimmed().toInt(&ok);
        if (!ok) {
            fail(QStringLiteral("unreadable status from rigctld: \"%1\"").arg(line.left(80)));
            return false;
        }
        m_timer.stop();
        // m_current and m_reply are emptied before the callback, which may call send() and so have
        // pump() start the next command.
        Entry done = std::move(*m_current);
        m_current.reset();
        Reply reply = std::move(m_reply);
        reply.answered = true;
        reply.code = code;
        m_reply = Reply();
        if (done.command.changesRig())
            qCDebug(lcRig).noquote() << "rigctld:" << done.command.text() << "->"
                                     << HamlibTables::errorText(code);
        if (done.callback)
            done.callback(reply);
        return m_state != State::Closed;
    }
    if (!m_echoSeen) {
        // The extended protocol repeats the command's long name first; anything else means the
        // two sides no longer agree which answer belongs to which question.
        if (!line.startsWith(m_current->command.name() + QLatin1Char(':'))) {
            fail(QStringLiteral("rigctld answered \"%1\" to %2")
                     .arg(line.left(80), m_current->command.name()));
            return false;
        }
        m_echoSeen = true;
        return true;
    }
    if (m_reply.records.size() >= kMaxRecords) {
        fail(QStringLiteral("rigctld sent more than expected"));
        return false;
    }
    // "Frequency: 14074000" gives that key and value. The first colon must be followed by white
    // space, else the whole line becomes a record without a key.
    static const QRegularExpression keyValue(QStringLiteral("^([^:]+):\\s+(.*)$"));
    const QRegularExpressionMatch match = keyValue.match(line);
    if (match.hasMatch())
        m_reply.records.append(Record{match.captured(1), match.captured(2).trimmed()});
    else
        m_reply.records.append(Record{QString(), line.trimmed()});
    return true;
}

void RigctlClient::pump()
{
    // Only one command is out at a time, because handleLine() credits every line that arrives to
    // m_current.
    if (m_state != State::Ready || m_current)
        return;
    // Requests go first: a poll leaves only when no request waits, though a poll in flight is not
    // interrupted.
    std::deque<Entry> &entries = !m_requests.empty() ? m_requests : m_polls;
    if (entries.empty())
        return;
    if (&entries == &m_requests)
        ++m_requestsSent;
    m_current = std::move(entries.front());
    entries.pop_front();
    m_reply = Reply();
    m_echoSeen = false;
    const QByteArray line = m_current->command.line(m_vfoMode);
    // Started once per command and not renewed as lines arrive, so the limit covers the whole
    // answer up to its RPRT.
    m_timer.start(m_requestTimeoutMs);
    // Out now: rigctld answers one line at a time, and each wait in the event loop is a wake-up.
    if (sendNow(m_socket, line) != line.size())
        fail(QStringLiteral("cannot write to rigctld: %1").arg(m_socket.errorString()));
}

void RigctlClient::onSocketError()
{
    // errorOccurred and disconnected can both report the same loss; the first closes the client
    // and the second ends here.
    if (m_state == State::Closed)
        return;
    const bool refused = m_state == State::Connecting;
    fail(refused ? m_socket.errorString()
                 : QStringLiteral("rigctld closed the connection (%1)").arg(m_socket.errorString()));
}

void RigctlClient::onTimeout()
{
    switch (m_state) {
    case State::Connecting:
        fail(QStringLiteral("no connection within %1 s").arg(kConnectTimeoutMs / 1000));
        break;
    case State::Handshake:
    case State::Ready:
        // The connection goes, not just the command, because a late answer would be taken for the
        // next one's. The division keeps fractions: 2500 ms reads 2.5 s.
        fail(QStringLiteral("no answer from rigctld within %1 s").arg(m_requestTimeoutMs / 1000.0));
        break;
    case State::Closed:
        break;
    }
}

void RigctlClient::fail(const QString &reason)
{
    if (m_state == State::Closed)
        return;
    // Set first: abort() can emit disconnected, and the callbacks below may call send(), which
    // must be refused by then.
    m_state = State::Closed;
    m_timer.stop();
    m_buffer.clear();
    m_socket.abort();

    // Every command not answered is given up, whether or not it went out; none is sent again.
    std::deque<Entry> lost;
    // Everything moves out before any callback runs, so callbacks meet empty queues. The command
    // in flight comes first, then requests, then polls.
    if (m_current)
        lost.push_back(std::move(*m_current));
    m_current.reset();
    for (Entry &entry : m_requests)
        lost.push_back(std::move(entry));
    for (Entry &entry : m_polls)
        lost.push_back(std::move(entry));
    m_requests.clear();
    m_polls.clear();
    m_reply = Reply();

    Reply reply;
    reply.failure = reason;
    for (Entry &entry : lost) {
        if (entry.callback)
            entry.callback(reply);
    }
    // Comes after the callbacks, so a receiver hears of the loss once the lost commands have been
    // reported.
    emit closed(reason);
}
