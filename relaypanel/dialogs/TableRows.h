// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

// What Setup's list tabs share: the Bands and the Antennas tab are both tables whose row order
// counts, edited row by row and checked as a whole on Save.
namespace TableRows {

// A table of whole rows, one selected at a time, its columns sharing the width.
QTableWidget *table(const QString &name, const QStringList &headers, QWidget *parent);
QPushButton *button(const QString &name, const QString &text, QWidget *parent);
// Where Save's outcome stands: plain text, wrapped.
QLabel *faultsLabel(const QString &name, QWidget *parent);
// "Saved.", or "Not saved:" and the faults one a line; true when there are none.
bool showOutcome(QLabel &label, const QStringList &faults);

// The cell's text without blanks around it; empty for a cell that has no item.
QString cell(const QTableWidget &table, int row, int column);
// The current row goes `by` places down (up when negative), staying current; nothing past an end.
void moveCurrent(QTableWidget &table, int by);
void removeCurrent(QTableWidget &table);

} // namespace TableRows
