// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QCheckBox;
class QSpinBox;

// Setup's "Station" tab: how the panel treats the rig. The hold switch counts at once and is saved
// with the next save, as the relay labels are; the transmit inhibit relay is saved with the
// antennas, whose relays it must not share.
class StationPage : public QWidget
{
    Q_OBJECT

public:
    explicit StationPage(QWidget *parent = nullptr);

    QCheckBox *holdBandBox() const { return m_hold; }
    QSpinBox *inhibitRelayBox() const { return m_inhibit; }
    // Shows the setting without telling anyone: it is what the panel has.
    void showHoldBand(bool hold);
    // 1..12; 0 for none. Shown without telling anyone.
    void showInhibitRelay(int relay);
    int inhibitRelay() const;

signals:
    void holdBandChanged(bool hold);
    void inhibitRelayChanged(int relay);

private:
    QCheckBox *m_hold = nullptr;
    QSpinBox *m_inhibit = nullptr;
};
