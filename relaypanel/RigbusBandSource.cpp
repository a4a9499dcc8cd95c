// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusBandSource.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBandSource, "tarn.rigbus", QtCriticalMsg)

namespace {

QString unavailable(const QString &why)
{
    return QCoreApplication::translate(
               "RigbusBandSource",
               "Rigbus, which tells the panel the rig's band, could not be reached:\n%1\n\n"
               "Register it with \"Rigbus --regserver\" (./run-panel does this for the build tree), or "
               "install Tarn-Relays and Rigbus together, then start Tarn-Relays again.")
        .arg(why);
}

RigbusSession::Options sessionOptions()
{
    RigbusSession::Options options;
    options.callTimeoutMs = RigbusBandSource::ReadTimeoutMs;
    options.attachTimeoutMs = RigbusBandSource::BindTimeoutMs;
    options.reattachTimeoutMs = RigbusBandSource::RebindTimeoutMs;
    // A Rigbus that took the name is bound to again soon, but none is started: that is for start-up.
    options.retries = false;
    options.firstRetryMs = 100;
    options.maxRetryMs = 1000;
    options.log = lcBandSource;
    return options;
}

} // namespace

RigbusBandSource::RigbusBandSource(const QDBusConnection &bus) : m_session(bus, sessionOptions())
{
    // The record has some sixty properties; the panel follows four of them.
    m_session.follow({Rigbus::manInterface()}, RigReading::propertyNames());
    connect(&m_session, &RigbusSession::recordChanged, this, [this](const QStringList &names) {
        const RigReading news = fromRecord(names);
        if (!news.empty() && m_onReading)
            m_onReading(news);
    });
    connect(&m_session, &RigbusSession::readFailed, this, [this] {
        if (m_onReading)
            m_onReading(RigReading::failed());
    });
    connect(&m_session, &RigbusSession::detached, this, [this] {
        if (m_onLink)
            m_onLink(Link::Gone);
    });
    connect(&m_session, &RigbusSession::attached, this, [this] {
        m_skippedReads = 0;
        if (!m_binding && m_onLink)
            m_onLink(Link::Back);
    });
}

RigbusBandSource::~RigbusBandSource() = default;

void RigbusBandSource::setHandlers(ReadingHandler onReading, LinkHandler onLink)
{
    m_onReading = std::move(onReading);
    m_onLink = std::move(onLink);
}

bool RigbusBandSource::bind(QString *error)
{
    m_binding = true;
    QString why;
    const bool bound = m_session.attach(&why, BindTimeoutMs);
    m_binding = false;
    if (!bound) {
        qCWarning(lcBandSource).noquote() << "not bound to Rigbus:" << why;
        if (error)
            *error = unavailable(why);
    }
    return bound;
}

RigReading RigbusBandSource::fromRecord(const QStringList &names) const
{
    const QVariantMap &record = m_session.record();
    QVariantMap told;
    for (const QString &name : names) {
        if (record.contains(name))
            told.insert(name, record.value(name));
    }
    RigReading reading = RigReading::fromProperties(told);
    // Told without its value: unknown until the read that comes at once.
    const auto unknown = [&](RigReading::Field &field, const QString &name) {
        if (names.contains(name) && !record.contains(name))
            field = RigReading::Field::unreadable();
    };
    unknown(reading.band, QStringLiteral("Band"));
    unknown(reading.ptt, QStringLiteral("PTT"));
    unknown(reading.cat, QStringLiteral("CAT"));
    if (names.contains(QStringLiteral("Freq")) && !record.contains(QStringLiteral("Freq")))
        reading.freq = {true, std::nullopt};
    return reading;
}

RigReading RigbusBandSource::readNow()
{
    QString why;
    if (!m_session.isAttached() || !m_session.reread(&why)) {
        qCDebug(lcBandSource) << "record not read:" << why;
        return RigReading::failed();
    }
    // The whole record names every field the panel follows: one missing is as good as unreadable.
    return fromRecord(RigReading::propertyNames());
}

bool RigbusBandSource::requestReading()
{
    if (!m_session.isAttached())
        return false;
    // Rigbus announces every change it makes to the record, so while its
    // announcements are listened to this read is only the net for one that
    // went astray, and is cast less often: each read wakes the panel twice.
    if (m_session.isListening() && m_skippedReads++ % SubscribedReadEvery != 0)
        return false;
    return m_session.requestRead();
}
