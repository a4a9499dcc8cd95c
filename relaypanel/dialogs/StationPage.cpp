// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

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
    layout->addStretch();
    connect(m_hold, &QCheckBox::toggled, this, &StationPage::holdBandChanged);
}

void StationPage::showHoldBand(bool hold)
{
    const QSignalBlocker quiet(m_hold);
    m_hold->setChecked(hold);
}
