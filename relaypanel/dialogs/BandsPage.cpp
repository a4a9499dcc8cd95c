// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandsPage.h"

#include "TableRows.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Edits the band map as a table of text cells in which the Code column holds either a relay code
// or antenna names joined by "+". showRows() fills the table and rows() parses it back, collecting
// faults. A preset is only another showRows(), so it leaves the page through save() like any edit,
// and saved() is emitted only when the faults check passes. rows(), the editor's menu and
// toggleAntenna() all split a field with antennasOf(), so they agree on which antennas it names.
enum Column { Name, Low, High, Code, Button, Columns };

// A digit first is a code, as the file reads the field; anything else names antennas.
bool namesAntennas(const QString &field)
{
    // The empty test must come first, since at(0) needs a character to read. "0101" is a code and
    // "Beam" a name.
    return !field.isEmpty() && !field.at(0).isDigit();
}

QStringList antennasOf(const QString &field)
{
    QStringList names;
    // A code gives an empty list. "Beam + Dipole" gives "Beam" and "Dipole", the blanks around the
    // plus sign trimmed; an empty part, as in "Beam+", stays in the list as an empty name.
    if (namesAntennas(field)) {
        for (const QString &name : field.split(QLatin1Char('+')))
            names << name.trimmed();
    }
    return names;
}

// The code column's editor: the text as typed, and a menu of the antennas to pick from, so that a
// name is not mistyped. The menu is the editor's child: while it is open the editor keeps its place.
class CodeDelegate : public QStyledItemDelegate
{
public:
    // The delegate keeps the page rather than a list of names, and asks it again whenever an
    // editor is created.
    CodeDelegate(const BandsPage &page, QObject *parent) : QStyledItemDelegate(parent), m_page(page) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        auto *editor = qobject_cast<QLineEdit *>(QStyledItemDelegate::createEditor(parent, option, index));
        // With no names to offer the menu would be empty, so the plain line edit is returned as it
        // is.
        if (!editor || m_page.antennaNames().isEmpty())
            return editor;
        editor->setObjectName(QStringLiteral("BandMapCodeEditor"));
        auto *menu = new QMenu(editor);
        menu->setObjectName(QStringLiteral("BandMapAntennaMenu"));
        for (const QString &name : m_page.antennaNames()) {
            QAction *pick = menu->addAction(name);
            pick->setCheckable(true);
            // triggered() comes from a pick by the operator and not from setChecked(), so ticking
            // the entries below does not rewrite the text. Passing the editor as context ends the
            // connection with it.
            QObject::connect(pick, &QAction::triggered, editor, [editor, name] {
                editor->setText(BandsPage::toggleAntenna(editor->text(), name));
            });
        }
        // Ticked: the antennas the text names now.
        QObject::connect(menu, &QMenu::aboutToShow, editor, [editor, menu] {
            // Parsed again at each opening, because the text may have been typed over since. Case
            // is ignored here as it is in toggleAntenna(), so a ticked entry is one that a pick
            // removes.
            const QStringList named = antennasOf(editor->text());
            for (QAction *pick : menu->actions())
                pick->setChecked(named.contains(pick->text(), Qt::CaseInsensitive));
        });
        QAction *open = editor->addAction(editor->style()->standardIcon(QStyle::SP_ArrowDown),
                                          QLineEdit::TrailingPosition);
        open->setObjectName(QStringLiteral("BandMapPickAntennas"));
        open->setToolTip(BandsPage::tr("Pick antennas"));
        // popup() returns at once instead of running a nested event loop. The menu opens at the
        // editor's lower left corner, in screen coordinates.
        QObject::connect(open, &QAction::triggered, editor,
                         [editor, menu] { menu->popup(editor->mapToGlobal(editor->rect().bottomLeft())); });
        return editor;
    }

private:
    const BandsPage &m_page;
};

// Formats a throwaway row with the frequency at both ends and cuts out section 1, counted from 0,
// which is the field after the name.
QString megahertzText(double mhz)
{
    // Through the file's own form, so the table shows what the file will hold.
    return BandMap::format({QStringLiteral("x"), mhz, mhz, QStringLiteral("0000"), 0})
        .section(QLatin1Char('|'), 1, 1);
}

} // namespace

BandsPage::BandsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BandsPage"));
    auto *layout = new QVBoxLayout(this);

    auto *note = new QLabel(tr("Rows are tried in order against the rig's frequency; the first whose range "
                               "holds it (low included, high not) sets relays 13 to 16 and lights its band "
                               "button (0: none). Without a matching row the rig's band number decides. "
                               "In place of a code, a row may name antennas: \"Beam+Dipole\"."),
                            this);
    note->setObjectName(QStringLiteral("BandMapNote"));
    note->setWordWrap(true);
    layout->addWidget(note);

    // The headers follow the order of the Column enum, which indexes the cells everywhere else.
    m_table = TableRows::table(QStringLiteral("BandMapTable"),
                               {tr("Name"), tr("Low MHz"), tr("High MHz"), tr("Code"), tr("Button")}, this);
    m_table->horizontalHeaderItem(Code)->setToolTip(
        tr("Four 0/1 characters for relays 13 to 16, or antennas of the Antennas tab joined by \"+\""));
    // A view does not take ownership of its delegates, so the table is made the parent to have
    // this one deleted with it.
    m_table->setItemDelegateForColumn(Code, new CodeDelegate(*this, m_table));
    layout->addWidget(m_table, 1);

    auto *edits = new QHBoxLayout;
    connect(TableRows::button(QStringLiteral("BandMapAdd"), tr("Add"), this), &QPushButton::clicked, this,
            &BandsPage::addRow);
    connect(TableRows::button(QStringLiteral("BandMapDelete"), tr("Delete"), this), &QPushButton::clicked,
            this, &BandsPage::removeRow);
    connect(TableRows::button(QStringLiteral("BandMapUp"), tr("Up"), this), &QPushButton::clicked, this,
            [this] { moveRow(-1); });
    connect(TableRows::button(QStringLiteral("BandMapDown"), tr("Down"), this), &QPushButton::clicked, this,
            [this] { moveRow(1); });
    // The buttons were not kept in variables, so they are found again by object name; these
    // strings must match the ones given above. Their order here is the order on screen.
    for (const char *name : {"BandMapAdd", "BandMapDelete", "BandMapUp", "BandMapDown"})
        edits->addWidget(findChild<QPushButton *>(QLatin1String(name)));
    layout->addLayout(edits);

    auto *presets = new QHBoxLayout;
    // The preset's rows are built at the click and only fill the table.
    connect(TableRows::button(QStringLiteral("BandMapPresetNumbers"), tr("Band numbers only"), this),
            &QPushButton::clicked, this, [this] { applyPreset(BandMap::bandNumbersOnly()); });
    connect(TableRows::button(QStringLiteral("BandMapPresetYaesu"), tr("Yaesu BCD"), this),
            &QPushButton::clicked, this, [this] { applyPreset(BandMap::yaesuBcd()); });
    connect(TableRows::button(QStringLiteral("BandMapSave"), tr("Save"), this), &QPushButton::clicked, this,
            &BandsPage::save);
    for (const char *name : {"BandMapPresetNumbers", "BandMapPresetYaesu", "BandMapSave"})
        presets->addWidget(findChild<QPushButton *>(QLatin1String(name)));
    layout->addLayout(presets);

    m_faults = TableRows::faultsLabel(QStringLiteral("BandMapFaults"), this);
    layout->addWidget(m_faults);
}

void BandsPage::showRows(const QList<BandMapRow> &rows)
{
    // Whatever was in the table goes, unsaved edits included; this holds for presets too.
    m_table->setRowCount(0);
    for (const BandMapRow &row : rows) {
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        m_table->setItem(r, Name, new QTableWidgetItem(row.name));
        m_table->setItem(r, Low, new QTableWidgetItem(megahertzText(row.lowMHz)));
        m_table->setItem(r, High, new QTableWidgetItem(megahertzText(row.highMHz)));
        // Antenna names take precedence over a code, the counterpart of rows(), which clears the
        // code of a row that names antennas.
        m_table->setItem(
            r, Code,
            new QTableWidgetItem(row.antennas.isEmpty() ? row.code : row.antennas.join(QLatin1Char('+'))));
        m_table->setItem(r, Button, new QTableWidgetItem(QString::number(row.button)));
    }
    // Old faults would refer to rows that are no longer there.
    m_faults->clear();
}

QList<BandMapRow> BandsPage::rows(QStringList *faults) const
{
    QList<BandMapRow> out;
    QStringList cellFaults;
    const auto cell = [this](int r, int c) { return TableRows::cell(*m_table, r, c); };
    static const QRegularExpression number(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    for (int r = 0; r < m_table->rowCount(); ++r) {
        BandMapRow row;
        row.name = cell(r, Name);
        const QString place = tr("Row %1 (%2)").arg(r + 1).arg(row.name);
        // In this lambda out is the field to fill and hides the list of the same name. When the
        // text does not match, the field is left untouched and a fault is noted.
        const auto mhz = [&](int c, const QString &what, double *out) {
            const QString text = cell(r, c);
            if (!number.match(text).hasMatch())
                cellFaults << tr("%1: %2 \"%3\" is not a frequency in MHz").arg(place, what, text);
            else
                *out = text.toDouble();
        };
        mhz(Low, tr("low"), &row.lowMHz);
        mhz(High, tr("high"), &row.highMHz);
        row.code = cell(r, Code);
        // "Beam+Dipole" ends up as two antennas and an empty code, while "0101" stays in code and
        // leaves antennas alone.
        if (namesAntennas(row.code)) {
            row.antennas = antennasOf(row.code);
            row.code.clear();
        }
        const QString button = cell(r, Button);
        bool ok = false;
        row.button = button.toInt(&ok);
        // Only text that is not an integer is caught here; 12 or -1 goes on in the row as a
        // number.
        if (!ok) {
            cellFaults << tr("%1: button \"%2\" is not 0 to 9").arg(place, button);
            row.button = 0;
        }
        // A row with faults is kept too, so list positions match table rows.
        out << row;
    }
    // Ranges or buttons that did not read would only add faults that are not there.
    if (faults)
        *faults = cellFaults.isEmpty() ? BandMap::check(out) : cellFaults;
    // The list comes back even when there are faults, so a caller has to look at those before
    // using it.
    return out;
}

void BandsPage::addRow()
{
    const int r = m_table->rowCount();
    m_table->insertRow(r);
    // Each cell gets an item. Low and high start empty, which does not read as a frequency, so
    // save() turns the row down until both are filled in.
    for (int c = 0; c < Columns; ++c)
        m_table->setItem(r, c,
                         new QTableWidgetItem(c == Code     ? QStringLiteral("0000")
                                              : c == Button ? QStringLiteral("0")
                                                            : QString()));
    m_table->setCurrentCell(r, Name);
}

void BandsPage::removeRow()
{
    TableRows::removeCurrent(*m_table);
}

void BandsPage::moveRow(int by)
{
    // Row order carries meaning, because the first matching row wins; rows() returns the rows in
    // table order. -1 moves a row up and 1 moves it down.
    TableRows::moveCurrent(*m_table, by);
}

QString BandsPage::toggleAntenna(const QString &field, const QString &name)
{
    // A code yields no names, so picking an antenna replaces it: "0101" with Beam becomes "Beam".
    QStringList names = antennasOf(field.trimmed());
    // The anchors demand the whole name, so "Beam" does not match "Beam2", and escape() keeps a
    // dot or bracket in a name literal.
    const qsizetype at =
        names.indexOf(QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(name)),
                                         QRegularExpression::CaseInsensitiveOption));
    // "Beam+Dipole" with "beam" leaves "Dipole", and with "Loop" becomes "Beam+Dipole+Loop".
    // Taking out the last name leaves an empty field.
    if (at >= 0)
        names.removeAt(at);
    else
        names << name;
    return names.join(QLatin1Char('+'));
}

void BandsPage::applyPreset(const QList<BandMapRow> &rows)
{
    showRows(rows);
}

bool BandsPage::save()
{
    QStringList faults;
    const QList<BandMapRow> table = rows(&faults);
    // Added after rows() has run, because rows() overwrites the fault list. Exactly MaxRows rows
    // are still accepted.
    if (table.size() > BandMap::MaxRows)
        faults << tr("%1 rows: the band map holds at most %2").arg(table.size()).arg(BandMap::MaxRows);
    // On false nothing is emitted and the table keeps the operator's text for correction.
    if (!TableRows::showOutcome(*m_faults, faults))
        return false;
    emit saved(table);
    return true;
}
