// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Antennas.h"

#include <QList>
#include <QWidget>

class QLabel;
class QTableWidget;

// Setup's "Antennas" tab: the antennas as a table to add, edit, move and delete (name, code or "-",
// relays "5,6" or "-", use TXRX or RX), and a Save that checks them first, against the transmit
// inhibit relay too. Nothing counts until Save: then the antennas go out through saved().
class AntennasPage : public QWidget
{
    Q_OBJECT

public:
    explicit AntennasPage(QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QLabel *faultsLabel() const { return m_faults; }

    // Shows the antennas the panel has, without telling anyone.
    void showAntennas(const QList<Antenna> &antennas);
    // The relay the Station tab has chosen, which no antenna may use; 0 for none.
    void setInhibitRelay(int relay) { m_inhibitRelay = relay; }
    // The antennas as the table holds them; each cell that is not a value is a fault naming its
    // row, as are the faults of Antennas::check.
    QList<Antenna> antennas(QStringList *faults) const;

    void addRow();
    // Checks the antennas; the faults stay on the page, or the antennas go out.
    bool save();

signals:
    void saved(const QList<Antenna> &antennas);

private:
    QTableWidget *m_table = nullptr;
    QLabel *m_faults = nullptr;
    int m_inhibitRelay = 0;
};
