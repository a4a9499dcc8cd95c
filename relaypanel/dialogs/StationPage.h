// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QCheckBox;

// Setup's "Station" tab: how the panel treats the rig. A change counts at
// once and is saved with the next save, as the relay labels are.
class StationPage : public QWidget
{
    Q_OBJECT

public:
    explicit StationPage(QWidget *parent = nullptr);

    QCheckBox *holdBandBox() const { return m_hold; }
    // Shows the setting without telling anyone: it is what the panel has.
    void showHoldBand(bool hold);

signals:
    void holdBandChanged(bool hold);

private:
    QCheckBox *m_hold = nullptr;
};
