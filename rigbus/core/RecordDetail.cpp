// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordDetail.h"

#include <QMetaType>
#include <algorithm>

using namespace RigbusSchema;

// Holds the detail values beside the record and applies writes that may span both.
// WholeWrite::apply() sorts the incoming names into record and detail fields, checks each value's
// exact type, and only then stores, so the two objects change together or not at all. Storing
// reports which fields changed but leaves m_revision alone; countChange() is a separate step for
// the caller.
RecordDetail::RecordDetail()
{
    for (int i = 0; i < FieldCount; ++i)
        m_values[i] = initialValue(fields()[i]);
}

QVariant RecordDetail::reported(Reported property) const
{
    switch (property) {
    case Reported::Revision:
        return QVariant::fromValue(qulonglong(m_revision));
    }
    return {};
}

bool RecordDetail::setValue(int field, const QVariant &value)
{
    Q_ASSERT(RigRecord::holds(fields()[field].type, value));
    if (m_values[field] == value)
        return false;
    m_values[field] = value;
    return true;
}

namespace {
QString typeText(const QVariant &value)
{
    // An invalid QVariant has no type name, and building the text from null would leave the
    // message without a word there.
    return QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "nothing");
}
} // namespace

WholeWrite WholeWrite::apply(RigRecord &record, RecordDetail &detail, const QVariantMap &values)
{
    WholeWrite result;
    // The standard names a Properties.Set would answer with.
    const auto refuse = [&result](const char *error, const QString &text) {
        result.errorName = QLatin1String("org.freedesktop.DBus.Error.") + QLatin1String(error);
        result.errorText = text;
        return result;
    };
    // Checked in full first: nothing is stored unless everything fits.
    QList<QPair<int, QVariant>> toRecord;
    QList<QPair<int, QVariant>> toDetail;
    // The map runs in name order, so with several bad entries the first by name is the one
    // reported.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QString &name = it.key();
        const QVariant &value = it.value();
        Type type;
        if (const int field = propertyIndex(name); field >= 0) {
            type = properties()[field].type;
            toRecord.append({field, value});
        } else if (const int extra = RecordDetail::fieldIndex(name); extra >= 0) {
            type = RecordDetail::fields()[extra].type;
            toDetail.append({extra, value});
        } else if (reportedIndex(name) >= 0) {
            return refuse("PropertyReadOnly", QStringLiteral("Property '%1' is read-only").arg(name));
        } else {
            return refuse("UnknownProperty", QStringLiteral("No such property '%1'").arg(name));
        }
        // Types must match exactly, without conversion: an int given for Freq is refused, since
        // that field takes a double.
        if (!RigRecord::holds(type, value))
            return refuse("InvalidArgs",
                          QStringLiteral("Property '%1' is of type '%2' (%3), not %4")
                              .arg(name, signature(type), QLatin1String(typeName(type)), typeText(value)));
    }
    for (const auto &[field, value] : toRecord) {
        if (record.setValue(field, value))
            result.recordChanged << field;
    }
    for (const auto &[field, value] : toDetail) {
        if (detail.setValue(field, value))
            result.detailChanged << field;
    }
    // Name order is not storage order: Comment (4) and Freq (0) are stored as 4, 0 and reported as
    // 0, 4.
    std::sort(result.recordChanged.begin(), result.recordChanged.end());
    return result;
}
