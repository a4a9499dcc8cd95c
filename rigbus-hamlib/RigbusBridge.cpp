// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusBridge.h"

#include "Log.h"

#include <ClientCall.h>
#include <QDBusError>

using CallGuard = RigbusClient::CallDepthGuard;
using RigbusClient::errorText;

RigbusBridge::RigbusBridge(RigSync *sync, const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent), m_sync(sync), m_bus(bus), m_options(options),
      m_backoff(options.firstRetryMs, options.maxRetryMs),
      m_watcher(Rigbus::serviceName(), bus, QDBusServiceWatcher::WatchForUnregistration)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &RigbusBridge::attach);
    // A Rigbus that vanished (crash, kill) is noticed at once rather than at the next write.
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_man)
            detach(QStringLiteral("Rigbus left the bus"));
    });
    // Queued: values are written from the event loop, never from inside a rigctld answer.
    connect(m_sync, &RigSync::valuesChanged, this, &RigbusBridge::writeChanged, Qt::QueuedConnection);
}

RigbusBridge::~RigbusBridge()
{
    m_man.reset();
    m_connector.reset();
}

void RigbusBridge::start()
{
    attach();
}

void RigbusBridge::attach()
{
    if (m_man || m_stopping)
        return;
    auto connector = RbConnector::create(m_bus, m_options.callTimeoutMs);
    if (!connector) {
        detachNow(QStringLiteral("cannot create a connector: %1").arg(errorText(connector.error())));
        return;
    }
    auto man = (*connector)->rbMan();
    if (!man) {
        detachNow(QStringLiteral("cannot take RbMan: %1").arg(errorText(man.error())));
        return;
    }
    m_connector = std::move(*connector);
    m_man = std::move(*man);
    m_man->setTimeout(m_options.callTimeoutMs);

    // A fresh object may hold another program's values or the defaults: write everything.
    m_written.clear();
    if (!writeAll())
        return;
    const auto cookie = m_man->Advise(this);
    if (!cookie) {
        detach(QStringLiteral("cannot listen to RbMan: %1").arg(errorText(cookie.error())));
        return;
    }
    m_backoff.reset();
    if (m_failureLogged || m_everAttached)
        qCInfo(lcBus) << "Rigbus is reachable again; all values written";
    else
        qCInfo(lcBus) << "attached to Rigbus";
    m_failureLogged = false;
    m_everAttached = true;
    emit attached();
}

void RigbusBridge::detach(const QString &why)
{
    if (!m_man || m_detachQueued)
        return;
    // Never tear the proxy down from inside one of its own calls or events.
    m_detachQueued = true;
    QTimer::singleShot(0, this, [this, why] {
        if (m_callDepth > 0) {
            m_detachQueued = false;
            detach(why);
            return;
        }
        m_detachQueued = false;
        detachNow(why);
    });
}

void RigbusBridge::detachNow(const QString &why)
{
    const bool wasAttached = m_man != nullptr;
    m_man.reset();
    m_connector.reset();
    m_written.clear();
    if (!m_failureLogged) {
        if (wasAttached)
            qCWarning(lcBus).noquote() << QStringLiteral("lost Rigbus: %1; retrying").arg(why);
        else
            qCWarning(lcBus).noquote()
                << QStringLiteral("Rigbus is not reachable: %1; retrying every %2 s at most")
                       .arg(why)
                       .arg(m_backoff.maxMs() / 1000.0);
        m_failureLogged = true;
    } else {
        qCDebug(lcBus).noquote() << "Rigbus still not reachable:" << why;
    }
    if (wasAttached)
        emit detached();
    scheduleAttach();
}

void RigbusBridge::scheduleAttach()
{
    if (!m_stopping)
        m_retryTimer.start(m_backoff.next());
}

bool RigbusBridge::writeWhole(const QVariantMap &values)
{
    if (!m_man || m_detachQueued)
        return false;
    if (values.isEmpty())
        return true;
    // One call for one reading: nobody ever sees the new frequency beside the old mode.
    const auto result = m_man->setFields(values);
    if (!result) {
        detach(QStringLiteral("cannot write %1: %2")
                   .arg(values.keys().join(QLatin1Char(' ')), errorText(result.error())));
        return false;
    }
    m_written.insert(values);
    return true;
}

void RigbusBridge::writeChanged(const QStringList &names)
{
    if (!m_man)
        return;
    const QVariantMap values = m_sync->values();
    QVariantMap changed;
    for (const QString &name : names) {
        const QVariant value = values.value(name);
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
    if (!m_man || m_detachQueued)
        return;
    if (!writeAll())
        return;
    CallGuard guard(m_callDepth);
    const auto ok = m_man->SetOK();
    if (!ok)
        detach(QStringLiteral("cannot send OK: %1").arg(errorText(ok.error())));
}

void RigbusBridge::shutdown()
{
    m_stopping = true;
    m_retryTimer.stop();
    if (m_man && !m_detachQueued)
        m_man->putCAT(Rigbus::rblCATOff);
    m_man.reset();
    m_connector.reset();
}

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
    if (const auto mhz = read("NewFreq", m_man->NewFreq()))
        m_sync->requestFreq(*mhz);
}

void RigbusBridge::RaiseMode()
{
    const auto mode = read("NewMode", m_man->NewMode());
    if (!mode)
        return;
    // A client that speaks hamlib's words (rigbus-rigctld) stores them first: PKTLSB or a 1800 Hz
    // passband reach the rig as asked, as long as they agree with the mode code.
    const auto detail = read("the requested rig mode", m_man->detail());
    const QString token = detail ? detail->value(QStringLiteral("NewRigMode")).toString() : QString();
    if (token.isEmpty()) {
        m_sync->requestMode(*mode);
        return;
    }
    const int width = detail->value(QStringLiteral("NewRigWidth")).toInt();
    m_sync->requestMode(*mode, token, width);
    // Used once: a later SetMode from a client that only knows the codes must not inherit it.
    const auto cleared = m_man->setFields(
        {{QStringLiteral("NewRigMode"), QString()}, {QStringLiteral("NewRigWidth"), qint32(0)}});
    if (!cleared)
        detach(QStringLiteral("cannot clear NewRigMode: %1").arg(errorText(cleared.error())));
}

void RigbusBridge::RaiseFilter()
{
    if (const auto filter = read("NewFilter", m_man->NewFilter()))
        m_sync->requestFilter(*filter);
}

void RigbusBridge::RaiseTXFreq()
{
    if (const auto mhz = read("NewTXFreq", m_man->NewTXFreq()))
        m_sync->requestTXFreq(*mhz);
}

void RigbusBridge::RaiseSplit()
{
    if (const auto split = read("NewSplit", m_man->NewSplit()))
        m_sync->requestSplit(*split);
}

void RigbusBridge::RaiseVFO()
{
    if (const auto vfo = read("NewVFO", m_man->NewVFO()))
        m_sync->requestVfo(*vfo);
}

void RigbusBridge::RaisePTT()
{
    if (const auto ptt = read("NewPTT", m_man->NewPTT()))
        m_sync->requestPtt(*ptt);
}

void RigbusBridge::RaiseMemory()
{
    if (const auto channel = read("NewMemory", m_man->NewMemory()))
        m_sync->requestMemory(*channel);
}

void RigbusBridge::RaiseRPT()
{
    const auto offset = read("NewRPTOffset", m_man->NewRPTOffset());
    const auto direction = offset ? read("NewRPT", m_man->NewRPT()) : std::nullopt;
    if (offset && direction)
        m_sync->requestRpt(*offset, *direction);
}

void RigbusBridge::RaiseClarifier()
{
    const auto offset = read("NewClarOffset", m_man->NewClarOffset());
    const auto rx = offset ? read("NewRXClar", m_man->NewRXClar()) : std::nullopt;
    const auto tx = rx ? read("NewTXClar", m_man->NewTXClar()) : std::nullopt;
    if (offset && rx && tx)
        m_sync->requestClarifier(*offset, *rx, *tx);
}

void RigbusBridge::RaiseTuner()
{
    if (const auto tuner = read("NewTuner", m_man->NewTuner()))
        m_sync->requestTuner(*tuner);
}

void RigbusBridge::RaiseDial()
{
    if (const auto locked = read("NewLockedDial", m_man->NewLockedDial()))
        m_sync->requestDial(*locked);
}

void RigbusBridge::RaiseUpDown()
{
    if (const auto step = read("NewStep", m_man->NewStep()))
        m_sync->requestUpDown(*step);
}

void RigbusBridge::RaiseStepOpFreq()
{
    if (const auto direction = read("NewStepOpFreq", m_man->NewStepOpFreq()))
        m_sync->requestStepOpFreq(*direction);
}

void RigbusBridge::RaiseBand()
{
    if (const auto band = read("NewBand", m_man->NewBand()))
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
