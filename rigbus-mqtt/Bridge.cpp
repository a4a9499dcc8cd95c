// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge.h"

#include "Codec.h"
#include "DiscoveryLink.h"
#include "MqttLink.h"
#include "PanelLink.h"

#include <ClientCall.h>
#include <QCoreApplication>
#include <QDBusError>
#include <Rigbus.h>
#include <Schema.h>

namespace {

using RigbusClient::errorText;

const QString kCat = QStringLiteral("CAT");

} // namespace

Bridge::Bridge(MqttLink *link, const QDBusConnection &bus, const Options &options, QObject *parent)
    : QObject(parent), m_link(link), m_bus(bus), m_options(options),
      m_root(options.prefix + QLatin1Char('/') + options.station + QLatin1Char('/')),
      m_session(bus, RigbusSession::Options::sameWait(options.callTimeoutMs, options.firstRetryMs,
                                                      options.maxRetryMs, lcMqtt))
{
    connect(&m_session, &RigbusSession::attached, this, &Bridge::attached);
    connect(&m_session, &RigbusSession::detached, this, &Bridge::detached);
    connect(m_link, &MqttLink::connected, this, &Bridge::mqttConnected);
    connect(m_link, &MqttLink::disconnected, this, &Bridge::mqttDisconnected);
    connect(m_link, &MqttLink::message, this, &Bridge::received);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &Bridge::publishChanges);
    m_clock.start();
    if (m_options.role == Role::Station) {
        // Rigbus announces every change it makes; the whole record read now and then follows a
        // Rigbus that does not, only more slowly.
        m_session.follow({Rigbus::manInterface()});
        connect(&m_session, &RigbusSession::recordChanged, this,
                [this] { recordValues(m_session.record()); });
        connect(&m_session, &RigbusSession::readFailed, this, [this](const QString &why) {
            m_session.lose(QStringLiteral("cannot read the record: %1").arg(why));
        });
        m_backstop.setInterval(m_options.pollMs);
        connect(&m_backstop, &QTimer::timeout, &m_session, &RigbusSession::requestRead);
        m_panel = std::make_unique<PanelLink>(m_link, m_bus, m_root, m_options.readOnly, m_badInput);
        if (!m_options.haDiscoveryPrefix.isEmpty()) {
            HaDiscovery::Station station;
            station.prefix = m_options.haDiscoveryPrefix;
            station.root = m_root;
            station.station = m_options.station;
            station.version = QCoreApplication::applicationVersion();
            m_discovery = std::make_unique<DiscoveryLink>(m_link, station, m_panel.get());
            connect(m_panel.get(), &PanelLink::changed, m_discovery.get(), &DiscoveryLink::panelChanged);
        }
        m_heartbeatTimer.setInterval(m_options.heartbeatMs);
        connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] {
            m_link->publish(m_root + QStringLiteral("heartbeat"), QByteArray::number(m_options.heartbeatMs),
                            false, 0);
        });
    } else {
        m_silenceTimer.setSingleShot(true);
        connect(&m_silenceTimer, &QTimer::timeout, this, &Bridge::stationSilent);
    }
}

Bridge::~Bridge() = default;

QString Bridge::statusTopic(const QString &prefix, const QString &station)
{
    return prefix + QLatin1Char('/') + station + QStringLiteral("/status");
}

void Bridge::start()
{
    if (m_panel)
        m_panel->start();
    if (m_options.role == Role::Station)
        m_heartbeatTimer.start();
    m_session.attach();
}

void Bridge::shutdown()
{
    m_flushTimer.stop();
    m_heartbeatTimer.stop();
    m_silenceTimer.stop();
    m_backstop.stop();
    if (m_options.role == Role::Station)
        m_link->publish(statusTopic(m_options.prefix, m_options.station), "offline", true);
    else if (m_session.isAttached())
        m_session.call(&RbMan::putCAT, Rigbus::rblCATOff);
    m_session.stop();
}

// ---- Rigbus ----------------------------------------------------------------------------------

void Bridge::attached()
{
    const auto cookie = m_session.call([this](RbMan &man) { return man.Advise(this); });
    if (!cookie) {
        m_session.lose(QStringLiteral("cannot listen to RbMan: %1").arg(errorText(cookie.error())));
        return;
    }
    if (m_options.role == Role::Station) {
        m_backstop.start();
    } else {
        // A fresh record holds defaults: give it everything the station told us.
        m_written.clear();
        writeMirror();
    }
}

void Bridge::detached()
{
    m_backstop.stop();
    m_written.clear();
    m_current.clear();
}

bool Bridge::writeWhole(const QVariantMap &values)
{
    if (!m_session.isAttached())
        return false;
    const auto result = m_session.call(&RbMan::setFields, values);
    if (!result) {
        m_session.lose(QStringLiteral("cannot write %1: %2")
                           .arg(values.keys().join(QLatin1Char(' ')), errorText(result.error())));
        return false;
    }
    return true;
}

bool Bridge::write(const QString &name, const QVariant &value)
{
    if (!m_session.isAttached())
        return false;
    const auto result = m_session.call(&RbMan::setProperty, name, value);
    if (!result) {
        m_session.lose(QStringLiteral("cannot write %1: %2").arg(name, errorText(result.error())));
        return false;
    }
    return true;
}

// ---- Broker ----------------------------------------------------------------------------------

void Bridge::mqttConnected()
{
    if (m_options.role == Role::Station) {
        m_link->publish(statusTopic(m_options.prefix, m_options.station), "online", true);
        // Commands and writes arrive even in read-only mode, to be refused with a line: an operator
        // whose button does nothing can read why.
        m_link->subscribe(m_root + QStringLiteral("rig/+/set"));
        m_link->subscribe(m_root + QStringLiteral("rig/+/call"));
        // The broker may have lost its retained values (a restart without persistence): all again.
        m_published.clear();
        m_publishedRecord.clear();
        publishChanges();
        m_panel->brokerConnected();
        if (m_discovery)
            m_discovery->brokerConnected();
    } else {
        // The values before the status: a station that is online again shows its new values at once.
        m_link->subscribe(m_root + QStringLiteral("rig/+"));
        m_link->subscribe(m_root + QStringLiteral("rig"));
        m_link->subscribe(m_root + QStringLiteral("status"));
        m_link->subscribe(m_root + QStringLiteral("heartbeat"), 0);
    }
}

void Bridge::mqttDisconnected()
{
    if (m_options.role == Role::Remote) {
        // Unknown is as good as offline: nobody should think the rig answers.
        m_stationOnline = false;
        m_silenceTimer.stop();
        writeCat();
    }
}

void Bridge::received(const QString &topic, const QByteArray &payload, bool retained, qsizetype size)
{
    if (m_inbox.size() >= m_options.maxInbox) {
        if (m_dropped++ == 0)
            m_badInput.warn(QStringLiteral("messages arrive faster than Rigbus takes them; dropping some"));
        return;
    }
    // Heard when it arrives, not when its turn comes: a queue of values is no silence.
    if (m_options.role == Role::Remote && !retained)
        heardStation(topic, payload);
    m_inbox.enqueue({topic, payload, retained, size});
    drain();
}

void Bridge::drain()
{
    // A command waits for Rigbus in a local event loop, where more messages arrive: they queue up
    // behind it and are handled in order by the outermost drain.
    if (m_draining)
        return;
    m_draining = true;
    while (!m_inbox.isEmpty())
        handle(m_inbox.dequeue());
    m_draining = false;
    m_dropped = 0;
}

void Bridge::handle(const Incoming &message)
{
    const MqttCodec::Topic topic = MqttCodec::parseTopic(m_root, message.topic);
    if (message.size > MqttCodec::MaxPayload) {
        m_badInput.warn(QStringLiteral("ignored %1: %2 bytes is more than any value or command takes")
                            .arg(message.topic)
                            .arg(message.size));
        return;
    }
    if (m_options.role == Role::Station) {
        if (m_discovery && m_discovery->handle(message.topic, message.payload))
            return;
        if (m_panel->handle(message.topic, message.payload, message.retained))
            return;
        if (topic.kind != MqttCodec::Topic::Set && topic.kind != MqttCodec::Topic::Call) {
            m_badInput.warn(
                QStringLiteral("ignored %1: not a topic this station answers").arg(message.topic));
        } else if (m_options.readOnly) {
            m_badInput.warn(QStringLiteral("read-only: ignored %1").arg(message.topic));
        } else if (message.retained) {
            // A request kept by the broker is stale by the time anyone reconnects.
            m_badInput.warn(
                QStringLiteral("ignored %1: a retained request is not carried out").arg(message.topic));
        } else if (topic.kind == MqttCodec::Topic::Set) {
            applySet(topic.name, message.payload);
        } else {
            applyCall(topic.name, message.payload);
        }
        return;
    }
    if (topic.kind == MqttCodec::Topic::Heartbeat)
        return; // heard on arrival
    if (topic.kind == MqttCodec::Topic::Status)
        stationStatus(message.payload);
    else if (topic.kind == MqttCodec::Topic::Record)
        mirrorRecord(message.payload);
    else if (topic.kind == MqttCodec::Topic::Value)
        mirror(topic.name, message.payload);
    else
        m_badInput.warn(QStringLiteral("ignored %1: not a topic a remote follows").arg(message.topic));
}

// ---- Station ---------------------------------------------------------------------------------

void Bridge::recordValues(const QVariantMap &values)
{
    m_current = values;
    publishChanges();
}

void Bridge::publishChanges()
{
    if (!m_link->isConnected() || m_current.isEmpty())
        return;
    const qint64 now = m_clock.elapsed();
    qint64 nextDue = -1;
    for (auto it = m_current.constBegin(); it != m_current.constEnd(); ++it) {
        if (RigbusSchema::propertyIndex(it.key()) < 0)
            continue;
        const QByteArray text = MqttCodec::formatValue(it.value());
        const auto published = m_published.constFind(it.key());
        if (published != m_published.constEnd() && *published == text)
            continue;
        const auto sent = m_sentAt.constFind(it.key());
        if (sent != m_sentAt.constEnd() && now - *sent < m_options.minPublishMs) {
            const qint64 due = *sent + m_options.minPublishMs;
            nextDue = nextDue < 0 ? due : qMin(nextDue, due);
            continue;
        }
        if (!m_link->publish(m_root + QStringLiteral("rig/") + it.key(), text, true))
            return;
        m_published.insert(it.key(), text);
        m_sentAt.insert(it.key(), now);
    }
    // The whole record in one message, for readers that must never see half of one change: built
    // from the record as it stood after the last change Rigbus told of, whole, never mid-way.
    const QByteArray record = MqttCodec::formatRecord(m_current);
    if (record != m_publishedRecord) {
        if (m_recordSentAt >= 0 && now - m_recordSentAt < m_options.minPublishMs) {
            const qint64 due = m_recordSentAt + m_options.minPublishMs;
            nextDue = nextDue < 0 ? due : qMin(nextDue, due);
        } else if (m_link->publish(m_root + QStringLiteral("rig"), record, true)) {
            m_publishedRecord = record;
            m_recordSentAt = now;
        }
    }
    // The newest value of a fast property is sent when its time comes, even if nothing else changes.
    if (nextDue >= 0 && !m_flushTimer.isActive())
        m_flushTimer.start(int(qMax<qint64>(1, nextDue - now)));
}

void Bridge::applySet(const QString &property, const QByteArray &payload)
{
    QString error;
    const QVariant value = MqttCodec::parseValue(property, payload, &error);
    if (!value.isValid()) {
        m_badInput.warn(QStringLiteral("ignored %1rig/%2/set: %3").arg(m_root, property, error));
        return;
    }
    if (!m_session.isAttached()) {
        m_badInput.warn(
            QStringLiteral("ignored %1rig/%2/set: Rigbus is not reachable").arg(m_root, property));
        return;
    }
    qCDebug(lcMqtt).noquote() << "set" << property << payload;
    write(property, value);
}

void Bridge::applyCall(const QString &command, const QByteArray &payload)
{
    QString error;
    const auto args = MqttCodec::parseArguments(command, payload, &error);
    if (!args) {
        m_badInput.warn(QStringLiteral("ignored %1rig/%2/call: %3").arg(m_root, command, error));
        return;
    }
    if (!m_session.isAttached()) {
        m_badInput.warn(
            QStringLiteral("ignored %1rig/%2/call: Rigbus is not reachable").arg(m_root, command));
        return;
    }
    qCDebug(lcMqtt).noquote() << "call" << command << payload;
    const auto result = m_session.call(&RbMan::call, command, *args);
    if (!result)
        m_session.lose(QStringLiteral("cannot call %1: %2").arg(command, errorText(result.error())));
}

// ---- Remote ----------------------------------------------------------------------------------

void Bridge::mirrorRecord(const QByteArray &payload)
{
    QString error;
    const auto values = MqttCodec::parseRecord(payload, &error);
    if (!values) {
        m_badInput.warn(QStringLiteral("ignored %1rig: %2").arg(m_root, error));
        return;
    }
    // A station that sends its record whole is followed by it alone: the single values may take
    // another road through the broker and show half of a change.
    m_stationSendsRecord = true;
    QVariantMap changed;
    for (auto it = values->constBegin(); it != values->constEnd(); ++it) {
        m_mirror.insert(it.key(), it.value());
        if (it.key() == kCat)
            continue;
        const QByteArray text = MqttCodec::formatValue(it.value());
        if (m_written.value(it.key()) != text)
            changed.insert(it.key(), it.value());
    }
    if (!changed.isEmpty() && writeWhole(changed)) {
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
            m_written.insert(it.key(), MqttCodec::formatValue(it.value()));
    }
    writeCat();
}

void Bridge::mirror(const QString &property, const QByteArray &payload)
{
    QString error;
    const QVariant value = MqttCodec::parseValue(property, payload, &error);
    if (!value.isValid()) {
        m_badInput.warn(QStringLiteral("ignored %1rig/%2: %3").arg(m_root, property, error));
        return;
    }
    // The whole record carries this value too, in one piece with the rest of its change.
    if (m_stationSendsRecord)
        return;
    m_mirror.insert(property, value);
    if (property == kCat) {
        writeCat();
        return;
    }
    const QByteArray text = MqttCodec::formatValue(value);
    if (m_written.value(property) == text)
        return;
    if (write(property, value))
        m_written.insert(property, text);
}

void Bridge::stationStatus(const QByteArray &payload)
{
    const QByteArray status = payload.trimmed();
    if (status == "online") {
        m_stationOnline = true;
    } else if (status == "offline" || status.isEmpty()) {
        if (m_stationOnline)
            qCInfo(lcMqtt).noquote() << QStringLiteral("station %1 went offline").arg(m_options.station);
        m_stationOnline = false;
        m_silenceTimer.stop();
    } else {
        m_badInput.warn(QStringLiteral("ignored %1status: \"%2\" is neither online nor offline")
                            .arg(m_root, QString::fromUtf8(status.left(40))));
        return;
    }
    writeCat();
}

void Bridge::heardStation(const QString &topic, const QByteArray &payload)
{
    // Only what the station itself says now: status may be the broker's word (the last will).
    const MqttCodec::Topic::Kind kind = MqttCodec::parseTopic(m_root, topic).kind;
    if (kind != MqttCodec::Topic::Heartbeat && kind != MqttCodec::Topic::Value &&
        kind != MqttCodec::Topic::Record)
        return;
    if (kind == MqttCodec::Topic::Heartbeat) {
        bool ok = false;
        const int ms = payload.trimmed().toInt(&ok);
        if (!ok || ms < 100 || ms > 60000) {
            m_badInput.warn(
                QStringLiteral("ignored %1heartbeat: \"%2\" is not an interval from 100 to 60000 ms")
                    .arg(m_root, QString::fromUtf8(payload.left(40))));
            return;
        }
        m_stationBeatMs = ms;
    }
    if (m_stationBeatMs > 0)
        m_silenceTimer.start(m_stationBeatMs * m_options.silentBeats);
    if (m_stationSilent) {
        m_stationSilent = false;
        qCInfo(lcMqtt).noquote() << QStringLiteral("station %1 is heard again").arg(m_options.station);
        writeCat();
    }
}

void Bridge::stationSilent()
{
    if (!m_stationOnline || m_stationSilent)
        return;
    m_stationSilent = true;
    const QString why = QStringLiteral("nothing heard from station %1 for %2 s")
                            .arg(m_options.station)
                            .arg(m_silenceTimer.interval() / 1000.0);
    qCWarning(lcMqtt).noquote() << why + QStringLiteral("; CAT 0 until it is heard again");
    writeCat();
    // The broker still says online, so the station is talking: the link between here and the broker
    // is the likelier to be silent. A fresh connection comes up as soon as the link does, where the
    // old one would wait for its keep-alive and for TCP's ever longer retries.
    m_link->reconnect(why);
}

void Bridge::writeMirror()
{
    QVariantMap changed;
    for (auto it = m_mirror.constBegin(); it != m_mirror.constEnd(); ++it) {
        if (it.key() != kCat && m_written.value(it.key()) != MqttCodec::formatValue(it.value()))
            changed.insert(it.key(), it.value());
    }
    if (!changed.isEmpty()) {
        if (!writeWhole(changed))
            return;
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
            m_written.insert(it.key(), MqttCodec::formatValue(it.value()));
    }
    writeCat();
}

void Bridge::writeCat()
{
    const QVariant cat = m_stationOnline && !m_stationSilent
                             ? QVariant::fromValue(m_mirror.value(kCat, 0).toInt())
                             : QVariant::fromValue(qint32(Rigbus::rblCATOff));
    const QByteArray text = MqttCodec::formatValue(cat);
    if (m_written.value(kCat) == text)
        return;
    if (write(kCat, cat))
        m_written.insert(kCat, text);
}

// ---- Events ----------------------------------------------------------------------------------

void Bridge::event(const QString &name)
{
    if (m_options.role == Role::Station) {
        m_link->publish(m_root + QStringLiteral("event/") + name, QByteArray(), false, 0);
        return;
    }
    // A local program asked for something: what the command stored is in the local record now;
    // the station carries it out on the real rig.
    const int index = RigbusSchema::eventIndex(name);
    if (index < 0 || !m_session.isAttached())
        return;
    const RigbusSchema::Command &command = RigbusSchema::commands()[size_t(index)];
    QVariantList args;
    for (int i = 0; i < command.argumentCount; ++i) {
        const int field = command.arguments[size_t(i)].storesInto;
        const QString fieldName = QLatin1String(RigbusSchema::properties()[size_t(field)].name);
        const auto value = m_session.call(&RbMan::property, fieldName);
        if (!value) {
            m_badInput.warn(QStringLiteral("cannot forward %1: reading %2 failed: %3")
                                .arg(QLatin1String(command.name), fieldName, errorText(value.error())));
            return;
        }
        args << *value;
    }
    const QString topic =
        m_root + QStringLiteral("rig/") + QLatin1String(command.name) + QStringLiteral("/call");
    if (!m_link->publish(topic, MqttCodec::formatArguments(args), false))
        m_badInput.warn(QStringLiteral("cannot forward %1: the broker is not connected")
                            .arg(QLatin1String(command.name)));
}
