// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigRecord.h"

#include <bit>

using namespace RigbusSchema;

// Keeps the record's values in an array indexed by field and tells the caller which of them really
// changed. Commands go through the same setValue() as single writes, so both share the fitting of
// fixed texts and the comparison.
RigRecord::RigRecord()
{
    for (int i = 0; i < PropertyCount; ++i)
        m_values[i] = initialValue(properties()[i]);
}

namespace {
// -0.0 and 0.0 are different values to a peer that prints them, and a NaN is the NaN it was.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.metaType() == QMetaType::fromType<double>())
        return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    return a == b;
}
} // namespace

bool RigRecord::setValue(int field, const QVariant &value)
{
    const Property &property = properties()[field];
    Q_ASSERT(holds(property.type, value));
    // Fitted before comparing: writing "AB" to CallSign stores it with ten spaces, and writing
    // "AB" again counts as no change.
    const QVariant stored = property.fixedWidth > 0
                                ? QVariant::fromValue(fixedText(value.toString(), property.fixedWidth))
                                : value;
    if (sameValue(m_values[field], stored))
        return false;
    m_values[field] = stored;
    return true;
}

QList<int> RigRecord::applyCommand(int command, const QVariantList &arguments)
{
    const Command &cmd = commands()[command];
    Q_ASSERT(arguments.size() == cmd.argumentCount);
    QList<int> changed;
    for (int i = 0; i < cmd.argumentCount; ++i) {
        const int field = cmd.arguments[i].storesInto;
        // A field is listed once even if two arguments store into it. The order is the command's:
        // SetRPT can give 38, 37.
        if (setValue(field, arguments.at(i)) && !changed.contains(field))
            changed << field;
    }
    return changed;
}

bool RigRecord::holds(Type type, const QVariant &value)
{
    switch (type) {
    case Type::Long:
        // No conversion is accepted, not even from another integer type.
        return value.metaType() == QMetaType::fromType<qint32>();
    case Type::Double:
        return value.metaType() == QMetaType::fromType<double>();
    case Type::Text:
        return value.metaType() == QMetaType::fromType<QString>();
    }
    return false;
}
