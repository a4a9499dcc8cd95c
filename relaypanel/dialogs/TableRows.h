// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QTableWidget;

// The row edits Setup's tables share: the Bands and the Antennas tab are both lists whose order
// counts.
namespace TableRows {

// The cell's text without blanks around it; empty for a cell that has no item.
QString cell(const QTableWidget &table, int row, int column);
// The current row goes `by` places down (up when negative), staying current; nothing past an end.
void moveCurrent(QTableWidget &table, int by);
void removeCurrent(QTableWidget &table);

} // namespace TableRows
