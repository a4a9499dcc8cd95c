// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelFollower.h"

#include "Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kPath = QStringLiteral("/Panel");
const QString kInterface = QStringLiteral("org.tarn.Relays.Panel");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kCallTimeoutMs = 5000;

template <typename T> QList<T> listOf(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<T>>(value.value<QDBusArgument>());
    return value.value<QList<T>>();
}

QVariant plain(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant()
                                                                   : value;
}

} // namespace

PanelFollower::PanelFollower(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_watcher(serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    qDBusRegisterMetaType<QList<bool>>();
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                ++m_generation;
                if (newOwner.isEmpty())
                    gone();
                else
                    readAll(); // a new panel, or the same one restarted: all of it again
            });
}

void PanelFollower::start()
{
    // Before the first read, so that no change falls between the two.
    m_bus.connect(serviceName(), kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readAll();
}

void PanelFollower::readAll()
{
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(serviceName(), kPath, kProperties, QStringLiteral("GetAll"));
    getAll << kInterface;
    getAll.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QVariantMap> reply = *call;
                if (reply.isError()) {
                    if (m_state.running)
                        gone();
                    return;
                }
                if (!m_state.running)
                    qCInfo(lcWeb).noquote() << QStringLiteral("following the relay panel");
                m_state.running = true;
                take(reply.value());
            });
}

void PanelFollower::gone()
{
    if (m_state.running)
        qCInfo(lcWeb).noquote() << QStringLiteral("the relay panel left the bus");
    m_state = WebProtocol::Panel();
    emit changed();
}

void PanelFollower::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                      const QStringList &invalidated)
{
    if (interface != kInterface || !m_state.running)
        return;
    take(changed);
    if (!invalidated.isEmpty())
        readAll();
}

void PanelFollower::take(const QVariantMap &values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QVariant value = plain(it.value());
        const QString &name = it.key();
        if (name == QLatin1String("Relays")) {
            const QList<bool> relays = listOf<bool>(value);
            for (int i = 0; i < WebProtocol::kRelays && i < relays.size(); ++i)
                m_state.relays[i] = relays[i];
        } else if (name == QLatin1String("Labels")) {
            const QStringList labels = value.toStringList();
            for (int i = 0; i < WebProtocol::kRelays && i < labels.size(); ++i)
                m_state.labels[i] = labels[i];
        } else if (name == QLatin1String("Band")) {
            m_state.band = value.toInt();
        } else if (name == QLatin1String("BandCode")) {
            m_state.code = value.toString();
        } else if (name == QLatin1String("PortOpen")) {
            m_state.portOpen = value.toBool();
        } else if (name == QLatin1String("PendingBand")) {
            m_state.pending = value.toInt();
        }
    }
    emit changed();
}

void PanelFollower::setRelay(int relay, bool on, std::function<void(const QString &)> done)
{
    call(QStringLiteral("SetRelay"), {relay, on}, std::move(done));
}

void PanelFollower::selectBand(int band, std::function<void(const QString &)> done)
{
    call(QStringLiteral("SelectBand"), {band}, std::move(done));
}

void PanelFollower::call(const QString &method, const QVariantList &args,
                         std::function<void(const QString &)> done)
{
    if (!m_state.running) {
        done(QStringLiteral("the relay panel is not running"));
        return;
    }
    qCDebug(lcWeb).noquote() << "panel" << method << args;
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName(), kPath, kInterface, method);
    message.setArguments(args);
    message.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                if (!call->isError()) {
                    done(QString());
                    return;
                }
                const QDBusError error = call->error();
                done(error.message().isEmpty() ? error.name() : error.message());
            });
}
