// SPDX-License-Identifier: GPL-3.0-or-later
#include "TableRows.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace TableRows {

// Builds the widgets the list tabs have in common and does their row work on the table's current
// row. The helpers keep no state: the table holds the rows, and its parent owns what is created
// here. Moving and removing do nothing when no row is current.
QTableWidget *table(const QString &name, const QStringList &headers, QWidget *parent)
{
    auto *t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    return t;
}

QPushButton *button(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QLabel *faultsLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

bool showOutcome(QLabel &label, const QStringList &faults)
{
    if (!faults.isEmpty()) {
        label.setText(
            QCoreApplication::translate("TableRows", "Not saved:\n%1").arg(faults.join(QLatin1Char('\n'))));
        return false;
    }
    label.setText(QCoreApplication::translate("TableRows", "Saved."));
    return true;
}

QString cell(const QTableWidget &table, int row, int column)
{
    const QTableWidgetItem *item = table.item(row, column);
    return item ? item->text().trimmed() : QString();
}

void moveCurrent(QTableWidget &table, int by)
{
    const int from = table.currentRow();
    const int to = from + by;
    // Without a current row, from is -1, and a move down by 1 would give row 0, which passes the
    // other two tests; hence the test of from itself.
    if (from < 0 || to < 0 || to >= table.rowCount())
        return;
    // Both items are taken out before either is put back, since setItem() deletes an item it
    // replaces. The two rows trade places: row 2 moved by -1 becomes row 1, and the old row 1
    // becomes row 2.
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
