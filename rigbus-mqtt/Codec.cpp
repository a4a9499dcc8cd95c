// SPDX-License-Identifier: GPL-3.0-or-later
#include "Codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QStringDecoder>
#include <Schema.h>
#include <cmath>
#include <limits>

namespace MqttCodec {

namespace {

using RigbusSchema::Type;

// Numbers are read the way programs write them: C locale, no thousands separators, surrounding
// blanks (a trailing newline from `echo`) forgiven.
std::optional<qint32> toLong(const QString &text)
{
    // Parsing to 64 bits first lets the range check see a number that is merely too big for the
    // bus: "2147483648" parses and is then refused instead of wrapping. Past 64 bits, and for
    // empty text, `ok` is false.
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok, 10);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(n);
}

std::optional<double> toDouble(const QString &text)
{
    const auto d = RigbusSchema::plainNumber(text);
    // Infinity and NaN are refused even where the text parses as one.
    if (!d || !std::isfinite(*d))
        return std::nullopt;
    return d;
}

std::optional<QString> toText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error too, instead of a state kept for the
    // next call: a lone byte 0xC3 is refused. decode() converts only when assigned to the QString,
    // so hasError() means something only after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QVariant fromJson(const QJsonValue &value, Type type)
{
    // No conversion between JSON types: the string "14" is no number here. An invalid QVariant
    // means refused, while an empty string is a valid one, so callers must test isValid() and not
    // emptiness.
    switch (type) {
    case Type::Long: {
        if (!value.isDouble())
            return {};
        const double d = value.toDouble();
        // JSON has one number type, so 3.0 passes as 3 and 3.5 is refused. The range is checked
        // before the cast because converting an out-of-range double to qint32 is undefined.
        if (d != std::floor(d) || d < std::numeric_limits<qint32>::min() ||
            d > std::numeric_limits<qint32>::max())
            return {};
        return QVariant::fromValue(qint32(d));
    }
    case Type::Double:
        // A whole number such as 7 is taken as well, and still becomes a double QVariant.
        return value.isDouble() ? QVariant::fromValue(value.toDouble()) : QVariant();
    case Type::Text:
        return value.isString() ? QVariant::fromValue(value.toString()) : QVariant();
    }
    return {};
}

QByteArray jsonString(const QString &text)
{
    // QJsonDocument writes only arrays and objects, so the text goes through a one-element array
    // for its escaping and then loses the brackets: ["a\"b"] becomes "a\"b", quotes kept.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// A well-formed call of the command, for the error message.
QByteArray example(const RigbusSchema::Command &spec)
{
    // Built from the schema, so the hint has the argument count and types that parseArguments()
    // checks: [7.074] for a single Double, [] for a command without arguments.
    QByteArray json = "[";
    for (int i = 0; i < spec.argumentCount; ++i) {
        if (i > 0)
            json += ',';
        const Type type = spec.arguments[size_t(i)].type;
        json += type == Type::Long ? "1" : type == Type::Double ? "7.074" : "\"text\"";
    }
    return json + ']';
}

} // namespace

QByteArray formatValue(const QVariant &value)
{
    // The variant's own type decides, not the property's: a bool would go out as "true", not "1".
    // The shortest form keeps 7.074 as "7.074", where a fixed precision could lose digits or add
    // noise.
    switch (value.typeId()) {
    case QMetaType::Int:
        return QByteArray::number(value.toInt());
    case QMetaType::Double:
        return QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.toString().toUtf8();
    }
}

QVariant parseValue(const QString &property, const QByteArray &payload, QString *error)
{
    // `error` must point to a string; it is written only on refusal. The name and the size are
    // checked before the payload is decoded.
    const int index = RigbusSchema::propertyIndex(property);
    if (index < 0) {
        *error = QStringLiteral("no property %1").arg(property);
        return {};
    }
    if (payload.size() > MaxPayload) {
        *error = QStringLiteral("%1 bytes for %2 is too large").arg(payload.size()).arg(property);
        return {};
    }
    const auto text = toText(payload);
    if (!text) {
        *error = QStringLiteral("value for %1 is not UTF-8").arg(property);
        return {};
    }
    // Messages quote at most 40 characters of the payload. Passing both texts to one arg() call
    // matters: chained calls would also replace a "%2" that came in with the first text.
    switch (RigbusSchema::properties()[index].type) {
    case Type::Long:
        if (const auto n = toLong(*text))
            return QVariant::fromValue(*n);
        *error = QStringLiteral("%1 takes a whole number from -2147483648 to 2147483647, not \"%2\"")
                     .arg(property, text->left(40));
        return {};
    case Type::Double:
        if (const auto d = toDouble(*text))
            return QVariant::fromValue(*d);
        *error = QStringLiteral("%1 takes a decimal number, not \"%2\"").arg(property, text->left(40));
        return {};
    case Type::Text:
        // Text is stored as it came, not trimmed: a trailing newline stays part of the value. An
        // empty payload is a valid empty text, but no valid number.
        return QVariant::fromValue(*text);
    }
    return {};
}

std::optional<QVariantList> parseArguments(const QString &command, const QByteArray &payload, QString *error)
{
    // std::nullopt means refused; an empty list is a good result for a command without arguments,
    // so callers must test the optional and not the list.
    const int index = RigbusSchema::commandIndex(command);
    if (index < 0) {
        *error = QStringLiteral("no command %1").arg(command);
        return std::nullopt;
    }
    if (payload.size() > MaxPayload) {
        *error = QStringLiteral("%1 bytes for %2 is too large").arg(payload.size()).arg(command);
        return std::nullopt;
    }
    const RigbusSchema::Command &spec = RigbusSchema::commands()[index];
    QJsonArray array;
    // A blank payload leaves `array` empty and still meets the count check below, so a command
    // with one argument answers "takes 1 argument(s), not 0".
    if (!payload.trimmed().isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
            *error = QStringLiteral("%1 takes a JSON array of arguments, e.g. %2")
                         .arg(command, QString::fromUtf8(example(spec)));
            return std::nullopt;
        }
        array = doc.array();
    }
    // The count must match exactly, as no argument has a default. The loop below relies on it when
    // it indexes `array`.
    if (array.size() != spec.argumentCount) {
        *error = QStringLiteral("%1 takes %2 argument(s), not %3: e.g. %4")
                     .arg(command)
                     .arg(spec.argumentCount)
                     .arg(array.size())
                     .arg(QString::fromUtf8(example(spec)));
        return std::nullopt;
    }
    QVariantList args;
    for (int i = 0; i < spec.argumentCount; ++i) {
        const RigbusSchema::Argument &argument = spec.arguments[size_t(i)];
        // All or nothing: one argument of the wrong type drops the whole list, so no command is
        // called with half its arguments. The message counts from 1.
        const QVariant value = fromJson(array.at(i), argument.type);
        if (!value.isValid()) {
            *error = QStringLiteral("argument %1 (%2) of %3 must be %4")
                         .arg(i + 1)
                         .arg(QLatin1String(argument.name), command,
                              argument.type == Type::Long     ? QStringLiteral("a whole number")
                              : argument.type == Type::Double ? QStringLiteral("a number")
                                                              : QStringLiteral("a string"));
            return std::nullopt;
        }
        args << value;
    }
    return args;
}

QByteArray formatArguments(const QVariantList &args)
{
    QByteArray json = "[";
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i > 0)
            json += ',';
        const QVariant &value = args.at(i);
        // Only strings need quotes and escapes; a number's plain text is already JSON. A qint32 1
        // and the text CQ give [1,"CQ"].
        if (value.typeId() == QMetaType::QString)
            json += jsonString(value.toString());
        else
            json += formatValue(value);
    }
    return json + ']';
}

QByteArray formatRecord(const QVariantMap &values)
{
    QByteArray json = "{";
    // Walking the schema instead of the map fixes the order, so equal values give equal bytes. It
    // also means that a name unknown to the schema is never reached.
    for (const RigbusSchema::Property &property : RigbusSchema::properties()) {
        const auto value = values.constFind(QLatin1String(property.name));
        if (value == values.constEnd())
            continue;
        // Longer than the opening brace means that a member has been written. Testing for the
        // first property instead would leave a leading comma when `values` lacks it.
        if (json.size() > 1)
            json += ',';
        json += '"' + QByteArray(property.name) + "\":";
        // The schema's type picks the form here, so a Double property held as an int variant still
        // goes out as a number.
        switch (property.type) {
        case Type::Long:
            json += QByteArray::number(value->toInt());
            break;
        case Type::Double: {
            const double d = value->toDouble();
            // The text "nan" or "inf" would make the whole object unreadable as JSON, not just
            // this member.
            json += std::isfinite(d) ? formatValue(QVariant::fromValue(d)) : QByteArray("null");
            break;
        }
        case Type::Text:
            json += jsonString(value->toString());
            break;
        }
    }
    return json + '}';
}

std::optional<QVariantMap> parseRecord(const QByteArray &payload, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    QVariantMap values;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const int index = RigbusSchema::propertyIndex(it.key());
        if (index < 0)
            continue;
        const Type type = RigbusSchema::properties()[size_t(index)].type;
        // Must come before fromJson(), which gives an invalid value for null and would have the
        // whole record refused. The key is then absent from the result, not 0. A null Long or Text
        // does refuse the record.
        if (type == Type::Double && it.value().isNull())
            continue;
        const QVariant value = fromJson(it.value(), type);
        // Values gathered so far are dropped with the bad one, so the caller gets a whole record
        // or none.
        if (!value.isValid()) {
            *error =
                QStringLiteral("%1 is not a %2").arg(it.key(), QLatin1String(RigbusSchema::typeName(type)));
            return std::nullopt;
        }
        values.insert(it.key(), value);
    }
    return values;
}

Topic parseTopic(const QString &root, const QString &topic)
{
    Topic result;
    // `root` must end in a slash: with "rigbus/home/", the topic "rigbus/home/rig/Freq/set" splits
    // into rig, Freq and set. Without it the first part would be empty and nothing would be
    // recognised.
    if (!topic.startsWith(root))
        return result;
    const QStringList parts = QStringView(topic).mid(root.size()).toString().split(QLatin1Char('/'));
    if (parts.size() == 1 && parts[0] == QLatin1String("status")) {
        result.kind = Topic::Status;
    } else if (parts.size() == 1 && parts[0] == QLatin1String("heartbeat")) {
        result.kind = Topic::Heartbeat;
    } else if (parts.size() == 1 && parts[0] == QLatin1String("rig")) {
        // "rig" alone is the whole record; with a further level it is a single property or
        // command. "rig/" has an empty second part and stays Unknown.
        result.kind = Topic::Record;
    } else if (parts.size() >= 2 && parts.size() <= 3 && parts[0] == QLatin1String("rig") &&
               !parts[1].isEmpty()) {
        // The name is not looked up here; parseValue() and parseArguments() do that. It is set
        // even when the third level is neither set nor call, so go by `kind` before using it.
        result.name = parts[1];
        if (parts.size() == 2)
            result.kind = Topic::Value;
        else if (parts[2] == QLatin1String("set"))
            result.kind = Topic::Set;
        else if (parts[2] == QLatin1String("call"))
            result.kind = Topic::Call;
    }
    return result;
}

} // namespace MqttCodec
