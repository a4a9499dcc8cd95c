// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RbResult.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

// Small pieces shared by the client classes: building calls and turning replies into RbResults.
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

template <typename T> RbResult<T> replyValue(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return replyVoid(reply).error();
    const QVariantList args = reply.arguments();
    if (args.size() != 1 || args.at(0).metaType() != QMetaType::fromType<T>()) {
        return makeError(QDBusError::errorString(QDBusError::InvalidSignature),
                         QStringLiteral("Unexpected reply of signature '%1'").arg(reply.signature()));
    }
    return args.at(0).value<T>();
}

// A failure in one line for a log: the server's message, or the error's name when it sent none.
inline QString errorText(const QDBusError &error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}

} // namespace RigbusClient
