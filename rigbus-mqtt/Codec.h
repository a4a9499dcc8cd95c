// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

// What travels on the broker: record values as plain text, command arguments as a JSON array, and
// the topic names under <prefix>/<station>/. Pure functions, so every rule is tested without a broker.
namespace MqttCodec {

// Anything bigger is refused before it is looked at: no value or argument list of the record comes
// near it, and it keeps a flood of large messages from costing memory.
inline constexpr qsizetype MaxPayload = 64 * 1024;

// Long as decimal, Double as the shortest text that reads back to the same double, Text as UTF-8.
QByteArray formatValue(const QVariant &value);

// A value for `property`, or an invalid QVariant with the reason in `error`.
QVariant parseValue(const QString &property, const QByteArray &payload, QString *error);

// The arguments of `command`, typed for the bus, from a JSON array ("[7.074]"). An empty payload
// stands for [] so a button in a home-automation tool can call SetAeqB with nothing to send.
std::optional<QVariantList> parseArguments(const QString &command, const QByteArray &payload, QString *error);

// The JSON array of `args` (qint32, double or QString each), as parseArguments() reads it back.
QByteArray formatArguments(const QVariantList &args);

// The whole record as one JSON object, in storage order: Long and Double as JSON numbers (a Double
// that is not finite as null, for which JSON has no number), Text as a string, an empty one too.
// Names that are no property are left out, as are properties `values` lacks.
QByteArray formatRecord(const QVariantMap &values);

// The values of a record object as formatRecord() writes it, typed for the bus. Names that are no
// property are passed over (a newer station may send more); a value of the wrong type, or
// anything that is not one JSON object, gives nothing and the reason in `error`. A null Double is
// left out: the text said nothing that can be stored.
std::optional<QVariantMap> parseRecord(const QByteArray &payload, QString *error);

// A topic below <prefix>/<station>/, split into its meaning.
struct Topic
{
    enum Kind { Unknown, Status, Heartbeat, Record, Value, Set, Call };
    Kind kind = Unknown;
    QString name; // the property or command
};
Topic parseTopic(const QString &root, const QString &topic);

} // namespace MqttCodec
