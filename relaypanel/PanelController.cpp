// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelController.h"

#include "AntennaChange.h"
#include "BandEncoder.h"
#include "RelayLine.h"
#include "RelayProtocol.h"

#include <QLoggingCategory>

// Quiet unless asked for: QT_LOGGING_RULES="tarn.*=true".
Q_LOGGING_CATEGORY(lcPanel, "tarn.panel", QtCriticalMsg)

namespace {

BandInterlock::Ptt pttOf(const RigReading::Field &field)
{
    return field.value ? BandInterlock::pttFromValue(*field.value) : BandInterlock::Ptt::Unknown;
}

} // namespace

PanelController::PanelController(RelayLine &line, QObject *parent) : QObject(parent), m_line(line)
{
    // Without a link to the rig nothing says it transmits.
    m_interlock.setPtt(BandInterlock::Ptt::Receive);
}

PanelController::~PanelController() = default;

void PanelController::setBandSource(std::unique_ptr<BandSource> source)
{
    m_source = std::move(source);
    // Until the first read nobody knows whether the rig transmits.
    m_interlock.setPtt(m_source ? BandInterlock::Ptt::Unknown : BandInterlock::Ptt::Receive);
    if (m_source)
        m_source->setHandlers([this](const RigReading &reading) { onReading(reading); },
                              [this](BandSource::Link link) { onLink(link); });
}

bool PanelController::portOpen() const
{
    return m_line.isOpen();
}

int PanelController::band() const
{
    for (int i = RelayProtocol::IndicatorCount - 1; i >= 0; --i) {
        if (m_state.indicatorLit[size_t(i)])
            return i + 1;
    }
    return 0;
}

int PanelController::heldBand() const
{
    const std::optional<int> held = m_interlock.held();
    if (held && *held >= RowKey)
        return m_rows.value(*held - RowKey).button;
    const int indicator = held ? RelayProtocol::indicatorForBand(*held) : -1;
    return indicator < 0 ? 0 : indicator + 1;
}

void PanelController::load(const PanelState &state)
{
    m_state = state;
    // The stored band flags say which band is lit; a row is chosen again by the rig's frequency.
    m_state.bandRow = -1;
    emit changed();
}

void PanelController::setBandMap(const QList<BandMapRow> &rows)
{
    if (rows == m_rows)
        return;
    m_rows = rows;
    m_state.bandRow = -1;
    emit changed();
}

void PanelController::setLabel(int relay, const QString &text)
{
    m_state.labels[size_t(relay - 1)] = text;
    emit changed();
}

void PanelController::setPosition(double leftTwips, double topTwips)
{
    m_state.leftTwips = leftTwips;
    m_state.topTwips = topTwips;
}

void PanelController::setPortChoices(std::optional<qint16> portNumber,
                                     const std::optional<QString> &lineSettings)
{
    if (portNumber)
        m_state.portNumber = *portNumber;
    if (lineSettings)
        m_state.lineSettings = *lineSettings;
    emit changed();
}

void PanelController::setHoldBandWhileTransmitting(bool hold)
{
    m_state.holdBandWhileTransmitting = hold;
    // The held band is the lit one: every request lights its band first. A
    // failed write is as quiet as the follower's.
    if (m_interlock.setEnabled(hold))
        sendBandCode();
    emit changed();
}

void PanelController::portChanged()
{
    emit changed();
}

bool PanelController::clickRelay(int relay, QString *error)
{
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (relay == m_inhibitRelay)
        return refuse(tr("Relay %1 is the transmit inhibit relay: it follows the rig, not the hand").arg(relay));
    // An antenna's relay is the antenna's: a click on it picks that antenna, and it opens only when
    // another antenna is picked, so the module always shows one antenna.
    if (const QString owner = antennaOfRelay(relay); !owner.isEmpty()) {
        if (m_state.relayOn[size_t(relay - 1)])
            return refuse(tr("Relay %1 belongs to antenna %2: pick another antenna to open it").arg(relay).arg(owner));
        for (const Antenna &antenna : rowAntennas(m_state.bandRow)) {
            if (antenna.uses(relay))
                return selectAntenna(antenna.name, error);
        }
        return refuse(tr("Relay %1 belongs to antenna %2, which is not allowed here").arg(relay).arg(owner));
    }
    bool &on = m_state.relayOn[size_t(relay - 1)];
    if (!m_line.write(QByteArray(1, RelayProtocol::commandByte(relay, !on)))) {
        // The lamp shows what the module was last told, so it stays.
        report(Trouble::Port, tr("Relay %1 not switched: %2").arg(relay).arg(m_line.errorString()));
        if (error)
            *error = m_line.errorString();
        return false;
    }
    clearReport(Trouble::Port);
    on = !on;
    emit changed();
    emit saveRequested();
    return true;
}

bool PanelController::clickBand(int band, QString *error)
{
    lightBand(band);
    emit saveRequested();
    // Whether the rig transmits right now, not as last announced: the
    // operator may click the moment the transmitter is keyed. A band already
    // held makes way for this click either way.
    if (m_source)
        takeReading(m_source->readNow());
    // Held while the rig transmits: the indicator and the store already say
    // what the operator chose, Label2 still the code on the relays.
    if (!m_interlock.request(band, BandInterlock::Origin::Operator)) {
        emit changed();
        return true;
    }
    QString why;
    if (sendBandCode(&why)) {
        clearReport(Trouble::Port);
        return true;
    }
    report(Trouble::Port, tr("Band code not sent: %1").arg(why));
    if (error)
        *error = why;
    return false;
}

void PanelController::bandReset()
{
    m_state.indicatorLit.fill(false);
    emit changed();
}

void PanelController::lightBand(int band)
{
    m_state.indicatorLit.fill(false);
    m_state.setBandLit(band, true);
    m_state.bandRow = -1;
    m_selected.clear();
    emit changed();
}

bool PanelController::sendBandCode(QString *error)
{
    if (m_state.bandRow >= 0 && !m_rows[m_state.bandRow].antennas.isEmpty())
        return sendAntenna(error);
    // Anything else on relays 13 to 16 is no antenna's: the inhibit relay and the antennas' own
    // relays open before the code changes.
    m_onRelays.clear();
    if (!clearAntennaRelays(error))
        return false;
    if (m_state.bandRow >= 0) {
        const BandMapRow &row = m_rows[m_state.bandRow];
        const bool sent = m_line.write(RelayProtocol::bandCodeBytes(row.codeValue()));
        if (sent)
            m_state.bandCode = row.code;
        else if (error)
            *error = m_line.errorString();
        emit changed();
        return sent;
    }
    // Normally one indicator is lit; should a store have lit several, each
    // one's code goes out in turn and Label2 ends with the last.
    bool sent = true;
    for (int i = 0; i < RelayProtocol::IndicatorCount && sent; ++i) {
        if (!m_state.indicatorLit[size_t(i)])
            continue;
        const auto code = BandEncoder(i + 1, m_line, error);
        if (code)
            m_state.bandCode = *code;
        sent = code.has_value();
    }
    emit changed();
    return sent;
}

void PanelController::followBand(int band)
{
    // The rig's number as decimal text, matched against the ten band names
    // one by one: anything else (0, negatives, above 10) matches none.
    const QString text = QString::number(band);
    for (int v = 1; v <= RelayProtocol::BandCount; ++v) {
        if (text != QString::number(v) || (m_state.bandLit(v) && m_state.bandRow < 0))
            continue;
        lightBand(v);
        // A failed write ends the tick without a word: the indicator stays
        // lit, so later ticks do not retry, and a closed or lost port has
        // been told about where it happened.
        if (m_interlock.request(v, BandInterlock::Origin::Follower))
            sendBandCode();
        emit changed();
    }
}

void PanelController::followRow(int row)
{
    if (row < 0 || row >= m_rows.size() || m_state.bandRow == row)
        return;
    m_state.indicatorLit.fill(false);
    m_state.setBandLit(m_rows[row].button, true);
    m_state.bandRow = row;
    chooseAntenna(row);
    // As quiet as the follower's band: a failed write is not tried again.
    if (m_interlock.request(RowKey + row, BandInterlock::Origin::Follower))
        sendBandCode();
    updateInhibit();
    emit changed();
}

PanelController::Target PanelController::target() const
{
    if (m_link.rigFreq) {
        if (const int row = BandMap::match(m_rows, *m_link.rigFreq); row >= 0)
            return {row, std::nullopt};
    }
    return {-1, m_link.rigBand};
}

void PanelController::follow(const Target &target)
{
    if (target.row >= 0)
        followRow(target.row);
    else if (target.band)
        followBand(*target.band);
}

void PanelController::takeReading(const RigReading &now)
{
    m_interlock.setPtt(pttOf(now.ptt));
    m_link.cat = now.cat.value;
    if (now.band.present)
        m_link.rigBand = now.band.value;
    if (now.freq.present)
        m_link.rigFreq = now.freq.value;
}

bool PanelController::bind(QString *error)
{
    if (m_source) {
        if (!m_source->bind(error))
            return false;
        m_link = {};
        // Whether the rig transmits decides whether start-up may send the
        // band code; the band itself is followed once start-up is over.
        takeReading(m_source->readNow());
    }
    m_interlock.setEnabled(m_state.holdBandWhileTransmitting);
    emit changed();
    return true;
}

void PanelController::sendStartUpBand()
{
    // With antennas the rig's row decides what goes on the relays: a stored band's code may be no
    // antenna's at all.
    if (const int lit = band();
        lit != 0 && m_antennas.isEmpty() && m_interlock.request(lit, BandInterlock::Origin::StartUp)) {
        QString error;
        if (!sendBandCode(&error))
            report(Trouble::Port, tr("Band code not sent: %1").arg(error));
    }
    // The module may have kept the inhibit relay closed from a panel that died: it opens now, and
    // closes only once this panel has seen that transmitting is safe.
    m_inhibitKnown = false;
    m_antennaRelaysKnown = false;
    // A module unplugged and back, or without power meanwhile, shows no antenna: the rig's row is
    // entered afresh and its antenna put on the relays again.
    if (!m_antennas.isEmpty()) {
        m_onRelays.clear();
        m_state.bandRow = -1;
    }
    updateInhibit();
    // The rig's band now rather than at the next tick.
    follow(target());
    emit changed();
}

void PanelController::tick()
{
    if (!m_source)
        return;
    // The rig's band wins back over a click, whatever news came since: only
    // a newer reading of the band itself changes what is put back.
    follow(target());
    updateInhibit();
    // Changes come as Rigbus announces them; this read is for one that got
    // lost. The answer comes on a later turn of the event loop.
    m_source->requestReading();
}

void PanelController::onReading(const RigReading &reading)
{
    if (m_stopped)
        return;
    if (reading.cat.present)
        m_link.cat = reading.cat.value;
    std::optional<BandInterlock::Ptt> ptt;
    if (reading.ptt.present)
        ptt = pttOf(reading.ptt);
    // Anything but receive counts before the band, which then waits; receive
    // counts after it, so that a band and the end of a transmission read
    // together send one code, not the held one and then the new one.
    std::optional<int> released;
    if (ptt && *ptt != BandInterlock::Ptt::Receive)
        released = m_interlock.setPtt(*ptt);
    const Target before = target();
    if (reading.band.present)
        m_link.rigBand = reading.band.value;
    if (reading.freq.present)
        m_link.rigFreq = reading.freq.value;
    // A band the rig reported before is no news: a click over it lasts
    // until the next tick puts it back, not until some read comes in.
    if (const Target now = target(); now != before)
        follow(now);
    if (ptt && *ptt == BandInterlock::Ptt::Receive)
        released = m_interlock.setPtt(*ptt);
    if (released)
        sendBandCode();
    updateInhibit();
    emit changed();
}

void PanelController::onLink(BandSource::Link link)
{
    if (m_stopped)
        return;
    m_link.rigbusGone = link == BandSource::Link::Gone;
    m_link.rigbusBack = link == BandSource::Link::Back;
    // Nothing is known of the rig until the record is read again.
    m_interlock.setPtt(BandInterlock::Ptt::Unknown);
    m_link.cat.reset();
    m_link.rigBand.reset();
    m_link.rigFreq.reset();
    updateInhibit();
    emit changed();
}

void PanelController::report(Trouble kind, const QString &text)
{
    const bool told = m_trouble != Trouble::None && m_troubleText == text;
    m_trouble = kind;
    m_troubleText = text;
    if (!told)
        qCWarning(lcPanel).noquote() << text;
    emit changed();
}

void PanelController::clearReport(Trouble kind)
{
    if (m_trouble != kind)
        return;
    m_trouble = Trouble::None;
    m_troubleText.clear();
    emit changed();
}

QString PanelController::statusText() const
{
    return m_trouble != Trouble::None ? m_troubleText : linkText();
}

QString PanelController::linkText() const
{
    if (txInhibit()) {
        if (const QString why = inhibitReason(); !why.isEmpty())
            return tr("Transmit inhibited: %1").arg(why);
    }
    if (!m_source)
        return {};
    const QString selected = selectionName();
    const auto heldAt = [&](const QString &what) {
        return selected.isEmpty() ? what : tr("%1: band held at %2").arg(what, selected);
    };
    if (m_link.rigbusGone)
        return heldAt(tr("Rigbus has gone"));
    const std::optional<int> held = m_interlock.held();
    if (m_interlock.enabled() && m_interlock.ptt() == BandInterlock::Ptt::Unknown)
        return held ? tr("PTT cannot be read: %1 waits until the rig is seen receiving").arg(heldName(*held))
                    : tr("PTT cannot be read: band changes from the rig wait");
    if (held)
        return tr("%1 after transmit").arg(heldName(*held));
    if (m_link.cat && *m_link.cat == 0)
        return heldAt(tr("Rig not connected"));
    if (m_link.rigbusBack)
        return tr("Rigbus is back: the panel follows the rig again");
    // Which row of the band map chose the code; without a map, nothing to say.
    if (m_state.bandRow >= 0)
        return selected;
    return {};
}

QString PanelController::heldName(int key) const
{
    if (key >= RowKey)
        return m_rows.value(key - RowKey).name;
    return tr("%1 m").arg(RelayProtocol::bandMetres(key));
}

QString PanelController::selectionName() const
{
    if (m_state.bandRow >= 0)
        return m_rows.value(m_state.bandRow).name;
    const int lit = band();
    return lit == 0 ? QString() : tr("%1 m").arg(RelayProtocol::bandMetres(lit));
}

void PanelController::setAntennas(const QList<Antenna> &antennas, const QMap<QString, QString> &choices,
                                  int inhibitRelay)
{
    if (antennas == m_antennas && choices == m_choices && inhibitRelay == m_inhibitRelay)
        return;
    m_antennas = antennas;
    m_choices = choices;
    if (inhibitRelay != m_inhibitRelay)
        m_inhibitKnown = false;
    m_inhibitRelay = inhibitRelay;
    // The row is entered afresh: its antenna is chosen and put on the relays again.
    m_state.bandRow = -1;
    m_selected.clear();
    m_onRelays.clear();
    emit changed();
}

QList<Antenna> PanelController::rowAntennas(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return Antennas::forRow(m_antennas, m_rows[row]);
}

QStringList PanelController::allowedAntennas() const
{
    QStringList names;
    for (const Antenna &antenna : rowAntennas(m_state.bandRow))
        names << antenna.name;
    return names;
}

void PanelController::chooseAntenna(int row)
{
    const QList<Antenna> allowed = rowAntennas(row);
    m_selected.clear();
    if (allowed.isEmpty())
        return;
    const QString pick = m_choices.value(m_rows[row].name);
    const int i = pick.isEmpty() ? -1 : Antennas::find(allowed, pick);
    m_selected = allowed[i >= 0 ? i : 0].name;
}

bool PanelController::selectAntenna(const QString &name, QString *error)
{
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const int known = Antennas::find(m_antennas, name);
    if (known < 0)
        return refuse(tr("There is no antenna \"%1\"").arg(name.left(40)));
    const int row = m_state.bandRow;
    const QList<Antenna> allowed = rowAntennas(row);
    const int i = Antennas::find(allowed, name);
    if (i < 0) {
        if (row < 0)
            return refuse(tr("%1 is not allowed: no band map row with antennas holds the rig's frequency")
                              .arg(m_antennas[known].name));
        return refuse(tr("%1 is not allowed on %2: it allows %3")
                          .arg(m_antennas[known].name, m_rows[row].name,
                               allowedAntennas().isEmpty() ? tr("none") : allowedAntennas().join(QStringLiteral(", "))));
    }
    if (!m_line.isOpen())
        return refuse(tr("%1 not selected: the port is closed").arg(allowed[i].name));
    m_selected = allowed[i].name;
    m_choices.insert(m_rows[row].name, m_selected);
    emit saveRequested();
    // Whether the rig transmits right now, as for a band click.
    if (m_source)
        takeReading(m_source->readNow());
    if (m_interlock.request(RowKey + row, BandInterlock::Origin::Operator)) {
        QString why;
        if (!sendAntenna(&why)) {
            updateInhibit();
            emit changed();
            return refuse(why);
        }
    }
    updateInhibit();
    emit changed();
    return true;
}

bool PanelController::sendAntenna(QString *error)
{
    const int target = Antennas::find(m_antennas, m_selected);
    if (target < 0 || m_onRelays == m_antennas[target].name)
        return true;
    QByteArray bytes;
    // Nothing may be sent into a switching antenna: the inhibit relay opens first.
    if (m_inhibitRelay > 0 && (m_state.relayOn[size_t(m_inhibitRelay - 1)] || !m_inhibitKnown))
        bytes += RelayProtocol::commandByte(m_inhibitRelay, false);
    // After start-up the module may show what a panel killed mid-change left there, whatever the file
    // says: every other antenna's relays are opened and all four code relays set.
    auto shown = m_state.relayOn;
    if (!m_antennaRelaysKnown) {
        for (const Antenna &antenna : m_antennas) {
            for (int relay : antenna.relays)
                shown[size_t(relay - 1)] = !m_antennas[target].uses(relay);
        }
    }
    const AntennaChange change =
        AntennaChange::to(m_antennas, target, shown, m_antennaRelaysKnown ? m_state.bandCode : QString());
    bytes += change.bytes;
    // The inhibit relay closes in the same write when the new antenna is safe to transmit into.
    auto after = change.relayOn;
    if (m_inhibitRelay > 0)
        after[size_t(m_inhibitRelay - 1)] = false;
    if (m_inhibitRelay > 0 && inhibitReason({m_antennas[target].name, change.code}).isEmpty()) {
        bytes += RelayProtocol::commandByte(m_inhibitRelay, true);
        after[size_t(m_inhibitRelay - 1)] = true;
    }
    if (!m_line.write(bytes)) {
        if (error)
            *error = m_line.errorString();
        // What the module shows is not known any more: no antenna counts as on it.
        m_onRelays.clear();
        emit changed();
        return false;
    }
    m_state.relayOn = after;
    m_state.bandCode = change.code;
    m_onRelays = m_antennas[target].name;
    m_inhibitKnown = true;
    m_antennaRelaysKnown = true;
    emit changed();
    return true;
}

int PanelController::rigRow() const
{
    return m_link.rigFreq ? BandMap::match(m_rows, *m_link.rigFreq) : -1;
}

QString PanelController::inhibitReason() const
{
    return inhibitReason({m_onRelays, m_state.bandCode});
}

QString PanelController::inhibitReason(const Shown &module) const
{
    if (!m_source)
        return tr("nothing follows the rig");
    if (m_link.rigbusGone)
        return tr("Rigbus has gone");
    if (!m_link.rigFreq)
        return tr("the rig's frequency is not known yet");
    if (!m_link.cat || *m_link.cat == 0)
        return tr("the rig is not connected (CAT is 0)");
    const int row = rigRow();
    if (row < 0)
        return tr("%1 MHz has no antenna").arg(*m_link.rigFreq, 0, 'f', 3);
    if (m_interlock.held())
        return tr("the antenna change waits for the end of transmit");
    if (!m_line.isOpen())
        return tr("the port is closed");
    const BandMapRow &rowNow = m_rows[row];
    if (m_state.bandRow != row)
        return tr("%1 is not on the relays yet").arg(rowNow.name);
    if (rowNow.antennas.isEmpty())
        return module.code == rowNow.code ? QString() : tr("%1's code is not on the relays").arg(rowNow.name);
    const int selected = Antennas::find(m_antennas, m_selected);
    if (selected < 0)
        return tr("%1 has no antenna").arg(rowNow.name);
    if (m_antennas[selected].receiveOnly)
        return tr("%1 is receive only").arg(m_antennas[selected].name);
    if (module.antenna != m_antennas[selected].name)
        return tr("%1 is not on the relays").arg(m_antennas[selected].name);
    return {};
}

bool PanelController::transmitSafe() const
{
    return inhibitReason().isEmpty();
}

bool PanelController::txInhibit() const
{
    // With the port closed the relay's state is not the panel's to vouch for: it counts as open.
    return m_inhibitRelay > 0 && (!m_line.isOpen() || !m_state.relayOn[size_t(m_inhibitRelay - 1)]);
}

void PanelController::updateInhibit()
{
    if (m_inhibitRelay <= 0 || m_stopped || !m_line.isOpen())
        return;
    bool &on = m_state.relayOn[size_t(m_inhibitRelay - 1)];
    const bool safe = transmitSafe();
    if (m_inhibitKnown && on == safe)
        return;
    if (!m_line.write(QByteArray(1, RelayProtocol::commandByte(m_inhibitRelay, safe))))
        return; // the port's trouble is told where it is found
    on = safe;
    m_inhibitKnown = true;
    emit changed();
}

void PanelController::releaseInhibit()
{
    if (m_inhibitRelay <= 0 || !m_line.isOpen())
        return;
    m_line.write(QByteArray(1, RelayProtocol::commandByte(m_inhibitRelay, false)));
    m_state.relayOn[size_t(m_inhibitRelay - 1)] = false;
    emit changed();
}

bool PanelController::clearAntennaRelays(QString *error)
{
    QByteArray bytes;
    if (m_inhibitRelay > 0 && (m_state.relayOn[size_t(m_inhibitRelay - 1)] || !m_inhibitKnown))
        bytes += RelayProtocol::commandByte(m_inhibitRelay, false);
    auto after = m_state.relayOn;
    for (const Antenna &antenna : m_antennas) {
        for (int relay : antenna.relays) {
            if (after[size_t(relay - 1)] || !m_antennaRelaysKnown) {
                bytes += RelayProtocol::commandByte(relay, false);
                after[size_t(relay - 1)] = false;
            }
        }
    }
    if (m_inhibitRelay > 0)
        after[size_t(m_inhibitRelay - 1)] = false;
    if (bytes.isEmpty())
        return true;
    if (!m_line.write(bytes)) {
        if (error)
            *error = m_line.errorString();
        return false;
    }
    m_state.relayOn = after;
    m_inhibitKnown = true;
    m_antennaRelaysKnown = true;
    return true;
}

QString PanelController::antennaOfRelay(int relay) const
{
    for (const Antenna &antenna : m_antennas) {
        if (antenna.uses(relay))
            return antenna.name;
    }
    return {};
}
