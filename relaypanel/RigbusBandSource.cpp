// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusBandSource.h"

#include "RbConnector.h"
#include "RbMan.h"

#include <QCoreApplication>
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

std::optional<int> RigbusBandSource::readBand()
{
    if (!m_man)
        return std::nullopt;
    const auto band = m_man->Band();
    if (!band) {
        qCDebug(lcBandSource) << "Band not read:" << band.error().name() << band.error().message();
        return std::nullopt;
    }
    return *band;
}
