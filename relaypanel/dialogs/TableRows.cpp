// SPDX-License-Identifier: GPL-3.0-or-later
#include "TableRows.h"

#include <QTableWidget>

namespace TableRows {

QString cell(const QTableWidget &table, int row, int column)
{
    const QTableWidgetItem *item = table.item(row, column);
    return item ? item->text().trimmed() : QString();
}

void moveCurrent(QTableWidget &table, int by)
{
    const int from = table.currentRow();
    const int to = from + by;
    if (from < 0 || to < 0 || to >= table.rowCount())
        return;
    for (int c = 0; c < table.columnCount(); ++c) {
        QTableWidgetItem *a = table.takeItem(from, c);
        QTableWidgetItem *b = table.takeItem(to, c);
        table.setItem(from, c, b);
        table.setItem(to, c, a);
    }
    table.setCurrentCell(to, table.currentColumn());
}

void removeCurrent(QTableWidget &table)
{
    const int r = table.currentRow();
    if (r >= 0)
        table.removeRow(r);
}

} // namespace TableRows
