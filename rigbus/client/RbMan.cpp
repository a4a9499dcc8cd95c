// SPDX-License-Identifier: GPL-3.0-or-later
#include "RbMan.h"

#include "ClientCall.h"
#include "RbManSink.h"
#include "Rigbus.h"
#include "rbmansinkadaptor.h"

#include <QAtomicInteger>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>

using namespace RigbusClient;

QDBusError RigbusClient::releasedError()
{
    return makeError(Rigbus::errorReleased(), QStringLiteral("The reference was released already"));
}

RbMan::RbMan(const QDBusConnection &bus, const QString &service, const QString &path, int timeoutMs)
    : m_bus(bus), m_service(service), m_path(path), m_timeout(timeoutMs)
{
}

RbMan::~RbMan()
{
    for (auto it = m_sinks.cbegin(); it != m_sinks.cend(); ++it) {
        sendWithoutWaiting(m_bus, message(Rigbus::manInterface(), QStringLiteral("Unadvise"),
                                          {QVariant::fromValue(it.key())}));
        m_bus.unregisterObject(it.value()->objectName());
        delete it.value();
    }
    if (!m_released)
        sendWithoutWaiting(m_bus, message(Rigbus::manInterface(), QStringLiteral("Release"), {}));
}

QDBusMessage RbMan::message(const QString &interface, const QString &member, const QVariantList &args) const
{
    return methodCall(m_service, m_path, interface, member, args);
}

RbResult<QVariant> RbMan::get(const QString &name) const
{
    if (m_released)
        return releasedError();
    const QDBusMessage answer = m_bus.call(message(QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("Get"), {Rigbus::manInterface(), name}),
                                           QDBus::Block, m_timeout);
    auto value = replyValue<QDBusVariant>(answer);
    if (!value)
        return value.error();
    return value->variant();
}

template <typename T> RbResult<T> RbMan::getAs(const QString &name) const
{
    auto value = get(name);
    if (!value)
        return value.error();
    if (value->metaType() != QMetaType::fromType<T>()) {
        return makeError(
            QDBusError::errorString(QDBusError::InvalidSignature),
            QStringLiteral("Property %1 came back as %2").arg(name, QLatin1String(value->typeName())));
    }
    return value->template value<T>();
}

RbResult<void> RbMan::put(const QString &name, const QVariant &value)
{
    if (m_released)
        return releasedError();
    return replyVoid(
        m_bus.call(message(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                           {Rigbus::manInterface(), name, QVariant::fromValue(QDBusVariant(value))}),
                   QDBus::Block, m_timeout));
}

RbResult<void> RbMan::command(const QString &name, const QVariantList &args)
{
    if (m_released)
        return releasedError();
    // The server tells every listener before it answers, ours included: keep serving them while
    // waiting. Not with QDBus::BlockWithGui: an answer that comes back before Qt starts to wait for
    // it is missed there, and the call never returns. The watcher sees an answer whenever it came.
    QDBusPendingCall pending = m_bus.asyncCall(message(Rigbus::manInterface(), name, args), m_timeout);
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        if (!watcher.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return replyVoid(pending.reply());
}

RbResult<QVariant> RbMan::property(const QString &name) const
{
    return get(name);
}

RbResult<void> RbMan::setProperty(const QString &name, const QVariant &value)
{
    return put(name, value);
}

RbResult<QVariantMap> RbMan::properties() const
{
    if (m_released)
        return releasedError();
    const QDBusMessage answer = m_bus.call(message(QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("GetAll"), {Rigbus::manInterface()}),
                                           QDBus::Block, m_timeout);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return replyVoid(answer).error();
    const QVariantList args = answer.arguments();
    if (args.size() != 1 || !args.at(0).canConvert<QDBusArgument>())
        return makeError(QDBusError::errorString(QDBusError::InvalidSignature),
                         QStringLiteral("Unexpected reply of signature '%1'").arg(answer.signature()));
    QVariantMap all;
    args.at(0).value<QDBusArgument>() >> all;
    return all;
}

RbResult<void> RbMan::call(const QString &name, const QVariantList &args)
{
    return command(name, args);
}

RbResult<quint32> RbMan::Advise(RbManListener *listener)
{
    if (m_released)
        return releasedError();
    static QAtomicInteger<quint64> serial;
    auto *sink = new RbManSink(listener);
    new RbManSinkAdaptor(sink);
    const QString path = QStringLiteral("/org/rigbus/Listener/%1").arg(++serial);
    sink->setObjectName(path);
    if (!m_bus.registerObject(path, sink, QDBusConnection::ExportAdaptors)) {
        delete sink;
        return makeError(QDBusError::errorString(QDBusError::Failed),
                         QStringLiteral("Cannot export the listener at %1").arg(path));
    }
    auto cookie = replyValue<quint32>(m_bus.call(message(Rigbus::manInterface(), QStringLiteral("Advise"),
                                                         {QVariant::fromValue(QDBusObjectPath(path))}),
                                                 QDBus::Block, m_timeout));
    if (!cookie) {
        m_bus.unregisterObject(path);
        delete sink;
        return cookie.error();
    }
    m_sinks.insert(*cookie, sink);
    return cookie;
}

RbResult<void> RbMan::Unadvise(quint32 cookie)
{
    if (m_released)
        return releasedError();
    auto result = replyVoid(
        m_bus.call(message(Rigbus::manInterface(), QStringLiteral("Unadvise"), {QVariant::fromValue(cookie)}),
                   QDBus::Block, m_timeout));
    if (RbManSink *sink = m_sinks.take(cookie)) {
        m_bus.unregisterObject(sink->objectName());
        // It may be the very sink whose handler is running now.
        sink->deleteLater();
    }
    return result;
}

RbResult<bool> RbMan::QueryInterface(const QString &interfaceId) const
{
    if (m_released)
        return releasedError();
    return replyValue<bool>(
        m_bus.call(message(Rigbus::manInterface(), QStringLiteral("QueryInterface"), {interfaceId}),
                   QDBus::Block, m_timeout));
}

RbResult<void> RbMan::Release()
{
    if (m_released)
        return releasedError();
    m_released = true;
    return replyVoid(
        m_bus.call(message(Rigbus::manInterface(), QStringLiteral("Release"), {}), QDBus::Block, m_timeout));
}

// Operation table, in the interface's order.

RbResult<void> RbMan::SetData(qint32 l1, qint32 l2, double d, const QString &s)
{
    return command(QStringLiteral("SetData"), {QVariant::fromValue(l1), QVariant::fromValue(l2),
                                               QVariant::fromValue(d), QVariant::fromValue(s)});
}

RbResult<void> RbMan::putNewsData(const QString &value)
{
    return put(QStringLiteral("NewsData"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::NewsData() const
{
    return getAs<QString>(QStringLiteral("NewsData"));
}

RbResult<void> RbMan::putsData(const QString &value)
{
    return put(QStringLiteral("sData"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::sData() const
{
    return getAs<QString>(QStringLiteral("sData"));
}

RbResult<void> RbMan::putNewdData(double value)
{
    return put(QStringLiteral("NewdData"), QVariant::fromValue(value));
}

RbResult<double> RbMan::NewdData() const
{
    return getAs<double>(QStringLiteral("NewdData"));
}

RbResult<void> RbMan::putdData(double value)
{
    return put(QStringLiteral("dData"), QVariant::fromValue(value));
}

RbResult<double> RbMan::dData() const
{
    return getAs<double>(QStringLiteral("dData"));
}

RbResult<void> RbMan::putNewlData2(qint32 value)
{
    return put(QStringLiteral("NewlData2"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewlData2() const
{
    return getAs<qint32>(QStringLiteral("NewlData2"));
}

RbResult<void> RbMan::putNewlData1(qint32 value)
{
    return put(QStringLiteral("NewlData1"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewlData1() const
{
    return getAs<qint32>(QStringLiteral("NewlData1"));
}

RbResult<void> RbMan::putlData2(qint32 value)
{
    return put(QStringLiteral("lData2"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::lData2() const
{
    return getAs<qint32>(QStringLiteral("lData2"));
}

RbResult<void> RbMan::putlData1(qint32 value)
{
    return put(QStringLiteral("lData1"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::lData1() const
{
    return getAs<qint32>(QStringLiteral("lData1"));
}

RbResult<void> RbMan::SetQuilloWindow(Rigbus::rblWindowState State)
{
    return command(QStringLiteral("SetQuilloWindow"), {QVariant::fromValue(qint32(State))});
}

RbResult<void> RbMan::putNewQuilloWindow(qint32 value)
{
    return put(QStringLiteral("NewQuilloWindow"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewQuilloWindow() const
{
    return getAs<qint32>(QStringLiteral("NewQuilloWindow"));
}

RbResult<void> RbMan::putQuilloWindow(qint32 value)
{
    return put(QStringLiteral("QuilloWindow"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::QuilloWindow() const
{
    return getAs<qint32>(QStringLiteral("QuilloWindow"));
}

RbResult<void> RbMan::SetUpdated()
{
    return command(QStringLiteral("SetUpdated"), {});
}

RbResult<void> RbMan::SetBand(qint32 Band)
{
    return command(QStringLiteral("SetBand"), {QVariant::fromValue(Band)});
}

RbResult<void> RbMan::putNewBand(qint32 value)
{
    return put(QStringLiteral("NewBand"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewBand() const
{
    return getAs<qint32>(QStringLiteral("NewBand"));
}

RbResult<void> RbMan::putBand(qint32 value)
{
    return put(QStringLiteral("Band"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Band() const
{
    return getAs<qint32>(QStringLiteral("Band"));
}

RbResult<void> RbMan::ResetSMeter()
{
    return command(QStringLiteral("ResetSMeter"), {});
}

RbResult<void> RbMan::SetStepOpFreq(Rigbus::rblStepOpFreq Direction)
{
    return command(QStringLiteral("SetStepOpFreq"), {QVariant::fromValue(qint32(Direction))});
}

RbResult<void> RbMan::putNewStepOpFreq(qint32 value)
{
    return put(QStringLiteral("NewStepOpFreq"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewStepOpFreq() const
{
    return getAs<qint32>(QStringLiteral("NewStepOpFreq"));
}

RbResult<void> RbMan::putStepOpFreq(qint32 value)
{
    return put(QStringLiteral("StepOpFreq"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::StepOpFreq() const
{
    return getAs<qint32>(QStringLiteral("StepOpFreq"));
}

RbResult<void> RbMan::SetTXFreq(double MhzFreq)
{
    return command(QStringLiteral("SetTXFreq"), {QVariant::fromValue(MhzFreq)});
}

RbResult<void> RbMan::putNewTXFreq(double value)
{
    return put(QStringLiteral("NewTXFreq"), QVariant::fromValue(value));
}

RbResult<double> RbMan::NewTXFreq() const
{
    return getAs<double>(QStringLiteral("NewTXFreq"));
}

RbResult<void> RbMan::SetRPT(qint32 KhzShift, Rigbus::rblRPT Direction)
{
    return command(QStringLiteral("SetRPT"),
                   {QVariant::fromValue(KhzShift), QVariant::fromValue(qint32(Direction))});
}

RbResult<void> RbMan::putNewRPTOffset(qint32 value)
{
    return put(QStringLiteral("NewRPTOffset"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewRPTOffset() const
{
    return getAs<qint32>(QStringLiteral("NewRPTOffset"));
}

RbResult<void> RbMan::putRPTOffset(qint32 value)
{
    return put(QStringLiteral("RPTOffset"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::RPTOffset() const
{
    return getAs<qint32>(QStringLiteral("RPTOffset"));
}

RbResult<void> RbMan::putNewRPT(qint32 value)
{
    return put(QStringLiteral("NewRPT"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewRPT() const
{
    return getAs<qint32>(QStringLiteral("NewRPT"));
}

RbResult<void> RbMan::putRPT(qint32 value)
{
    return put(QStringLiteral("RPT"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::RPT() const
{
    return getAs<qint32>(QStringLiteral("RPT"));
}

RbResult<void> RbMan::SetTuner(Rigbus::rblTuner State)
{
    return command(QStringLiteral("SetTuner"), {QVariant::fromValue(qint32(State))});
}

RbResult<void> RbMan::putNewTuner(qint32 value)
{
    return put(QStringLiteral("NewTuner"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewTuner() const
{
    return getAs<qint32>(QStringLiteral("NewTuner"));
}

RbResult<void> RbMan::putTuner(qint32 value)
{
    return put(QStringLiteral("Tuner"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Tuner() const
{
    return getAs<qint32>(QStringLiteral("Tuner"));
}

RbResult<void> RbMan::SetPTT(Rigbus::rblPTT PTT)
{
    return command(QStringLiteral("SetPTT"), {QVariant::fromValue(qint32(PTT))});
}

RbResult<void> RbMan::putNewPTT(qint32 value)
{
    return put(QStringLiteral("NewPTT"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewPTT() const
{
    return getAs<qint32>(QStringLiteral("NewPTT"));
}

RbResult<void> RbMan::putPTT(qint32 value)
{
    return put(QStringLiteral("PTT"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::PTT() const
{
    return getAs<qint32>(QStringLiteral("PTT"));
}

RbResult<void> RbMan::SetClarifier(double KhzOffset, Rigbus::rblRXClar RX, Rigbus::rblTXClar TX)
{
    return command(
        QStringLiteral("SetClarifier"),
        {QVariant::fromValue(KhzOffset), QVariant::fromValue(qint32(RX)), QVariant::fromValue(qint32(TX))});
}

RbResult<void> RbMan::putNewTXClar(qint32 value)
{
    return put(QStringLiteral("NewTXClar"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewTXClar() const
{
    return getAs<qint32>(QStringLiteral("NewTXClar"));
}

RbResult<void> RbMan::putNewRXClar(qint32 value)
{
    return put(QStringLiteral("NewRXClar"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewRXClar() const
{
    return getAs<qint32>(QStringLiteral("NewRXClar"));
}

RbResult<void> RbMan::putTXClar(qint32 value)
{
    return put(QStringLiteral("TXClar"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::TXClar() const
{
    return getAs<qint32>(QStringLiteral("TXClar"));
}

RbResult<void> RbMan::putRXClar(qint32 value)
{
    return put(QStringLiteral("RXClar"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::RXClar() const
{
    return getAs<qint32>(QStringLiteral("RXClar"));
}

RbResult<void> RbMan::putNewClarOffset(double value)
{
    return put(QStringLiteral("NewClarOffset"), QVariant::fromValue(value));
}

RbResult<double> RbMan::NewClarOffset() const
{
    return getAs<double>(QStringLiteral("NewClarOffset"));
}

RbResult<void> RbMan::putClarOffset(double value)
{
    return put(QStringLiteral("ClarOffset"), QVariant::fromValue(value));
}

RbResult<double> RbMan::ClarOffset() const
{
    return getAs<double>(QStringLiteral("ClarOffset"));
}

RbResult<void> RbMan::putNewStep(qint32 value)
{
    return put(QStringLiteral("NewStep"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewStep() const
{
    return getAs<qint32>(QStringLiteral("NewStep"));
}

RbResult<void> RbMan::UpDown(qint32 KhzStep)
{
    return command(QStringLiteral("UpDown"), {QVariant::fromValue(KhzStep)});
}

RbResult<void> RbMan::SetDial(Rigbus::rblDial Locked)
{
    return command(QStringLiteral("SetDial"), {QVariant::fromValue(qint32(Locked))});
}

RbResult<void> RbMan::putNewLockedDial(qint32 value)
{
    return put(QStringLiteral("NewLockedDial"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewLockedDial() const
{
    return getAs<qint32>(QStringLiteral("NewLockedDial"));
}

RbResult<void> RbMan::putLockedDial(qint32 value)
{
    return put(QStringLiteral("LockedDial"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::LockedDial() const
{
    return getAs<qint32>(QStringLiteral("LockedDial"));
}

RbResult<void> RbMan::SetMemory(qint32 Channel)
{
    return command(QStringLiteral("SetMemory"), {QVariant::fromValue(Channel)});
}

RbResult<void> RbMan::putNewMemory(qint32 value)
{
    return put(QStringLiteral("NewMemory"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewMemory() const
{
    return getAs<qint32>(QStringLiteral("NewMemory"));
}

RbResult<void> RbMan::putMemory(qint32 value)
{
    return put(QStringLiteral("Memory"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Memory() const
{
    return getAs<qint32>(QStringLiteral("Memory"));
}

RbResult<void> RbMan::SetOK()
{
    return command(QStringLiteral("SetOK"), {});
}

RbResult<void> RbMan::putNewWindowState(qint32 value)
{
    return put(QStringLiteral("NewWindowState"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewWindowState() const
{
    return getAs<qint32>(QStringLiteral("NewWindowState"));
}

RbResult<void> RbMan::putNewAutoMode(qint32 value)
{
    return put(QStringLiteral("NewAutoMode"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewAutoMode() const
{
    return getAs<qint32>(QStringLiteral("NewAutoMode"));
}

RbResult<void> RbMan::putAutoMode(qint32 value)
{
    return put(QStringLiteral("AutoMode"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::AutoMode() const
{
    return getAs<qint32>(QStringLiteral("AutoMode"));
}

RbResult<void> RbMan::SetWindowState(Rigbus::rblWindowState State)
{
    return command(QStringLiteral("SetWindowState"), {QVariant::fromValue(qint32(State))});
}

RbResult<void> RbMan::Refresh()
{
    return command(QStringLiteral("Refresh"), {});
}

RbResult<void> RbMan::SetAutoMode(Rigbus::rblMode State)
{
    return command(QStringLiteral("SetAutoMode"), {QVariant::fromValue(qint32(State))});
}

RbResult<void> RbMan::SetQuillo(Rigbus::rblQuillo State)
{
    return command(QStringLiteral("SetQuillo"), {QVariant::fromValue(qint32(State))});
}

RbResult<void> RbMan::putQuillo(qint32 value)
{
    return put(QStringLiteral("Quillo"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Quillo() const
{
    return getAs<qint32>(QStringLiteral("Quillo"));
}

RbResult<void> RbMan::putCAT(qint32 value)
{
    return put(QStringLiteral("CAT"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::CAT() const
{
    return getAs<qint32>(QStringLiteral("CAT"));
}

RbResult<void> RbMan::putTXFreq(double value)
{
    return put(QStringLiteral("TXFreq"), QVariant::fromValue(value));
}

RbResult<double> RbMan::TXFreq() const
{
    return getAs<double>(QStringLiteral("TXFreq"));
}

RbResult<void> RbMan::SetVFOM()
{
    return command(QStringLiteral("SetVFOM"), {});
}

RbResult<void> RbMan::putSMeter(qint32 value)
{
    return put(QStringLiteral("SMeter"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::SMeter() const
{
    return getAs<qint32>(QStringLiteral("SMeter"));
}

RbResult<void> RbMan::SetAeqB()
{
    return command(QStringLiteral("SetAeqB"), {});
}

RbResult<void> RbMan::SetSpot(double MhzFreq, const QString &CallSign, const QString &Comment)
{
    return command(QStringLiteral("SetSpot"), {QVariant::fromValue(MhzFreq), QVariant::fromValue(CallSign),
                                               QVariant::fromValue(Comment)});
}

RbResult<void> RbMan::SetSplit(Rigbus::rblSplit Split)
{
    return command(QStringLiteral("SetSplit"), {QVariant::fromValue(qint32(Split))});
}

RbResult<void> RbMan::SetVFO(Rigbus::rblVFO VFO)
{
    return command(QStringLiteral("SetVFO"), {QVariant::fromValue(qint32(VFO))});
}

RbResult<void> RbMan::SetComment(const QString &Comment)
{
    return command(QStringLiteral("SetComment"), {QVariant::fromValue(Comment)});
}

RbResult<void> RbMan::SetCallSign(const QString &CallSign)
{
    return command(QStringLiteral("SetCallSign"), {QVariant::fromValue(CallSign)});
}

RbResult<void> RbMan::SetFilter(Rigbus::rblFilter Filter)
{
    return command(QStringLiteral("SetFilter"), {QVariant::fromValue(qint32(Filter))});
}

RbResult<void> RbMan::SetMode(Rigbus::rblMode Mode)
{
    return command(QStringLiteral("SetMode"), {QVariant::fromValue(qint32(Mode))});
}

RbResult<void> RbMan::SetFreq(double MhzFreq)
{
    return command(QStringLiteral("SetFreq"), {QVariant::fromValue(MhzFreq)});
}

RbResult<void> RbMan::putNewSplit(qint32 value)
{
    return put(QStringLiteral("NewSplit"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewSplit() const
{
    return getAs<qint32>(QStringLiteral("NewSplit"));
}

RbResult<void> RbMan::putNewVFO(qint32 value)
{
    return put(QStringLiteral("NewVFO"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewVFO() const
{
    return getAs<qint32>(QStringLiteral("NewVFO"));
}

RbResult<void> RbMan::putNewComment(const QString &value)
{
    return put(QStringLiteral("NewComment"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::NewComment() const
{
    return getAs<QString>(QStringLiteral("NewComment"));
}

RbResult<void> RbMan::putNewCallSign(const QString &value)
{
    return put(QStringLiteral("NewCallSign"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::NewCallSign() const
{
    return getAs<QString>(QStringLiteral("NewCallSign"));
}

RbResult<void> RbMan::putNewFilter(qint32 value)
{
    return put(QStringLiteral("NewFilter"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewFilter() const
{
    return getAs<qint32>(QStringLiteral("NewFilter"));
}

RbResult<void> RbMan::putNewMode(qint32 value)
{
    return put(QStringLiteral("NewMode"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewMode() const
{
    return getAs<qint32>(QStringLiteral("NewMode"));
}

RbResult<void> RbMan::putNewFreq(double value)
{
    return put(QStringLiteral("NewFreq"), QVariant::fromValue(value));
}

RbResult<double> RbMan::NewFreq() const
{
    return getAs<double>(QStringLiteral("NewFreq"));
}

RbResult<void> RbMan::putSplit(qint32 value)
{
    return put(QStringLiteral("Split"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Split() const
{
    return getAs<qint32>(QStringLiteral("Split"));
}

RbResult<void> RbMan::putVFO(qint32 value)
{
    return put(QStringLiteral("VFO"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::VFO() const
{
    return getAs<qint32>(QStringLiteral("VFO"));
}

RbResult<void> RbMan::putComment(const QString &value)
{
    return put(QStringLiteral("Comment"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::Comment() const
{
    return getAs<QString>(QStringLiteral("Comment"));
}

RbResult<void> RbMan::putCallSign(const QString &value)
{
    return put(QStringLiteral("CallSign"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::CallSign() const
{
    return getAs<QString>(QStringLiteral("CallSign"));
}

RbResult<void> RbMan::putFilter(qint32 value)
{
    return put(QStringLiteral("Filter"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Filter() const
{
    return getAs<qint32>(QStringLiteral("Filter"));
}

RbResult<void> RbMan::putMode(qint32 value)
{
    return put(QStringLiteral("Mode"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Mode() const
{
    return getAs<qint32>(QStringLiteral("Mode"));
}

RbResult<void> RbMan::putFreq(double value)
{
    return put(QStringLiteral("Freq"), QVariant::fromValue(value));
}

RbResult<double> RbMan::Freq() const
{
    return getAs<double>(QStringLiteral("Freq"));
}

RbResult<void> RbMan::SetMonitoring(Rigbus::rblMonitoring Activity)
{
    return command(QStringLiteral("SetMonitoring"), {QVariant::fromValue(qint32(Activity))});
}

RbResult<void> RbMan::putNewMonitoring(qint32 value)
{
    return put(QStringLiteral("NewMonitoring"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewMonitoring() const
{
    return getAs<qint32>(QStringLiteral("NewMonitoring"));
}

RbResult<void> RbMan::putTransceiver(const QString &value)
{
    return put(QStringLiteral("Transceiver"), QVariant::fromValue(value));
}

RbResult<QString> RbMan::Transceiver() const
{
    return getAs<QString>(QStringLiteral("Transceiver"));
}

RbResult<void> RbMan::SetDual(qint32 Dual)
{
    return command(QStringLiteral("SetDual"), {QVariant::fromValue(Dual)});
}

RbResult<void> RbMan::putDual(qint32 value)
{
    return put(QStringLiteral("Dual"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::Dual() const
{
    return getAs<qint32>(QStringLiteral("Dual"));
}

RbResult<void> RbMan::putNewDual(qint32 value)
{
    return put(QStringLiteral("NewDual"), QVariant::fromValue(value));
}

RbResult<qint32> RbMan::NewDual() const
{
    return getAs<qint32>(QStringLiteral("NewDual"));
}
