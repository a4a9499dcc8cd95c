// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusBandSource.h"

#include "RbConnector.h"
#include "RbMan.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBandSource, "tarn.rigbus", QtCriticalMsg)

namespace {

QString unavailable(const QDBusError &error)
{
    return QCoreApplication::translate(
               "RigbusBandSource",
               "Rigbus, which tells the panel the rig's band, could not be reached:\n%1\n\n"
               "Register it with \"Rigbus --regserver\" (./run-panel does this for the build tree), or "
               "install Tarn-Relays and Rigbus together, then start Tarn-Relays again.")
        .arg(error.message().isEmpty() ? error.name() : error.message());
}

} // namespace

RigbusBandSource::RigbusBandSource(const QDBusConnection &bus) : m_bus(bus) {}

// The watcher of a read still out goes first: its answer then reaches nobody.
RigbusBandSource::~RigbusBandSource() = default;

bool RigbusBandSource::bind(QString *error)
{
    auto connector = RbConnector::create(m_bus, BindTimeoutMs);
    if (!connector) {
        qCWarning(lcBandSource) << "no connector:" << connector.error().name() << connector.error().message();
        if (error)
            *error = unavailable(connector.error());
        return false;
    }
    auto man = (*connector)->rbMan();
    if (!man) {
        qCWarning(lcBandSource) << "no RbMan:" << man.error().name() << man.error().message();
        if (error)
            *error = unavailable(man.error());
        return false; // the new connector goes; the previous pair, if any, stays
    }
    (*connector)->setTimeout(ReadTimeoutMs);
    (*man)->setTimeout(ReadTimeoutMs);
    // Only now may the previous pair go: the new connector keeps the shared
    // record alive across the swap.
    m_man = std::move(*man);
    m_connector = std::move(*connector);
    return true;
}

bool RigbusBandSource::requestBand(BandHandler onBand)
{
    if (!m_man || m_reading)
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(m_man->service(), m_man->path(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Rigbus::manInterface() << QStringLiteral("Band");
    // A Rigbus that went away is not started again by a tick: the next
    // start-up binds afresh.
    get.setAutoStartService(false);
    m_read = std::make_unique<QDBusPendingCallWatcher>(m_bus.asyncCall(get, ReadTimeoutMs));
    m_reading = true;
    QObject::connect(m_read.get(), &QDBusPendingCallWatcher::finished, m_read.get(),
                     [this, onBand = std::move(onBand)](QDBusPendingCallWatcher *read) {
                         m_reading = false;
                         const QDBusMessage reply = read->reply();
                         if (reply.type() != QDBusMessage::ReplyMessage) {
                             qCDebug(lcBandSource)
                                 << "Band not read:" << reply.errorName() << reply.errorMessage();
                             return;
                         }
                         const QVariant band = reply.arguments().value(0).value<QDBusVariant>().variant();
                         if (band.metaType() != QMetaType::fromType<qint32>()) {
                             qCDebug(lcBandSource) << "Band came back as" << band.typeName();
                             return;
                         }
                         onBand(band.toInt());
                     });
    return true;
}
