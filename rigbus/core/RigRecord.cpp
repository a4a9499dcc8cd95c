// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigRecord.h"

using namespace RigbusSchema;

RigRecord::RigRecord()
{
    for (int i = 0; i < PropertyCount; ++i) {
        const Property &property = properties()[i];
        switch (property.type) {
        case Type::Long:
            m_values[i] = QVariant::fromValue(qint32(0));
            break;
        case Type::Double:
            m_values[i] = QVariant::fromValue(0.0);
            break;
        case Type::Text:
            m_values[i] = QVariant::fromValue(fixedText(QString(), property.fixedWidth));
            break;
        }
    }
}

void RigRecord::setValue(int field, const QVariant &value)
{
    const Property &property = properties()[field];
    Q_ASSERT(holds(property.type, value));
    if (property.fixedWidth > 0)
        m_values[field] = QVariant::fromValue(fixedText(value.toString(), property.fixedWidth));
    else
        m_values[field] = value;
}

void RigRecord::applyCommand(int command, const QVariantList &arguments)
{
    const Command &cmd = commands()[command];
    Q_ASSERT(arguments.size() == cmd.argumentCount);
    for (int i = 0; i < cmd.argumentCount; ++i)
        setValue(cmd.arguments[i].storesInto, arguments.at(i));
}

bool RigRecord::holds(Type type, const QVariant &value)
{
    switch (type) {
    case Type::Long:
        return value.metaType() == QMetaType::fromType<qint32>();
    case Type::Double:
        return value.metaType() == QMetaType::fromType<double>();
    case Type::Text:
        return value.metaType() == QMetaType::fromType<QString>();
    }
    return false;
}
