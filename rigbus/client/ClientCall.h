// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RbResult.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

// Small pieces shared by the client classes: building calls and turning replies into RbResults.
// The typed calls of the interfaces beside _RbMan (RigbusCalls.h) are written from the XML with them.
namespace RigbusClient {

inline QDBusError makeError(const QString &name, const QString &text)
{
    return QDBusError(QDBusMessage::createError(name, text));
}

QDBusError releasedError();

// A call to an object of an already running server: never starts a new one.
inline QDBusMessage methodCall(const QString &service, const QString &path, const QString &interface,
                               const QString &member, const QVariantList &args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(args);
    message.setAutoStartService(false);
    return message;
}

inline QDBusMessage propertyGet(const QString &service, const QString &path, const QString &interface,
                                const QString &name)
{
    return methodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                      {interface, name});
}

inline QDBusMessage propertySet(const QString &service, const QString &path, const QString &interface,
                                const QString &name, const QVariant &value)
{
    return methodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                      {interface, name, QVariant::fromValue(QDBusVariant(value))});
}

// Answered by the peer's D-Bus library itself, from any object path: whether it is there at all.
inline QDBusMessage peerPing(const QString &service, const QString &path)
{
    return methodCall(service, path, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"), {});
}

inline QDBusMessage propertyGetAll(const QString &service, const QString &path, const QString &interface)
{
    return methodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("GetAll"), {interface});
}

// For releases in destructors: the server also drops whatever a departed client held.
inline void sendWithoutWaiting(const QDBusConnection &bus, const QDBusMessage &message)
{
    QDBusConnection(bus).send(message);
}

inline int effectiveTimeout(int timeoutMs)
{
    return timeoutMs < 0 ? 25000 : timeoutMs;
}

inline RbResult<void> replyVoid(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    if (reply.type() == QDBusMessage::ErrorMessage)
        return QDBusError(reply);
    return makeError(QDBusError::errorString(QDBusError::InternalError), QStringLiteral("No reply"));
}

// The D-Bus signature QtDBus gives a T: "i" for qint32, "a{sv}" for QVariantMap.
template <typename T> QString signatureOf()
{
    return QString::fromLatin1(QDBusMetaType::typeToSignature(QMetaType::fromType<T>()));
}

// The arguments of a reply of `signature`; else the error the reply is, or one naming what came.
inline RbResult<QVariantList> replyArguments(const QDBusMessage &reply, const QString &signature)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return replyVoid(reply).error();
    if (reply.signature() != signature) {
        return makeError(QDBusError::errorString(QDBusError::InvalidSignature),
                         QStringLiteral("Unexpected reply of signature '%1'").arg(reply.signature()));
    }
    return reply.arguments();
}

template <typename T> RbResult<T> replyValue(const QDBusMessage &reply)
{
    const auto args = replyArguments(reply, signatureOf<T>());
    if (!args)
        return args.error();
    return qdbus_cast<T>(args->at(0));
}

// The value of a Properties.Get reply, when it is a T.
template <typename T> RbResult<T> replyProperty(const QDBusMessage &reply)
{
    const auto wrapped = replyValue<QDBusVariant>(reply);
    if (!wrapped)
        return wrapped.error();
    const QVariant value = wrapped->variant();
    const QString signature = value.metaType() == QMetaType::fromType<QDBusArgument>()
                                  ? value.value<QDBusArgument>().currentSignature()
                                  : QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
    if (signature != signatureOf<T>()) {
        return makeError(QDBusError::errorString(QDBusError::InvalidSignature),
                         QStringLiteral("The property came back of signature '%1', not '%2'")
                             .arg(signature, signatureOf<T>()));
    }
    return qdbus_cast<T>(value);
}

// One call of a member, as RigbusCalls.h makes it: the message to send, and how to read the answer.
template <typename T> struct Call
{
    QDBusMessage message;
    RbResult<T> (*read)(const QDBusMessage &answer);
};

// Sends the call and waits for its answer, at most timeoutMs (-1: the bus default).
template <typename T> RbResult<T> callAndWait(const QDBusConnection &bus, const Call<T> &call, int timeoutMs)
{
    return call.read(bus.call(call.message, QDBus::Block, timeoutMs));
}

// A failure in one line for a log: the server's message, or the error's name when it sent none.
inline QString errorText(const QDBusError &error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}

} // namespace RigbusClient
