// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationPage.h"

#include "RelayProtocol.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

// Builds the Station tab's two controls and passes the operator's changes on as the page's own
// signals. Values coming from the panel enter through the show methods, which block the control's
// signal while they set it, so loading settings is not mistaken for an edit. The signals are
// connected last, after the default tick and the range are set, so building the page announces
// nothing.
StationPage::StationPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StationPage"));
    auto *layout = new QVBoxLayout(this);
    m_hold = new QCheckBox(tr("Hold band changes while the rig transmits"), this);
    m_hold->setObjectName(QStringLiteral("HoldBandWhileTransmitting"));
    m_hold->setChecked(true);
    layout->addWidget(m_hold);
    auto *why =
        new QLabel(tr("While Rigbus reports PTT on, no band code goes to relays 13 to 16: the antenna "
                      "relays would switch under transmit power. A band chosen meanwhile, by the rig "
                      "or by a click, goes out as soon as the rig is back on receive."),
                   this);
    why->setObjectName(QStringLiteral("HoldBandNote"));
    why->setWordWrap(true);
    layout->addWidget(why);

    auto *inhibitRow = new QFormLayout;
    m_inhibit = new QSpinBox(this);
    m_inhibit->setObjectName(QStringLiteral("TxInhibitRelay"));
    // Zero is the minimum because the spin box shows its special text, "none", just there. A value
    // outside the range is pulled to the nearer end, so -1 becomes 0 and reads as "none".
    m_inhibit->setRange(0, RelayProtocol::ManualRelays);
    m_inhibit->setSpecialValueText(tr("none"));
    inhibitRow->addRow(tr("Transmit inhibit relay:"), m_inhibit);
    layout->addLayout(inhibitRow);
    auto *wiring =
        new QLabel(tr("Its contact in series with the rig's TX-inhibit or PTT-enable line: it closes only "
                      "while the rig's frequency is in a band map row whose antenna is TXRX and on the "
                      "relays. Saved with the Antennas tab's Save."),
                   this);
    wiring->setObjectName(QStringLiteral("TxInhibitNote"));
    wiring->setWordWrap(true);
    layout->addWidget(wiring);
    layout->addStretch();
    connect(m_hold, &QCheckBox::toggled, this, &StationPage::holdBandChanged);
    connect(m_inhibit, &QSpinBox::valueChanged, this, &StationPage::inhibitRelayChanged);
}

void StationPage::showHoldBand(bool hold)
{
    const QSignalBlocker quiet(m_hold);
    m_hold->setChecked(hold);
}

void StationPage::showInhibitRelay(int relay)
{
    // With the signal blocked nobody hears of the new relay, so frmSetup::showSettings() hands it
    // to the Antennas tab itself.
    const QSignalBlocker quiet(m_inhibit);
    m_inhibit->setValue(relay);
}

int StationPage::inhibitRelay() const
{
    return m_inhibit->value();
}
