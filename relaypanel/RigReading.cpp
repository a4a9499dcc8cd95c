// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandSource.h"

#include <cmath>

namespace {

// Only a 32-bit integer is a value of these fields; anything else that
// claims to be one is of no use.
RigReading::Field field(const QVariantMap &properties, const QString &name)
{
    const auto it = properties.constFind(name);
    // A name that is not in the map gives a default field, kept apart from unreadable(), which
    // marks a value that came with the wrong type.
    if (it == properties.cend())
        return {};
    if (it->metaType() != QMetaType::fromType<qint32>())
        return RigReading::Field::unreadable();
    return RigReading::Field::of(it->value<qint32>());
}

RigReading::FreqField freqField(const QVariantMap &properties)
{
    const auto it = properties.constFind(QStringLiteral("Freq"));
    // Unlike in field(), a value of the wrong type counts here as not given.
    if (it == properties.cend() || it->metaType() != QMetaType::fromType<double>())
        return {};
    const double mhz = it->toDouble();
    // NaN and infinity are doubles too, so the type check alone lets them through.
    if (!std::isfinite(mhz))
        return {};
    return {true, mhz};
}

} // namespace

QStringList RigReading::propertyNames()
{
    return {QStringLiteral("Band"), QStringLiteral("PTT"), QStringLiteral("CAT"), QStringLiteral("Freq")};
}

RigReading RigReading::fromProperties(const QVariantMap &properties)
{
    // Values go in by position, and the first three share a type: swapping two would still
    // compile.
    return {field(properties, QStringLiteral("Band")), field(properties, QStringLiteral("PTT")),
            field(properties, QStringLiteral("CAT")), freqField(properties)};
}

void RigReading::merge(const RigReading &newer)
{
    // A reading with only PTT leaves band, cat and freq as they were.
    if (newer.band.present)
        band = newer.band;
    if (newer.ptt.present)
        ptt = newer.ptt;
    if (newer.cat.present)
        cat = newer.cat;
    if (newer.freq.present)
        freq = newer.freq;
}
