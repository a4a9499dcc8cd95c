// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <Schema.h>
#include <cmath>

namespace WebProtocol {

// Turns the panel's and the rig's state into JSON text for the page, and the page's JSON messages
// into checked commands. Outgoing text is built afresh from the structs passed in, and nothing is
// kept between calls. Incoming text goes through parse(), which picks a form by its exact set of
// keys and hands each value to a small checker; a value that fails ends the parse with a reason.
// What comes out is well formed, but whether an antenna exists is not decided here.
QString modeName(int mode)
{
    return RigbusSchema::modeNames().value(mode, QString::number(mode));
}

QByteArray state(const Panel &panel, const Rig &rig)
{
    QJsonObject p{{QStringLiteral("running"), panel.running}};
    // A panel that is not running sends only "running": false, so old relay or band values never
    // pass for current ones. The rig below follows the same rule.
    if (panel.running) {
        QJsonArray relays;
        for (const bool on : panel.relays)
            relays.append(on);
        p.insert(QStringLiteral("relays"), relays);
        p.insert(QStringLiteral("labels"), QJsonArray::fromStringList(panel.labels));
        p.insert(QStringLiteral("band"), panel.band);
        p.insert(QStringLiteral("code"), panel.code);
        p.insert(QStringLiteral("portOpen"), panel.portOpen);
        p.insert(QStringLiteral("pending"), panel.pending);
        p.insert(QStringLiteral("antenna"), panel.antenna);
        p.insert(QStringLiteral("antennas"), QJsonArray::fromStringList(panel.antennas));
        p.insert(QStringLiteral("txInhibit"), panel.txInhibit);
    }
    QJsonObject r{{QStringLiteral("running"), rig.running}};
    if (rig.running) {
        // JSON has no NaN or infinity; a record that holds one shows nothing rather than a lie.
        if (std::isfinite(rig.freq))
            r.insert(QStringLiteral("Freq"), rig.freq);
        r.insert(QStringLiteral("Mode"), modeName(rig.mode));
        r.insert(QStringLiteral("PTT"), rig.ptt);
        r.insert(QStringLiteral("CAT"), rig.cat);
        r.insert(QStringLiteral("SMeter"), rig.smeter);
    }
    const QJsonObject all{{QStringLiteral("type"), QStringLiteral("state")},
                          {QStringLiteral("panel"), p},
                          {QStringLiteral("rig"), r}};
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

QByteArray error(const QString &text)
{
    const QJsonObject all{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("text"), text}};
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

namespace {

// A whole number in range, written as a JSON number: 3, not "3", 3.5 or true.
std::optional<int> wholeNumber(const QJsonValue &value, int max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked while the number is still a double, so the cast below cannot overflow:
    // 1e12 is refused here, while 3.0 passes as 3.
    if (number != std::floor(number) || number < 1 || number > max)
        return std::nullopt;
    return int(number);
}

// A name as JSON text on one line: "Dipole", not "", 5 or "Di\npole".
std::optional<QString> name(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Trimming only tests for blank text; " Beam " is returned with its spaces, as the page sent
    // it.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<Command> parse(const QByteArray &message, QString *why)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    // Valid JSON is not enough: [3] parses without error but is an array, and is refused like
    // broken text.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // The size test makes the match exact. {"relay":3,"on":true,"band":5} has three keys, so it
    // fits no form and falls through to the last refusal instead of being half carried out.
    if (object.size() == 2 && object.contains(QLatin1String("relay")) &&
        object.contains(QLatin1String("on"))) {
        const auto relay = wholeNumber(object.value(QLatin1String("relay")), kRelays);
        if (!relay) {
            *why = QStringLiteral("relays are 1 to %1").arg(kRelays);
            return std::nullopt;
        }
        const QJsonValue on = object.value(QLatin1String("on"));
        if (!on.isBool()) {
            *why = QStringLiteral("\"on\" is true or false");
            return std::nullopt;
        }
        // The number stays counted from 1, as on the wire; a caller that indexes a list with it
        // must subtract one.
        return Command{Command::Kind::Relay, *relay, on.toBool()};
    }
    if (object.size() == 1 && object.contains(QLatin1String("band"))) {
        const auto band = wholeNumber(object.value(QLatin1String("band")), kBands);
        if (!band) {
            *why = QStringLiteral("bands are 1 to %1").arg(kBands);
            return std::nullopt;
        }
        return Command{Command::Kind::Band, *band};
    }
    if (object.size() == 1 && object.contains(QLatin1String("antenna"))) {
        auto antenna = name(object.value(QLatin1String("antenna")));
        if (!antenna) {
            *why = QStringLiteral("\"antenna\" is an antenna's name, as text on one line");
            return std::nullopt;
        }
        // Only the kind is set here, so number stays 0 and on stays false; neither means anything
        // for an antenna.
        Command command{Command::Kind::Antenna};
        command.name = std::move(*antenna);
        return command;
    }
    *why = QStringLiteral("none of {\"relay\":n,\"on\":b}, {\"band\":n}, {\"antenna\":\"name\"}");
    return std::nullopt;
}

} // namespace WebProtocol
