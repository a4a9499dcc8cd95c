// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigFollower.h"

#include "Log.h"

#include <Rigbus.h>

// Mirrors five fields of the Rigbus record into m_state and emits changed() when they or the
// running flag alter. The session's attached signal sets the flag and takes the whole record,
// recordChanged updates it while running, and detached resets it to defaults. Between attaching
// and detaching, a repeating timer also asks the session for a read.
RigFollower::RigFollower(const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent),
      m_session(bus, RigbusSession::Options::sameWait(options.callTimeoutMs, options.firstRetryMs,
                                                      options.maxRetryMs, lcWeb))
{
    // The page shows five of the record's fields; news of the others is not worth waking up for.
    m_session.follow({Rigbus::manInterface()},
                     {QStringLiteral("Freq"), QStringLiteral("Mode"), QStringLiteral("PTT"),
                      QStringLiteral("CAT"), QStringLiteral("SMeter")});
    connect(&m_session, &RigbusSession::attached, this, &RigFollower::attached);
    connect(&m_session, &RigbusSession::detached, this, &RigFollower::detached);
    connect(&m_session, &RigbusSession::recordChanged, this, [this] {
        // News that comes before attached() can be passed over, since that takes the whole record.
        if (m_state.running)
            take(m_session.record());
    });
    connect(&m_session, &RigbusSession::readFailed, this, [this](const QString &why) {
        m_session.lose(QStringLiteral("cannot read the record: %1").arg(why));
    });
    // Asynchronous: a Rigbus that hangs must not hold up the pages.
    m_backstop.setInterval(options.backstopMs);
    connect(&m_backstop, &QTimer::timeout, &m_session, &RigbusSession::requestRead);
}

RigFollower::~RigFollower() = default;

void RigFollower::start()
{
    m_session.attach();
}

void RigFollower::stop()
{
    // Stopped first, so that the timer asks no read of a stopped session.
    m_backstop.stop();
    m_session.stop();
}

// The session has read the whole record before it says so.
void RigFollower::attached()
{
    const bool wasRunning = m_state.running;
    m_state.running = true;
    // take() is the first operand, so it runs in either case and signals if a field differs. If
    // none does, a state that was not running before still needs the signal for its flag.
    if (!take(m_session.record()) && !wasRunning)
        emit changed();
    m_backstop.start();
}

void RigFollower::detached()
{
    m_backstop.stop();
    // A detach while not running stays silent, so one loss is told once.
    if (m_state.running) {
        m_state = WebProtocol::Rig();
        emit changed();
    }
}

// A key missing from values leaves its field as it was. Several differences give one changed(),
// sent after all of them are stored.
bool RigFollower::take(const QVariantMap &values)
{
    bool any = false;
    const auto pick = [&](const char *name, auto &field) {
        const auto it = values.constFind(QLatin1String(name));
        if (it == values.constEnd())
            return;
        using Field = std::remove_reference_t<decltype(field)>;
        const Field next = it->value<Field>();
        if (next != field) {
            field = next;
            any = true;
        }
    };
    pick("Freq", m_state.freq);
    pick("Mode", m_state.mode);
    pick("PTT", m_state.ptt);
    pick("CAT", m_state.cat);
    pick("SMeter", m_state.smeter);
    if (any)
        emit changed();
    return any;
}
