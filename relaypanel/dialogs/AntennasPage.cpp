// SPDX-License-Identifier: GPL-3.0-or-later
#include "AntennasPage.h"

#include "RelayProtocol.h"
#include "TableRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Edits the antennas as text cells and turns them into Antenna values when they are read back.
// showAntennas() fills the table and antennas() parses it, so the two must agree on how an empty
// code, an empty relay list and the use are written. The buttons change only the table; save()
// parses it and either shows the faults or emits saved(). The inhibit relay takes part only when
// antennas() runs its check, so it has to be set before then.
enum Column { Name, Code, Relays, Use, Columns };

// These words are both written into cells and compared with what the cells hold, so they stay
// outside tr(). The comparison is case-sensitive.
const QString None = QStringLiteral("-");
const QString TransmitAndReceive = QStringLiteral("TXRX");
const QString ReceiveOnly = QStringLiteral("RX");

} // namespace

AntennasPage::AntennasPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AntennasPage"));
    auto *layout = new QVBoxLayout(this);

    auto *note =
        new QLabel(tr("Code: relays 13 to 16 for the antenna switch, or \"-\". Relays: manual relays "
                      "closed while the antenna is selected, \"5,6\" or \"-\". Use: TXRX, or RX "
                      "for an antenna the rig must not transmit into. The Bands tab names them."),
                   this);
    note->setObjectName(QStringLiteral("AntennasNote"));
    note->setWordWrap(true);
    layout->addWidget(note);

    // The headers stand in the order of the Column enum, whose values serve as cell indexes
    // throughout.
    m_table = TableRows::table(QStringLiteral("AntennasTable"),
                               {tr("Name"), tr("Code"), tr("Relays"), tr("Use")}, this);
    layout->addWidget(m_table, 1);

    auto *edits = new QHBoxLayout;
    QPushButton *add = TableRows::button(QStringLiteral("AntennaAdd"), tr("Add"), this);
    connect(add, &QPushButton::clicked, this, &AntennasPage::addRow);
    QPushButton *remove = TableRows::button(QStringLiteral("AntennaDelete"), tr("Delete"), this);
    connect(remove, &QPushButton::clicked, this, [this] { TableRows::removeCurrent(*m_table); });
    QPushButton *up = TableRows::button(QStringLiteral("AntennaUp"), tr("Up"), this);
    connect(up, &QPushButton::clicked, this, [this] { TableRows::moveCurrent(*m_table, -1); });
    QPushButton *down = TableRows::button(QStringLiteral("AntennaDown"), tr("Down"), this);
    connect(down, &QPushButton::clicked, this, [this] { TableRows::moveCurrent(*m_table, 1); });
    QPushButton *save = TableRows::button(QStringLiteral("AntennaSave"), tr("Save"), this);
    connect(save, &QPushButton::clicked, this, &AntennasPage::save);
    for (QPushButton *b : {add, remove, up, down, save})
        edits->addWidget(b);
    layout->addLayout(edits);

    m_faults = TableRows::faultsLabel(QStringLiteral("AntennaFaults"), this);
    layout->addWidget(m_faults);
}

void AntennasPage::showAntennas(const QList<Antenna> &antennas)
{
    // Dropping all rows first also discards edits that were not saved.
    m_table->setRowCount(0);
    for (const Antenna &antenna : antennas) {
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        QStringList relays;
        for (int relay : antenna.relays)
            relays << QString::number(relay);
        m_table->setItem(r, Name, new QTableWidgetItem(antenna.name));
        // An empty code or relay list is shown as "-", which antennas() turns back into empty. The
        // table takes ownership of each item.
        m_table->setItem(r, Code, new QTableWidgetItem(antenna.code.isEmpty() ? None : antenna.code));
        m_table->setItem(r, Relays,
                         new QTableWidgetItem(relays.isEmpty() ? None : relays.join(QLatin1Char(','))));
        m_table->setItem(r, Use,
                         new QTableWidgetItem(antenna.receiveOnly ? ReceiveOnly : TransmitAndReceive));
    }
    // Any faults shown belonged to the rows just replaced.
    m_faults->clear();
}

QList<Antenna> AntennasPage::antennas(QStringList *faults) const
{
    QList<Antenna> out;
    QStringList cellFaults;
    // Nine digits at most keep toInt() from overflowing: 999999999 still fits in 32 bits.
    static const QRegularExpression number(QStringLiteral("^\\d{1,9}$"));
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const auto cell = [&](int c) { return TableRows::cell(*m_table, r, c); };
        Antenna antenna;
        antenna.name = cell(Name);
        // Rows are counted from 1 as the operator sees them, and a long name is cut to 40
        // characters to keep the message readable.
        const QString place = tr("Antenna %1 (%2)").arg(r + 1).arg(antenna.name.left(40));
        const QString code = cell(Code);
        antenna.code = code == None ? QString() : code;
        // Numbers out of range go through to the check, which says which relays there are.
        if (const QString relays = cell(Relays); !relays.isEmpty() && relays != None) {
            // "6, 5,6" becomes 5 and 6: parts are trimmed, the second 6 is skipped and the sort
            // below puts them in ascending order. The empty part in "5,,6" does not match and
            // becomes a fault.
            for (const QString &part : relays.split(QLatin1Char(','))) {
                const QString text = part.trimmed();
                if (!number.match(text).hasMatch())
                    cellFaults << tr("%1: relay \"%2\" is not 1 to %3")
                                      .arg(place, text)
                                      .arg(RelayProtocol::ManualRelays);
                else if (!antenna.relays.contains(text.toInt()))
                    antenna.relays << text.toInt();
            }
            std::sort(antenna.relays.begin(), antenna.relays.end());
        }
        const QString use = cell(Use);
        // An empty cell is a fault as well. The row then counts as not receive-only, but stays in
        // the list.
        if (use != TransmitAndReceive && use != ReceiveOnly)
            cellFaults << tr("%1: use \"%2\" is neither TXRX nor RX").arg(place, use);
        antenna.receiveOnly = use == ReceiveOnly;
        // Rows with faults are kept, so positions in the list match rows in the table.
        out << antenna;
    }
    // The caller's list is replaced, not added to, with the cell faults ahead of those from the
    // check. A null pointer skips the check altogether.
    if (faults)
        *faults = cellFaults + Antennas::check(out, m_inhibitRelay);
    return out;
}

void AntennasPage::addRow()
{
    const int r = m_table->rowCount();
    m_table->insertRow(r);
    // A new row starts with no code, no relays and TXRX, so the name is the one cell left empty;
    // the cursor is put there.
    m_table->setItem(r, Name, new QTableWidgetItem);
    m_table->setItem(r, Code, new QTableWidgetItem(None));
    m_table->setItem(r, Relays, new QTableWidgetItem(None));
    m_table->setItem(r, Use, new QTableWidgetItem(TransmitAndReceive));
    m_table->setCurrentCell(r, Name);
}

bool AntennasPage::save()
{
    QStringList faults;
    const QList<Antenna> list = antennas(&faults);
    // On false the antennas stay in the table for correction and saved() is not emitted.
    if (!TableRows::showOutcome(*m_faults, faults))
        return false;
    emit saved(list);
    return true;
}
