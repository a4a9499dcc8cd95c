// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusBridge.h"

#include "Log.h"

#include <ClientCall.h>
#include <QDBusError>

using RigbusClient::errorText;

// Carries values one way and requests the other between RigSync and the shared Rigbus object. A
// change in the rig's values arrives as a queued signal, is compared with m_written and goes out
// as one setFields call, while an event from Rigbus makes its handler read the requested value and
// pass it to RigSync. m_written holds good for one attachment only, so it is emptied on attach and
// on detach. After attaching, the full write comes before Advise, so the rig's values are in place
// before events are asked for. A failed write gives the session up through lose, whereas a failed
// read drops just that request.
RigbusBridge::RigbusBridge(RigSync *sync, const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent), m_sync(sync),
      m_session(bus, RigbusSession::Options::sameWait(options.callTimeoutMs, options.firstRetryMs,
                                                      options.maxRetryMs, lcBus))
{
    connect(&m_session, &RigbusSession::attached, this, &RigbusBridge::onAttached);
    connect(&m_session, &RigbusSession::detached, this, [this] { m_written.clear(); });
    // Queued: values are written from the event loop, never from inside a rigctld answer.
    connect(m_sync, &RigSync::valuesChanged, this, &RigbusBridge::writeChanged, Qt::QueuedConnection);
}

RigbusBridge::~RigbusBridge() = default;

void RigbusBridge::start()
{
    m_session.attach();
}

void RigbusBridge::onAttached()
{
    // A fresh object may hold another program's values or the defaults: write everything.
    m_written.clear();
    // When this is false the session is not attached or writeWhole has already given it up, so
    // there is nothing left to register a listener with.
    if (!writeAll())
        return;
    // RbManListener is a private base, so the conversion of this to it has to happen inside the
    // class; a lambda written in a member function has that access.
    const auto cookie = m_session.call([this](RbMan &man) { return man.Advise(this); });
    if (!cookie)
        m_session.lose(QStringLiteral("cannot listen to RbMan: %1").arg(errorText(cookie.error())));
}

// Returns true when Rigbus took the values or there were none to write. False means not attached
// or a failed call, and then lose has been called already, so callers just stop.
bool RigbusBridge::writeWhole(const QVariantMap &values)
{
    if (!m_session.isAttached())
        return false;
    if (values.isEmpty())
        return true;
    // One call for one reading: nobody ever sees the new frequency beside the old mode.
    const auto result = m_session.call(&RbMan::setFields, values);
    if (!result) {
        m_session.lose(QStringLiteral("cannot write %1: %2")
                           .arg(values.keys().join(QLatin1Char(' ')), errorText(result.error())));
        return false;
    }
    // Merged only after the call succeeded. Names in values are overwritten and the others stay,
    // so writing Freq alone keeps what is remembered of Mode.
    m_written.insert(values);
    return true;
}

void RigbusBridge::writeChanged(const QStringList &names)
{
    if (!m_session.isAttached())
        return;
    // The signal is queued, so this takes the values as they are now, not as they were when it was
    // emitted. If Freq goes from 14.074 to 14.075 to 14.076 before the event loop runs, the first
    // call writes 14.076 and the second finds nothing different and sends nothing.
    const QVariantMap values = m_sync->values();
    QVariantMap changed;
    for (const QString &name : names) {
        const QVariant value = values.value(name);
        // A name that RigSync no longer has a value for is skipped, so Rigbus keeps the last value
        // written for it.
        if (value.isValid() && (!m_written.contains(name) || m_written.value(name) != value))
            changed.insert(name, value);
    }
    writeWhole(changed);
}

bool RigbusBridge::writeAll()
{
    return writeWhole(m_sync->values());
}

void RigbusBridge::answerRefresh()
{
    // Reading the rig takes time, and the session may have gone since the refresh was asked for.
    if (!m_session.isAttached())
        return;
    if (!writeAll())
        return;
    // Sent after the full write, so that whoever waits for the OK finds the fresh values already
    // there.
    const auto ok = m_session.call(&RbMan::SetOK);
    if (!ok)
        m_session.lose(QStringLiteral("cannot send OK: %1").arg(errorText(ok.error())));
}

void RigbusBridge::shutdown()
{
    // Has to go out before stop, while the session is still attached. The result is ignored
    // because the session ends next either way.
    if (m_session.isAttached())
        m_session.call(&RbMan::putCAT, Rigbus::rblCATOff);
    m_session.stop();
}

// Unwraps the result of a call, or logs a warning and returns nothing so that the handler sends no
// request. The name in what serves the log only.
template <typename T> std::optional<T> RigbusBridge::read(const char *what, RbResult<T> result)
{
    if (result)
        return *result;
    qCWarning(lcBus).noquote() << QStringLiteral("cannot read %1 from Rigbus: %2; request ignored")
                                      .arg(QLatin1String(what), errorText(result.error()));
    return std::nullopt;
}

// Each handler reads the requested values while Rigbus is still delivering the event, so the
// request acted on is exactly the one that raised it.

void RigbusBridge::RaiseFreq()
{
    if (const auto mhz = read("NewFreq", m_session.call(&RbMan::NewFreq)))
        m_sync->requestFreq(*mhz);
}

void RigbusBridge::RaiseMode()
{
    const auto mode = read("NewMode", m_session.call(&RbMan::NewMode));
    if (!mode)
        return;
    // A client that speaks hamlib's words (rigbus-rigctld) stores them first: PKTLSB or a 1800 Hz
    // passband reach the rig as asked, as long as they agree with the mode code.
    const auto detail = read("the requested rig mode", m_session.call(&RbMan::detail));
    // A failed read of the detail fields ends up as an empty token too, so the request still goes
    // out by its mode code alone.
    const QString token = detail ? detail->value(QStringLiteral("NewRigMode")).toString() : QString();
    if (token.isEmpty()) {
        m_sync->requestMode(*mode);
        return;
    }
    // A missing NewRigWidth turns into 0 here.
    const int width = detail->value(QStringLiteral("NewRigWidth")).toInt();
    m_sync->requestMode(*mode, token, width);
    // Used once: a later SetMode from a client that only knows the codes must not inherit it.
    const auto cleared =
        m_session.call(&RbMan::setFields, QVariantMap{{QStringLiteral("NewRigMode"), QString()},
                                                      {QStringLiteral("NewRigWidth"), qint32(0)}});
    if (!cleared)
        m_session.lose(QStringLiteral("cannot clear NewRigMode: %1").arg(errorText(cleared.error())));
}

void RigbusBridge::RaiseFilter()
{
    if (const auto filter = read("NewFilter", m_session.call(&RbMan::NewFilter)))
        m_sync->requestFilter(*filter);
}

void RigbusBridge::RaiseTXFreq()
{
    if (const auto mhz = read("NewTXFreq", m_session.call(&RbMan::NewTXFreq)))
        m_sync->requestTXFreq(*mhz);
}

void RigbusBridge::RaiseSplit()
{
    if (const auto split = read("NewSplit", m_session.call(&RbMan::NewSplit)))
        m_sync->requestSplit(*split);
}

void RigbusBridge::RaiseVFO()
{
    if (const auto vfo = read("NewVFO", m_session.call(&RbMan::NewVFO)))
        m_sync->requestVfo(*vfo);
}

void RigbusBridge::RaisePTT()
{
    if (const auto ptt = read("NewPTT", m_session.call(&RbMan::NewPTT)))
        m_sync->requestPtt(*ptt);
}

void RigbusBridge::RaiseMemory()
{
    if (const auto channel = read("NewMemory", m_session.call(&RbMan::NewMemory)))
        m_sync->requestMemory(*channel);
}

void RigbusBridge::RaiseRPT()
{
    // An offset and a direction make one request, so neither is sent without the other. If the
    // offset cannot be read, the direction is not asked for and one warning is logged.
    const auto offset = read("NewRPTOffset", m_session.call(&RbMan::NewRPTOffset));
    const auto direction = offset ? read("NewRPT", m_session.call(&RbMan::NewRPT)) : std::nullopt;
    if (offset && direction)
        m_sync->requestRpt(*offset, *direction);
}

void RigbusBridge::RaiseClarifier()
{
    // Each read depends on the one before it, so the first failure ends the chain with a single
    // warning and no partial request.
    const auto offset = read("NewClarOffset", m_session.call(&RbMan::NewClarOffset));
    const auto rx = offset ? read("NewRXClar", m_session.call(&RbMan::NewRXClar)) : std::nullopt;
    const auto tx = rx ? read("NewTXClar", m_session.call(&RbMan::NewTXClar)) : std::nullopt;
    if (offset && rx && tx)
        m_sync->requestClarifier(*offset, *rx, *tx);
}

void RigbusBridge::RaiseTuner()
{
    if (const auto tuner = read("NewTuner", m_session.call(&RbMan::NewTuner)))
        m_sync->requestTuner(*tuner);
}

void RigbusBridge::RaiseDial()
{
    if (const auto locked = read("NewLockedDial", m_session.call(&RbMan::NewLockedDial)))
        m_sync->requestDial(*locked);
}

void RigbusBridge::RaiseUpDown()
{
    if (const auto step = read("NewStep", m_session.call(&RbMan::NewStep)))
        m_sync->requestUpDown(*step);
}

void RigbusBridge::RaiseStepOpFreq()
{
    if (const auto direction = read("NewStepOpFreq", m_session.call(&RbMan::NewStepOpFreq)))
        m_sync->requestStepOpFreq(*direction);
}

void RigbusBridge::RaiseBand()
{
    if (const auto band = read("NewBand", m_session.call(&RbMan::NewBand)))
        m_sync->requestBand(*band);
}

void RigbusBridge::RaiseAeqB()
{
    m_sync->requestAeqB();
}

void RigbusBridge::RaiseVFOM()
{
    m_sync->requestVfoToMemory();
}

void RigbusBridge::RaiseResetSMeter()
{
    m_sync->resetSMeter();
}

void RigbusBridge::RaiseRefresh()
{
    // Answered from the event loop once the rig has been read afresh, after Refresh has returned.
    m_sync->refresh([this] { QTimer::singleShot(0, this, &RigbusBridge::answerRefresh); });
}
