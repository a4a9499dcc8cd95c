// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandMap.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

// Setup's "Bands" tab: the band map as a table of rows to add, edit, move
// and delete, two presets, and a Save that checks the rows first. Nothing
// counts until Save: then the rows go out through saved(), and the file
// holds exactly them. A row's code may be antennas of the Antennas tab instead,
// joined by "+"; the code's editor offers their names.
class BandsPage : public QWidget
{
    Q_OBJECT

public:
    explicit BandsPage(QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QLabel *faultsLabel() const { return m_faults; }

    // Shows the rows the panel has, without telling anyone.
    void showRows(const QList<BandMapRow> &rows);
    // The antennas the code's editor offers.
    void setAntennaNames(const QStringList &names) { m_antennaNames = names; }
    const QStringList &antennaNames() const { return m_antennaNames; }
    // A code column's text with `name` picked or, when it is there already, dropped: a code gives
    // way to the first name, and further names join with "+".
    static QString toggleAntenna(const QString &field, const QString &name);
    // The rows as the table holds them; each cell that is not a value is a
    // fault naming its row, as are the faults of BandMap::check.
    QList<BandMapRow> rows(QStringList *faults) const;

    void addRow();
    void removeRow();
    void moveRow(int by);
    void applyPreset(const QList<BandMapRow> &rows);
    // Checks the rows; the faults stay on the page, or the rows go out.
    bool save();

signals:
    void saved(const QList<BandMapRow> &rows);

private:
    QTableWidget *m_table = nullptr;
    QLabel *m_faults = nullptr;
    QStringList m_antennaNames;
};
