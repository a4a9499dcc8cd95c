// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RigRecord.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <array>

// What the rig reports beside the record, where Mode and Filter cannot hold it (PKTLSB, a 1800 Hz
// passband), and the count of changes made to the record. Served as org.rigbus.RbManRecord: its
// read-write properties are the fields, its read-only ones reported().
class RecordDetail
{
public:
    using Field = RigbusSchema::Property;
    static constexpr int FieldCount = RigbusSchema::DetailFieldCount;
    static const std::array<Field, FieldCount> &fields() { return RigbusSchema::detailFields(); }
    // -1 when there is no such field.
    static int fieldIndex(QStringView name) { return RigbusSchema::detailFieldIndex(name); }

    RecordDetail();

    QVariant value(int field) const { return m_values.at(field); }
    // True when the stored value is now another one.
    bool setValue(int field, const QVariant &value);

    // The value of a read-only property, as served.
    QVariant reported(RigbusSchema::Reported property) const;

    quint64 revision() const { return m_revision; }
    void countChange() { ++m_revision; }

private:
    std::array<QVariant, FieldCount> m_values;
    quint64 m_revision = 0;
};

// Several fields of the record and its detail written in one go: every name and value is checked
// before anything is stored, so a write either changes all it names or nothing.
struct WholeWrite
{
    // Empty when the write was applied; else the D-Bus error name and a text naming the field.
    QString errorName;
    QString errorText;
    QList<int> recordChanged; // fields of RigRecord whose value changed, in storage order
    QList<int> detailChanged; // fields of RecordDetail whose value changed

    bool ok() const { return errorName.isEmpty(); }
    bool changedAnything() const { return !recordChanged.isEmpty() || !detailChanged.isEmpty(); }

    static WholeWrite apply(RigRecord &record, RecordDetail &detail, const QVariantMap &values);
};
