// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaProperty>

namespace {

// Keeps a local copy of the panel's properties over D-Bus and passes method calls on to it,
// without blocking. start() subscribes to changes and then reads everything; both the full read
// and later changes go through take(), which converts, stores and announces the values. An owner
// change or a failed read leads to lose(), which empties the copy. m_present gates incoming
// changes and calls, and m_generation ties each read to the owner it was sent to.
const QString kPath = QStringLiteral("/Panel");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kCallTimeoutMs = 5000;

QString interfaceName()
{
    return QString::fromLatin1(OrgTarnRelaysPanelInterface::staticInterfaceName());
}

} // namespace

PanelClient::PanelClient(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_watcher(serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange),
      m_proxy(std::make_unique<OrgTarnRelaysPanelInterface>(serviceName(), kPath, bus))
{
    // Registered first, so that typed() can demarshall a list of booleans.
    qDBusRegisterMetaType<QList<bool>>();
    m_proxy->setTimeout(kCallTimeoutMs);
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Raised before readAll() captures it, so replies to reads sent to the previous
                // owner no longer match and are dropped.
                ++m_generation;
                if (m_present)
                    lose(QStringLiteral("the relay panel left the bus"));
                if (!newOwner.isEmpty())
                    readAll(); // a new panel, or the same one restarted: all of it again
            });
}

PanelClient::~PanelClient() = default;

QString PanelClient::serviceName()
{
    return QStringLiteral("org.tarn.Relays");
}

void PanelClient::start()
{
    // Before the first read, so that no change falls between the two.
    m_bus.connect(serviceName(), kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readAll();
}

void PanelClient::readAll()
{
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(serviceName(), kPath, kProperties, QStringLiteral("GetAll"));
    getAll << interfaceName();
    // By default a method call lets the bus start the service; a read must not open the panel.
    getAll.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher *call) {
                // Comes before the early returns so that a stale or failed call is freed too, and
                // is deferred because the watcher is still emitting its signal.
                call->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QVariantMap> reply = *call;
                if (reply.isError()) {
                    lose(QStringLiteral("the relay panel could not be read: %1").arg(reply.error().message()));
                    return;
                }
                const bool came = !m_present;
                m_present = true;
                // Listeners find isPresent() true here but the copy still empty; the values follow
                // with changed() from take().
                if (came)
                    emit arrived();
                take(reply.value());
            });
}

void PanelClient::lose(const QString &why)
{
    // The copy is emptied before the signals go out, so listeners already see the panel as absent.
    // The names are saved first because changed() has to list what disappeared.
    m_present = false;
    const QStringList names = m_properties.keys();
    m_properties.clear();
    emit absent(why);
    if (!names.isEmpty())
        emit changed(names);
}

void PanelClient::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated)
{
    // Until a full read has succeeded, changes are dropped, so the copy never starts out with only
    // some of the properties.
    if (interface != interfaceName() || !m_present)
        return;
    take(changed);
    // Invalidated properties come by name only, so their values have to be fetched.
    if (!invalidated.isEmpty())
        readAll();
}

QVariant PanelClient::typed(const QString &name, const QVariant &value) const
{
    QVariant plain = value.metaType() == QMetaType::fromType<QDBusVariant>()
                         ? value.value<QDBusVariant>().variant()
                         : value;
    if (plain.metaType() != QMetaType::fromType<QDBusArgument>())
        return plain;
    // Containers come as they were marshalled; the interface says what they hold.
    const QMetaObject &mo = OrgTarnRelaysPanelInterface::staticMetaObject;
    // A property unknown to the compiled interface has no type to convert to and is kept in its
    // marshalled form.
    const int index = mo.indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return plain;
    const QMetaType type = mo.property(index).metaType();
    // demarshall() writes into existing storage, so the variant is first built with the target
    // type.
    QVariant out(type);
    if (!QDBusMetaType::demarshall(plain.value<QDBusArgument>(), type, out.data()))
        return plain;
    return out;
}

void PanelClient::take(const QVariantMap &values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        m_properties.insert(it.key(), typed(it.key(), it.value()));
    if (!values.isEmpty())
        emit changed(values.keys());
}

void PanelClient::call(const Request &request, Done done)
{
    // Here done runs before call() returns; otherwise it runs later, from the event loop.
    if (!m_present) {
        done(QDBusError(QDBusError::ServiceUnknown, QStringLiteral("the relay panel is not running")));
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(request(*m_proxy), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (finished->isError())
                    done(finished->error());
                else
                    done(RbResult<void>());
            });
}
