// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelLink.h"

#include "MqttLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// Carries the relay panel's state to the broker and the broker's requests to the panel. take()
// copies the panel's values into members that stay unset until first reported, and publish() sends
// each as a retained topic under m_root unless the same payload already went there. In the other
// direction handle() checks topic, mode, retain flag and payload, and callPanel() forwards what
// passes. A request updates no member itself, so its effect reaches the topics only through
// take().
constexpr int kRelays = 12;
constexpr int kBands = 9;

// A payload as shown in a log line: short, and on one line.
QString shown(const QByteArray &payload)
{
    // Cut before decoding, so a huge payload costs no more than 40 bytes of work; simplified()
    // folds line breaks into spaces.
    QString text = QString::fromUtf8(payload.left(40)).simplified();
    if (payload.size() > 40)
        text += QStringLiteral("...");
    return text;
}

// Case and surrounding blanks do not count, so " On " is true. Anything else, an empty payload
// included, gives nullopt, which keeps a garbled request apart from off.
std::optional<bool> parseSwitch(const QByteArray &payload)
{
    const QByteArray text = payload.trimmed().toLower();
    if (text == "1" || text == "on" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "false")
        return false;
    return std::nullopt;
}

// 1..max written plainly: no sign, no leading zero, no spaces inside.
std::optional<int> parseNumber(const QString &text, int max)
{
    // Two digits at most, so toInt() cannot overflow. With max 12, "12" passes, "13" matches but
    // fails the range check below, and "0" and "07" do not match.
    static const QRegularExpression plain(QStringLiteral("^[1-9][0-9]?$"));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    const int n = text.toInt();
    return n <= max ? std::optional<int>(n) : std::nullopt;
}

// An antenna's name as antenna/set carries it: UTF-8 text on one line, spaces around it dropped.
std::optional<QString> parseName(const QByteArray &payload)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder does its work when the result is turned into a QString, so this must come before
    // hasError() is asked.
    const QString name = QString(utf8(payload)).trimmed();
    if (utf8.hasError() || name.isEmpty())
        return std::nullopt;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return name;
}

// The switch convention of relays/<n>, so that one rule in a home-automation tool reads both.
QByteArray switchPayload(bool on)
{
    return on ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

} // namespace

PanelLink::PanelLink(MqttLink *link, const QDBusConnection &bus, const QString &root, bool readOnly,
                     LimitedWarnings &badInput, QObject *parent)
    : QObject(parent), m_link(link), m_root(root), m_readOnly(readOnly), m_badInput(badInput), m_panel(bus)
{
    connect(&m_panel, &PanelClient::arrived, this, &PanelLink::arrived);
    connect(&m_panel, &PanelClient::absent, this, &PanelLink::absent);
    connect(&m_panel, &PanelClient::changed, this, &PanelLink::take);
}

void PanelLink::start()
{
    m_panel.start();
}

void PanelLink::arrived()
{
    m_absent.ends();
    qCInfo(lcMqtt).noquote() << QStringLiteral("following the relay panel");
}

void PanelLink::absent(const QString &why)
{
    if (m_absent.begins())
        qCInfo(lcMqtt).noquote() << QStringLiteral("%1; its topics wait for it").arg(why);
}

void PanelLink::take(const QStringList &names)
{
    // The panel gone leaves the topics as they were: retained, they still say its last word.
    if (!m_panel.isPresent())
        return;
    if (names.contains(QStringLiteral("Relays"))) {
        const QList<bool> relays = m_panel.value<QList<bool>>(QStringLiteral("Relays"));
        // A shorter list leaves the remaining relays as they were, a longer one is cut at kRelays.
        for (int i = 0; i < kRelays && i < relays.size(); ++i)
            m_relays[size_t(i)] = relays[i];
    }
    if (names.contains(QStringLiteral("Band")))
        m_band = m_panel.value<int>(QStringLiteral("Band"));
    if (names.contains(QStringLiteral("Antenna")))
        m_antenna = m_panel.value<QString>(QStringLiteral("Antenna"));
    if (names.contains(QStringLiteral("Antennas")))
        m_antennas = m_panel.value<QStringList>(QStringLiteral("Antennas"));
    if (names.contains(QStringLiteral("TxInhibit")))
        m_txInhibit = m_panel.value<bool>(QStringLiteral("TxInhibit"));
    if (names.contains(QStringLiteral("Labels")))
        m_labels = m_panel.value<QStringList>(QStringLiteral("Labels"));
    m_seen = true;
    publish();
    // Emitted last, so a listener that reads the panel's state back finds the new values stored.
    emit changed();
}

void PanelLink::publish()
{
    // Returning loses nothing: the values stay in the members and brokerConnected() publishes
    // them.
    if (!m_link->isConnected())
        return;
    const auto send = [this](const QString &topic, const QByteArray &text) {
        // An empty payload (no antenna) is a value too: it clears what the broker retained.
        const auto published = m_published.constFind(topic);
        if (published != m_published.constEnd() && *published == text)
            return true;
        if (!m_link->publish(m_root + topic, text, true))
            return false;
        // Noted only once the link took it; a failed topic stays due for the next publish().
        m_published.insert(topic, text);
        return true;
    };
    // An unset relay is skipped, since a default would claim a state the panel never gave. Index 0
    // goes to relays/1, index 11 to relays/12.
    for (int i = 0; i < kRelays; ++i) {
        if (m_relays[size_t(i)] &&
            !send(QStringLiteral("relays/%1").arg(i + 1), switchPayload(*m_relays[size_t(i)])))
            return;
    }
    if (m_band && !send(QStringLiteral("band"), QByteArray::number(*m_band)))
        return;
    if (m_antenna && !send(QStringLiteral("antenna"), m_antenna->toUtf8()))
        return;
    if (m_antennas &&
        !send(QStringLiteral("antennas"),
              QJsonDocument(QJsonArray::fromStringList(*m_antennas)).toJson(QJsonDocument::Compact)))
        return;
    if (m_txInhibit)
        send(QStringLiteral("txinhibit"), switchPayload(*m_txInhibit));
}

void PanelLink::brokerConnected()
{
    // Requests arrive in read-only mode too, to be refused with a line.
    m_link->subscribe(m_root + QStringLiteral("relays/+/set"));
    m_link->subscribe(m_root + QStringLiteral("band/set"));
    m_link->subscribe(m_root + QStringLiteral("antenna/set"));
    // What an earlier connection was sent no longer counts, so publish() starts again with all the
    // known values.
    m_published.clear();
    publish();
}

// True means the topic belongs here, even when the request is refused; false leaves it for the
// caller to offer elsewhere.
bool PanelLink::handle(const QString &topic, const QByteArray &payload, bool retained)
{
    if (!topic.startsWith(m_root))
        return false;
    // m_root ends with a slash, so "relays/3/set" is left and splits into three levels with the
    // relay in levels[1]. An empty rest still gives one level, so first() and last() have
    // something to return.
    const QStringList levels = topic.mid(m_root.size()).split(QLatin1Char('/'));
    const QString &first = levels.first();
    if (first != QLatin1String("relays") && first != QLatin1String("band") &&
        first != QLatin1String("antenna"))
        return false;

    const bool isSet = levels.last() == QLatin1String("set");
    const bool relaySet = first == QLatin1String("relays") && levels.size() == 3 && isSet;
    const bool bandSet = first == QLatin1String("band") && levels.size() == 2 && isSet;
    const bool antennaSet = first == QLatin1String("antenna") && levels.size() == 2 && isSet;
    if (!relaySet && !bandSet && !antennaSet) {
        m_badInput.warn(QStringLiteral("ignored %1: not a topic this station answers").arg(topic));
        return true;
    }
    if (m_readOnly) {
        m_badInput.warn(QStringLiteral("read-only: ignored %1").arg(topic));
        return true;
    }
    // A broker hands a retained message out again on a new subscription, so carrying it out would
    // repeat an old request after a reconnect.
    if (retained) {
        m_badInput.warn(QStringLiteral("ignored %1: a retained request is not carried out").arg(topic));
        return true;
    }
    if (relaySet) {
        const std::optional<int> relay = parseNumber(levels[1], kRelays);
        if (!relay) {
            m_badInput.warn(QStringLiteral("ignored %1: there is no relay \"%2\"; relays are 1 to %3")
                                .arg(topic, levels[1].left(40))
                                .arg(kRelays));
            return true;
        }
        const std::optional<bool> on = parseSwitch(payload);
        if (!on) {
            m_badInput.warn(QStringLiteral("ignored %1: \"%2\" is none of 1, 0, on, off, true, false")
                                .arg(topic, shown(payload)));
            return true;
        }
        callPanel(topic, [relay = *relay, on = *on](auto &panel) { return panel.SetRelay(relay, on); });
        return true;
    }
    if (antennaSet) {
        // parseName() would refuse this too; testing it first lets the warning say what the
        // payload is for.
        if (payload.trimmed().isEmpty()) {
            m_badInput.warn(QStringLiteral("ignored %1: the payload is empty; it names the antenna to select")
                                .arg(topic));
            return true;
        }
        const std::optional<QString> name = parseName(payload);
        if (!name) {
            m_badInput.warn(
                QStringLiteral("ignored %1: \"%2\" is no antenna's name: not one line of UTF-8 text")
                    .arg(topic, shown(payload)));
            return true;
        }
        callPanel(topic, [name = *name](auto &panel) { return panel.SelectAntenna(name); });
        return true;
    }
    // Only band/set gets this far. The payload is trimmed first, so " 7 " is band 7, while "10" is
    // over kBands and refused.
    const std::optional<int> band = parseNumber(QString::fromUtf8(payload.trimmed()), kBands);
    if (!band) {
        m_badInput.warn(QStringLiteral("ignored %1: \"%2\" is not a band from 1 to %3")
                            .arg(topic, shown(payload))
                            .arg(kBands));
        return true;
    }
    callPanel(topic, [band = *band](auto &panel) { return panel.SelectBand(band); });
    return true;
}

void PanelLink::callPanel(const QString &topic, const PanelClient::Request &request)
{
    if (!m_panel.isPresent()) {
        m_badInput.warn(QStringLiteral("ignored %1: the relay panel is not on the bus").arg(topic));
        return;
    }
    qCDebug(lcMqtt).noquote() << "panel:" << topic;
    // The callback holds its own copy of topic for the warning. Success is silent here: the state
    // topics move when take() hears of the change.
    m_panel.call(request, [this, topic](const RbResult<void> &result) {
        if (!result)
            m_badInput.warn(QStringLiteral("%1 not carried out: %2").arg(topic, result.error().message()));
    });
}
