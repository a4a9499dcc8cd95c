// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelFollower.h"

#include "Log.h"

// Keeps m_state as a snapshot of the relay panel and passes the page's commands on to it. News
// through PanelClient's absent or changed signal leads to take(), which rebuilds the snapshot and
// emits changed(); state() then returns the new one. The command methods only forward to the panel
// and leave m_state alone, so their effect shows once take() runs again.
PanelFollower::PanelFollower(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_panel(bus)
{
    connect(&m_panel, &PanelClient::arrived, this,
            [] { qCInfo(lcWeb).noquote() << QStringLiteral("following the relay panel"); });
    connect(&m_panel, &PanelClient::absent, this, [this](const QString &why) {
        // m_state still holds the last snapshot here, so the reason is logged only if the panel
        // was running until now; take() overwrites the flag and must come after this test.
        if (m_state.running)
            qCInfo(lcWeb).noquote() << why;
        take();
    });
    connect(&m_panel, &PanelClient::changed, this, &PanelFollower::take);
}

void PanelFollower::take()
{
    // Starts from defaults, so that nothing of an absent panel's old values is left over.
    WebProtocol::Panel state;
    state.running = m_panel.isPresent();
    if (state.running) {
        const QList<bool> relays = m_panel.value<QList<bool>>(QStringLiteral("Relays"));
        // A shorter list leaves the remaining relays at their defaults, and a longer one is cut at
        // kRelays.
        for (int i = 0; i < WebProtocol::kRelays && i < relays.size(); ++i)
            state.relays[i] = relays[i];
        const QStringList labels = m_panel.value<QStringList>(QStringLiteral("Labels"));
        for (int i = 0; i < WebProtocol::kRelays && i < labels.size(); ++i)
            state.labels[i] = labels[i];
        state.band = m_panel.value<int>(QStringLiteral("Band"));
        state.code = m_panel.value<QString>(QStringLiteral("BandCode"));
        state.portOpen = m_panel.value<bool>(QStringLiteral("PortOpen"));
        state.pending = m_panel.value<int>(QStringLiteral("PendingBand"));
        state.antenna = m_panel.value<QString>(QStringLiteral("Antenna"));
        state.antennas = m_panel.value<QStringList>(QStringLiteral("Antennas"));
        state.txInhibit = m_panel.value<bool>(QStringLiteral("TxInhibit"));
    }
    m_state = state;
    emit changed();
}

void PanelFollower::setRelay(int relay, bool on, PanelClient::Done done)
{
    qCDebug(lcWeb).noquote() << "panel SetRelay" << relay << on;
    m_panel.call([=](auto &panel) { return panel.SetRelay(relay, on); }, std::move(done));
}

void PanelFollower::selectBand(int band, PanelClient::Done done)
{
    qCDebug(lcWeb).noquote() << "panel SelectBand" << band;
    m_panel.call([=](auto &panel) { return panel.SelectBand(band); }, std::move(done));
}

void PanelFollower::selectAntenna(const QString &name, PanelClient::Done done)
{
    qCDebug(lcWeb).noquote() << "panel SelectAntenna" << name;
    m_panel.call([=](auto &panel) { return panel.SelectAntenna(name); }, std::move(done));
}
