// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusBandSource.h"

#include "RbConnector.h"
#include "RbMan.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBandSource, "tarn.rigbus", QtCriticalMsg)

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QString unavailable(const QDBusError &error)
{
    return QCoreApplication::translate(
               "RigbusBandSource",
               "Rigbus, which tells the panel the rig's band, could not be reached:\n%1\n\n"
               "Register it with \"Rigbus --regserver\" (./run-panel does this for the build tree), or "
               "install Tarn-Relays and Rigbus together, then start Tarn-Relays again.")
        .arg(error.message().isEmpty() ? error.name() : error.message());
}

// The fields of an a{sv} as it comes in a message that the panel reads, or
// nothing when it is something else. The record has some sixty properties and
// is read ten times a second: the others are stepped over, not kept.
std::optional<QVariantMap> propertyMap(const QVariant &argument)
{
    if (argument.metaType() == QMetaType::fromType<QVariantMap>())
        return argument.toMap();
    if (argument.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument map = argument.value<QDBusArgument>();
    if (map.currentSignature() != QLatin1String("a{sv}"))
        return std::nullopt;
    static const QStringList wanted = RigReading::propertyNames();
    QVariantMap out;
    map.beginMap();
    while (!map.atEnd()) {
        QString name;
        QDBusVariant value;
        map.beginMapEntry();
        map >> name >> value;
        map.endMapEntry();
        if (wanted.contains(name))
            out.insert(name, value.variant());
    }
    map.endMap();
    return out;
}

RigReading fromGetAllReply(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcBandSource) << "record not read:" << reply.errorName() << reply.errorMessage();
        return RigReading::failed();
    }
    const auto map = propertyMap(reply.arguments().value(0));
    if (!map)
        return RigReading::failed();
    RigReading reading = RigReading::fromProperties(*map);
    // GetAll names every property: one missing is as good as unreadable.
    for (RigReading::Field *field : {&reading.band, &reading.ptt, &reading.cat})
        field->present = true;
    return reading;
}

} // namespace

RigbusBandSource::RigbusBandSource(const QDBusConnection &bus) : m_bus(bus)
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &RigbusBandSource::flush);
    m_rebind.setSingleShot(true);
    m_rebind.setInterval(0);
    connect(&m_rebind, &QTimer::timeout, this, &RigbusBandSource::rebind);
    m_watcher = std::make_unique<QDBusServiceWatcher>(Rigbus::serviceName(), m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                ownerChanged(oldOwner, newOwner);
            });
}

// The watcher of a read still out goes first: its answer then reaches nobody.
RigbusBandSource::~RigbusBandSource()
{
    m_read.reset();
    subscribe(false);
}

void RigbusBandSource::setHandlers(ReadingHandler onReading, LinkHandler onLink)
{
    m_onReading = std::move(onReading);
    m_onLink = std::move(onLink);
}

bool RigbusBandSource::bind(QString *error)
{
    auto connector = RbConnector::create(m_bus, BindTimeoutMs);
    if (!connector) {
        qCWarning(lcBandSource) << "no connector:" << connector.error().name() << connector.error().message();
        if (error)
            *error = unavailable(connector.error());
        return false;
    }
    return adopt(std::move(*connector), error);
}

bool RigbusBandSource::adopt(std::unique_ptr<RbConnector> connector, QString *error)
{
    auto man = connector->rbMan();
    if (!man) {
        qCWarning(lcBandSource) << "no RbMan:" << man.error().name() << man.error().message();
        if (error)
            *error = unavailable(man.error());
        return false; // the new connector goes; the previous pair, if any, stays
    }
    connector->setTimeout(ReadTimeoutMs);
    (*man)->setTimeout(ReadTimeoutMs);
    subscribe(false);
    // Only now may the previous pair go: the new connector keeps the shared
    // record alive across the swap.
    m_man = std::move(*man);
    m_connector = std::move(connector);
    m_service = m_man->service();
    m_path = m_man->path();
    m_rebindTo.clear();
    // A read still out asked the previous record; its answer is no news.
    m_read.reset();
    m_reading = false;
    m_readAgain = false;
    m_skippedReads = 0;
    subscribe(m_watchChanges);
    return true;
}

void RigbusBandSource::subscribe(bool on)
{
    if (on == m_subscribed || m_service.isEmpty())
        return;
    // The sender is the unique name of the Rigbus bound to: the bus passes
    // on no other sender's signal of this name and path.
    const QString name = QStringLiteral("PropertiesChanged");
    if (on)
        m_subscribed = m_bus.connect(m_service, m_path, PropertiesInterface, name, this,
                                     SLOT(onPropertiesChanged(QDBusMessage)));
    else
        m_subscribed = !m_bus.disconnect(m_service, m_path, PropertiesInterface, name, this,
                                         SLOT(onPropertiesChanged(QDBusMessage)));
}

void RigbusBandSource::setWatchChanges(bool on)
{
    m_watchChanges = on;
    subscribe(on);
}

void RigbusBandSource::onPropertiesChanged(const QDBusMessage &message)
{
    // Checked again here: whatever the match rules let through, only the
    // bound Rigbus speaks for the record.
    if (message.service() != m_service || message.path() != m_path ||
        message.interface() != PropertiesInterface)
        return;
    const QVariantList args = message.arguments();
    if (args.size() != 3 || args.at(0).metaType() != QMetaType::fromType<QString>() ||
        args.at(0).toString() != Rigbus::manInterface())
        return;
    const auto changed = propertyMap(args.at(1));
    if (!changed)
        return;
    RigReading news = RigReading::fromProperties(*changed);
    // Changed without its value: unknown until the next read, which comes at once.
    const QStringList invalidated = args.at(2).toStringList();
    const auto invalidate = [&](RigReading::Field &field, const char *name) {
        if (invalidated.contains(QLatin1String(name)))
            field = RigReading::Field::unreadable();
    };
    invalidate(news.band, "Band");
    invalidate(news.ptt, "PTT");
    invalidate(news.cat, "CAT");
    if (invalidated.contains(QLatin1String("Freq")))
        news.freq = {true, std::nullopt};
    // Another client may write the S-meter thousands of times a second: such
    // news is none of the panel's, and must not make a poll answer look old.
    if (news.empty())
        return;
    ++m_announcements;
    const bool unknownNow = news.band.unreadableNow() || news.ptt.unreadableNow() ||
                            news.cat.unreadableNow() || (news.freq.present && !news.freq.value);
    if (unknownNow)
        requestReading(true);
    deliver(news);
}

void RigbusBandSource::deliver(const RigReading &reading)
{
    if (reading.empty())
        return;
    m_news.merge(reading);
    if (!m_flush.isActive())
        m_flush.start();
}

void RigbusBandSource::flush()
{
    const RigReading news = std::exchange(m_news, RigReading());
    if (!news.empty() && m_onReading)
        m_onReading(news);
}

RigReading RigbusBandSource::readNow()
{
    if (!m_man)
        return RigReading::failed();
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(m_service, m_path, PropertiesInterface, QStringLiteral("GetAll"));
    getAll << Rigbus::manInterface();
    getAll.setAutoStartService(false);
    const RigReading now = fromGetAllReply(m_bus.call(getAll, QDBus::Block, ReadTimeoutMs));
    ++m_generation;
    // Announcements that came before this answer are older than it: they
    // are taken in now and this answer goes over them, so that none of them
    // is acted on later as if it were news (a PTT 0 from before the key-up
    // would let a held band out while the rig transmits).
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    deliver(now);
    return now;
}

bool RigbusBandSource::requestReading()
{
    return requestReading(false);
}

bool RigbusBandSource::requestReading(bool now)
{
    if (!m_rebindTo.isEmpty())
        m_rebind.start();
    if (m_man && m_reading && now) {
        // The read out was asked before the value went unknown: another follows it.
        m_readAgain = true;
        return false;
    }
    if (!m_man || m_reading)
        return false;
    // Rigbus announces every change it makes to the record, so while its
    // announcements are listened to this read is only the net for one that
    // went astray, and is cast less often: each read wakes the panel twice.
    if (!now && m_subscribed && m_skippedReads++ % SubscribedReadEvery != 0)
        return false;
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(m_service, m_path, PropertiesInterface, QStringLiteral("GetAll"));
    getAll << Rigbus::manInterface();
    // A Rigbus that went away is not started again by a tick: the next
    // start-up binds afresh.
    getAll.setAutoStartService(false);
    m_read = std::make_unique<QDBusPendingCallWatcher>(m_bus.asyncCall(getAll, ReadTimeoutMs));
    m_reading = true;
    // Qt hands over an answer later than announcements that Rigbus sent
    // after it: an answer that finds announcements taken in since it was
    // asked for may be older than they are, and is dropped. They are news
    // enough; the next quiet poll catches up.
    connect(
        m_read.get(), &QDBusPendingCallWatcher::finished, this,
        [this, generation = m_generation, announcements = m_announcements](QDBusPendingCallWatcher *read) {
            m_reading = false;
            if (generation == m_generation && announcements == m_announcements)
                deliver(fromGetAllReply(read->reply()));
            if (std::exchange(m_readAgain, false))
                requestReading(true);
        });
    return true;
}

void RigbusBandSource::ownerChanged(const QString &oldOwner, const QString &newOwner)
{
    if (!m_man)
        return; // not bound yet: start-up binds
    if (newOwner.isEmpty()) {
        m_rebindTo.clear();
        if (oldOwner == m_service && m_onLink)
            m_onLink(Link::Gone);
        return;
    }
    if (newOwner == m_service)
        return; // the one start-up has just bound to
    m_rebindTo = newOwner;
    m_rebind.start();
}

void RigbusBandSource::rebind()
{
    if (m_rebindTo.isEmpty())
        return;
    // To that copy by its unique name: a call there never starts another.
    auto connector = RbConnector::createAt(m_bus, m_rebindTo, RebindTimeoutMs);
    if (!connector || !adopt(std::move(*connector), nullptr)) {
        qCDebug(lcBandSource) << "not bound to" << m_rebindTo << "yet";
        return; // the next tick tries again
    }
    if (m_onLink)
        m_onLink(Link::Back);
    requestReading();
}
