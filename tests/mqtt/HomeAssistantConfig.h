// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How Home Assistant reads a discovery config: the fields each component needs, and the Jinja
// templates it would render, evaluated here for the few shapes a config may use. Any other shape
// is refused, so a config that grows a template this cannot read fails its test instead of
// passing unread. No broker: the configs' own tests use it too.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <optional>

namespace HomeAssistant {

// {{ [..][value | int] }}, {{ {..}[value] }} and {{ (value | float * N) | round | int }}, as Jinja
// renders them (a missing entry renders as nothing). Nothing for any other template or a value the
// filter cannot take.
inline std::optional<QString> render(const QString &templ, const QString &value)
{
    static const QRegularExpression listLookup(QStringLiteral(R"(^\{\{ (\[.*\])\[value \| int\] \}\}$)"));
    static const QRegularExpression objectLookup(QStringLiteral(R"(^\{\{ (\{.*\})\[value\] \}\}$)"));
    static const QRegularExpression scale(
        QStringLiteral(R"(^\{\{ \(value \| float \* ([0-9]+)\) \| round \| int \}\}$)"));
    if (const auto m = listLookup.match(templ); m.hasMatch()) {
        const QJsonDocument list = QJsonDocument::fromJson(m.captured(1).toUtf8());
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        if (!list.isArray() || !ok)
            return std::nullopt;
        return list.array().at(index).toString();
    }
    if (const auto m = objectLookup.match(templ); m.hasMatch()) {
        const QJsonDocument object = QJsonDocument::fromJson(m.captured(1).toUtf8());
        if (!object.isObject())
            return std::nullopt;
        const QJsonValue entry = object.object().value(value);
        return entry.isDouble() ? QString::number(entry.toInteger()) : entry.toString();
    }
    if (const auto m = scale.match(templ); m.hasMatch()) {
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return QString::number(qint64(std::llround(number * m.captured(1).toDouble())));
    }
    return std::nullopt;
}

// What is wrong with `config` as Home Assistant reads a `component`'s; empty when nothing is.
inline QString problems(const QString &component, const QJsonObject &config)
{
    QStringList wrong;
    const auto text = [&](const char *key) {
        if (!config.value(QLatin1String(key)).isString() ||
            config.value(QLatin1String(key)).toString().isEmpty())
            wrong << QStringLiteral("%1 is not a text").arg(QLatin1String(key));
    };
    text("unique_id");
    text("name");
    text("availability_topic");
    text("payload_available");
    text("payload_not_available");
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    if (device.value(QStringLiteral("identifiers")).toArray().isEmpty() ||
        device.value(QStringLiteral("name")).toString().isEmpty())
        wrong << QStringLiteral("device lacks identifiers or a name");
    const QJsonObject origin = config.value(QStringLiteral("origin")).toObject();
    if (origin.value(QStringLiteral("name")).toString().isEmpty() ||
        origin.value(QStringLiteral("sw_version")).toString().isEmpty())
        wrong << QStringLiteral("origin lacks a name or sw_version");
    if (component == QLatin1String("switch") || component == QLatin1String("select"))
        text("command_topic");
    text("state_topic");
    if (component == QLatin1String("select")) {
        const QJsonArray options = config.value(QStringLiteral("options")).toArray();
        if (options.isEmpty())
            wrong << QStringLiteral("a select without options");
        for (const QJsonValue &option : options) {
            if (!option.isString())
                wrong << QStringLiteral("an option that is not a text");
        }
    }
    if (config.value(QStringLiteral("device_class")).toString() == QLatin1String("frequency") &&
        !QStringList{QStringLiteral("Hz"), QStringLiteral("kHz"), QStringLiteral("MHz"),
                     QStringLiteral("GHz")}
             .contains(config.value(QStringLiteral("unit_of_measurement")).toString()))
        wrong << QStringLiteral("a frequency without a unit of frequency");
    for (const char *key : {"value_template", "command_template"}) {
        const QString templ = config.value(QLatin1String(key)).toString();
        if (!templ.isEmpty() && !render(templ, QStringLiteral("1")))
            wrong << QStringLiteral("%1 of a shape this cannot render: %2").arg(QLatin1String(key), templ);
    }
    return wrong.join(QStringLiteral("; "));
}

} // namespace HomeAssistant
