// SPDX-License-Identifier: GPL-3.0-or-later
#include "RbMan.h"

#include "ClientCall.h"
#include "RbManSink.h"
#include "Rigbus.h"
#include "RigbusCalls.h"
#include "rbmansinkadaptor.h"

#include <QAtomicInteger>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>

using namespace RigbusClient;

// Carries out a D-Bus proxy's property access, commands and listener advice against one
// server-side reference. Single properties go through get() and put(), whole interfaces through
// getAll(), and commands through command(), which serves incoming events while it waits. Advise()
// exports a sink per listener and files it under the server's cookie; Unadvise() or the destructor
// takes it down. Once Release() has set m_released, the members here that would call the server
// return releasedError() instead, and only the destructor still sends.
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
    // Advice ends before the reference is given up below, and also after Release(), which leaves
    // m_sinks alone. The sinks are deleted at once, not later as in Unadvise(), so the proxy must
    // not be destroyed from inside one of its handlers.
    for (auto it = m_sinks.cbegin(); it != m_sinks.cend(); ++it) {
        sendWithoutWaiting(m_bus, message(Rigbus::manInterface(), QStringLiteral("Unadvise"),
                                          {QVariant::fromValue(it.key())}));
        m_bus.unregisterObject(it.value()->objectName());
        delete it.value();
    }
    // An explicit Release() already gave up the one reference; sending another from here would be
    // one too many.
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
    const QDBusMessage answer =
        m_bus.call(propertyGet(m_service, m_path, Rigbus::manInterface(), name), QDBus::Block, m_timeout);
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
    // The type must match exactly, with no conversion: a qint32 read through getAs<double>() fails
    // with InvalidSignature and "came back as int" rather than quietly turning into a double.
    if (value->metaType() != QMetaType::fromType<T>()) {
        return makeError(
            QDBusError::errorString(QDBusError::InvalidSignature),
            QStringLiteral("Property %1 came back as %2").arg(name, QLatin1String(value->typeName())));
    }
    return value->template value<T>();
}

// The typed readers, written elsewhere, read the three types of the record.
template RbResult<qint32> RbMan::getAs<qint32>(const QString &) const;
template RbResult<double> RbMan::getAs<double>(const QString &) const;
template RbResult<QString> RbMan::getAs<QString>(const QString &) const;

RbResult<void> RbMan::put(const QString &name, const QVariant &value)
{
    if (m_released)
        return releasedError();
    return replyVoid(m_bus.call(propertySet(m_service, m_path, Rigbus::manInterface(), name, value),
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
        // The answer may have come since the check above, and then there is nothing to wait for.
        // User input is held back while the loop runs, so a click cannot start another action
        // halfway through.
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
    return getAll(Rigbus::manInterface());
}

RbResult<QVariantMap> RbMan::detail() const
{
    return getAll(RbManRecordCalls::interfaceName());
}

RbResult<QVariantMap> RbMan::getAll(const QString &interface) const
{
    if (m_released)
        return releasedError();
    const QDBusMessage answer =
        m_bus.call(propertyGetAll(m_service, m_path, interface), QDBus::Block, m_timeout);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return replyVoid(answer).error();
    const QVariantList args = answer.arguments();
    // A map arrives still marshalled as a QDBusArgument, and the >> below unpacks it. A reply with
    // no argument, with two, or with a plain number is refused, and the error names its signature.
    if (args.size() != 1 || !args.at(0).canConvert<QDBusArgument>())
        return makeError(QDBusError::errorString(QDBusError::InvalidSignature),
                         QStringLiteral("Unexpected reply of signature '%1'").arg(answer.signature()));
    QVariantMap all;
    args.at(0).value<QDBusArgument>() >> all;
    return all;
}

RbResult<void> RbMan::setFields(const QVariantMap &values)
{
    if (m_released)
        return releasedError();
    return callAndWait(m_bus, RbManRecordCalls::SetFields(m_service, m_path, values), m_timeout);
}

RbResult<void> RbMan::call(const QString &name, const QVariantList &args)
{
    return command(name, args);
}

RbResult<quint32> RbMan::Advise(RbManListener *listener)
{
    if (m_released)
        return releasedError();
    // Shared by every RbMan in the process and counted atomically, so no two sinks get the same
    // path, even on one connection. The first is /org/rigbus/Listener/1, and numbers are not
    // reused.
    static QAtomicInteger<quint64> serial;
    auto *sink = new RbManSink(listener);
    // The adaptor is a child of the sink and is deleted with it. It is made before
    // registerObject(), which exports the adaptors attached to the object.
    new RbManSinkAdaptor(sink);
    const QString path = QStringLiteral("/org/rigbus/Listener/%1").arg(++serial);
    sink->setObjectName(path);
    if (!m_bus.registerObject(path, sink, QDBusConnection::ExportAdaptors)) {
        delete sink;
        return makeError(QDBusError::errorString(QDBusError::Failed),
                         QStringLiteral("Cannot export the listener at %1").arg(path));
    }
    // The sink is exported first, so the server can call it as soon as it learns the path; if
    // Advise fails, the export is undone.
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
    // The sink is withdrawn whatever the server answered, even after a timeout. An unknown cookie
    // gives null here, and then only the server's answer counts.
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
    // Set before the call, so a release that fails or times out is not sent again, by the caller
    // or the destructor. Advised sinks stay exported until the destructor, as Unadvise() refuses
    // from now on.
    m_released = true;
    return replyVoid(
        m_bus.call(message(Rigbus::manInterface(), QStringLiteral("Release"), {}), QDBus::Block, m_timeout));
}

// The typed members are written from the XML (RbManOperations.cpp).
