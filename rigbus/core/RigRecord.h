// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Schema.h"

#include <QVariant>
#include <array>

// The 59 fields of one rig-state object. It stores what it is given: no range checks, no
// conversions, no events (it tells its caller what changed). Values travel as QVariant holding qint32, double
// or QString.
class RigRecord
{
public:
    RigRecord();

    QVariant value(int field) const { return m_values.at(field); }
    // `value` must hold the field's type (holds()); fixed texts are cut or filled on the way in.
    // True when the stored value is now another one (doubles compare bit for bit).
    bool setValue(int field, const QVariant &value);
    // Stores a command's arguments into its fields, in the command's order; gives the fields whose
    // value changed, in that order.
    QList<int> applyCommand(int command, const QVariantList &arguments);

    static bool holds(RigbusSchema::Type type, const QVariant &value);

private:
    std::array<QVariant, RigbusSchema::PropertyCount> m_values;
};
