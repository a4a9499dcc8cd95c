// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelController.h"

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
    emit changed();
}

bool PanelController::sendBandCode(QString *error)
{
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
    // As quiet as the follower's band: a failed write is not tried again.
    if (m_interlock.request(RowKey + row, BandInterlock::Origin::Follower))
        sendBandCode();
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
    if (const int lit = band(); lit != 0 && m_interlock.request(lit, BandInterlock::Origin::StartUp)) {
        QString error;
        if (!sendBandCode(&error))
            report(Trouble::Port, tr("Band code not sent: %1").arg(error));
    }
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
