// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PrivateBus.h"
#include "RbManListener.h"
#include "Rigbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QTest>
#include <functional>
#include <optional>

// What the bus tests share: the class object's view of the server, read over the bus.
namespace BusTest {

inline QVariant classProperty(const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(Rigbus::serviceName(), Rigbus::classObjectPath(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Rigbus::classInterface() << name;
    const QDBusReply<QDBusVariant> reply = Rigbus::bus().call(get);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

inline int connectorCount()
{
    return classProperty(QStringLiteral("ConnectorCount")).toInt();
}

inline QString sharedMan()
{
    return classProperty(QStringLiteral("SharedMan")).value<QDBusObjectPath>().path();
}

// The unique name of the running server, or empty when none runs.
inline QString serverOwner()
{
    return Rigbus::bus().interface()->serviceOwner(Rigbus::serviceName()).value();
}

inline uint serverPid()
{
    return Rigbus::bus().interface()->servicePid(Rigbus::serviceName()).value();
}

inline QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                         const QVariantList &args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(Rigbus::serviceName(), path, interface, member);
    message.setArguments(args);
    return Rigbus::bus().call(message);
}

// A listener that keeps the name of every event it is told, and may act on each.
class EventRecorder : public RbManNamedListener
{
public:
    QStringList events;
    std::function<void(const QString &)> onEvent;
    void event(const QString &name) override
    {
        events << name;
        if (onEvent)
            onEvent(name);
    }
};

// A peer that follows an object through the standard PropertiesChanged signal: every one, in the
// order the bus brought them.
class ChangeRecorder : public QObject
{
    Q_OBJECT
public:
    struct Change
    {
        // The three arguments the standard names, of its types.
        bool wellFormed = false;
        QString interface;
        QVariantMap changed;
        QStringList invalidated;
    };

    QList<QDBusMessage> messages;

    // False when the bus refused the match.
    bool follow(const QString &service, const QString &path)
    {
        return Rigbus::bus().connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("PropertiesChanged"), this, SLOT(record(QDBusMessage)));
    }

    // The oldest one not taken yet, once it has come; nothing when none came within 10 s.
    std::optional<QDBusMessage> takeNext()
    {
        if (!QTest::qWaitFor([this] { return !messages.isEmpty(); }, 10000))
            return std::nullopt;
        return messages.takeFirst();
    }

    static Change changeOf(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        Change change;
        change.wellFormed = message.signature() == QLatin1String("sa{sv}as");
        change.interface = args.value(0).toString();
        if (change.wellFormed) {
            args.at(1).value<QDBusArgument>() >> change.changed;
            change.invalidated = args.at(2).toStringList();
        }
        return change;
    }

public slots:
    void record(const QDBusMessage &message) { messages << message; }
};

} // namespace BusTest
