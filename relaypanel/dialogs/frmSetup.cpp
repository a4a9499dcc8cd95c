// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmSetup.h"

#include "AntennasPage.h"
#include "BandsPage.h"
#include "Fonts.h"
#include "StationPage.h"
#include "Twips.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// Builds the Setup window and turns edits on its tabs into changed(), which carries the full
// settings() plus the part that was touched. showSettings() loads the controls; settings() gathers
// them again, taking antennas and band map from the copies last shown or saved rather than from
// the tables. Labels and the hold switch go out at once, the port waits for Apply, the list tabs
// for their own Save. Rectangles are worked out in the constructor but applied by placePages(),
// which measures the tab strip first.
const char *const BoxNames[] = {"Text2",  "Text4",  "Text6",  "Text10", "Text11", "Text12",
                                "Text13", "Text14", "Text15", "Text16", "Text17", "Text18"};
// In the order of the baud options: an entry's index is the option's index less ComOptions.
const int Bauds[] = {1200, 2400, 4800, 9600, 19200};
} // namespace

frmSetup::frmSetup(DeviceNamer deviceFor) : QWidget(nullptr, Qt::Window), m_deviceFor(std::move(deviceFor))
{
    setObjectName(QStringLiteral("frmSetup"));
    setWindowTitle(tr("Setup"));
    // The window deletes itself when closed, so it must be created with new, and no pointer to it
    // may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(Fonts::plain());
    const auto tw = [this](double l, double t, double w, double h) { return Twips::rect(*this, l, t, w, h); };
    resize(tw(0, 0, 6030, 4575).size());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    layout->addWidget(m_tabs);

    // Positions on the pages are measured from the top of the tab control,
    // tab strip included; placePages() moves them up by the strip's height
    // once the pages have their place.
    const auto onPage = [&](double l, double t, double w, double h) { return tw(l, t, w, h); };

    auto *comPage = new QWidget;
    comPage->setObjectName(QStringLiteral("ComPortPage"));
    m_relaysPage = new QWidget;
    m_relaysPage->setObjectName(QStringLiteral("RelaysPage"));
    m_tabs->addTab(comPage, tr("Com Port"));
    m_tabs->addTab(m_relaysPage, tr("Relays"));

    auto *frame3 = new QGroupBox(tr("Select Com Port"), comPage);
    frame3->setObjectName(QStringLiteral("Frame3"));
    m_placed.push_back({frame3, onPage(960, 480, 1695, 3015)});
    auto *frame4 = new QGroupBox(tr("Set Baud Rate"), comPage);
    frame4->setObjectName(QStringLiteral("Frame4"));
    m_placed.push_back({frame4, onPage(3120, 600, 1575, 2295)});

    // Ports and baud rates share one numbering: the first ComOptions indexes are ports, the rest
    // baud rates. settings() and the select methods rely on this order.
    for (int i = 0; i < ComOptions + BaudOptions; ++i) {
        const bool com = i < ComOptions;
        // Radio buttons exclude each other within one parent, so the two frames let a port and a
        // baud rate be selected side by side.
        QGroupBox *frame = com ? frame3 : frame4;
        auto *option = new QRadioButton(frame);
        option->setObjectName(QStringLiteral("Option1(%1)").arg(i));
        auto *label =
            new QLabel(com ? tr("Com %1").arg(i + 1) : QString::number(Bauds[i - ComOptions]), frame);
        label->setObjectName(QStringLiteral("Label7(%1)").arg(i));
        label->setBuddy(option);
        if (com) {
            // Measured inside the frame, so these need no shift for the tab strip and stay out of
            // m_placed. Com 3, with i = 2, sits at 360 + 480 = 840 twips.
            option->setGeometry(tw(1080, 360 + 240 * i, 255, 255));
            // Up to the circle rather than the drawn 495 twips: a desktop
            // font is wider than the one the layout was drawn for.
            label->setGeometry(tw(360, 360 + 240 * i, 690, 255));
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            connect(option, &QRadioButton::toggled, this, &frmSetup::refreshDevices);
        } else {
            const int j = i - ComOptions;
            option->setGeometry(tw(960, 360 + 360 * j, 255, 255));
            label->setGeometry(tw(120, 360 + 360 * j, 615, 255)); // right edge as drawn, room to the left
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        m_options[size_t(i)] = option;
        m_optionLabels[size_t(i)] = label;
    }

    auto *apply = new QPushButton(tr("Apply"), comPage);
    apply->setObjectName(QStringLiteral("Command2"));
    m_placed.push_back({apply, onPage(3480, 3120, 855, 255)});
    connect(apply, &QPushButton::clicked, this, &frmSetup::Command2_Click);

    auto *note =
        new QLabel(tr("Note:  Com Settings will take effect after Setup window is closed."), comPage);
    note->setObjectName(QStringLiteral("Label13"));
    note->setWordWrap(true);
    m_note = note;
    m_placed.push_back({note, onPage(1680, 3720, 2775, 495)});

    // Which device the selected port number stands for on this machine.
    m_deviceLabel = new QLabel(comPage);
    m_deviceLabel->setObjectName(QStringLiteral("DeviceLabel"));
    m_deviceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *label1 =
        new QLabel(tr("Enter a button label up to 9 characters long in the box above each relay position."),
                   m_relaysPage);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setWordWrap(true);
    m_placed.push_back({label1, onPage(240, 600, 3375, 495)});

    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k) {
        // Four boxes to a row, counted from zero: relay 7 gives c = 2 and r = 1, so its box stands
        // at 360 + 2880 = 3240 and 1320 + 960 = 2280 twips.
        const int c = (k - 1) % 4, r = (k - 1) / 4;
        auto *box = new QLineEdit(m_relaysPage);
        box->setObjectName(QLatin1String(BoxNames[k - 1]));
        m_placed.push_back({box, onPage(360 + 1440 * c, 1320 + 960 * r, 975, 375)});
        // Every change, typed or loaded, goes to the relay button whole.
        connect(box, &QLineEdit::textChanged, this, [this] {
            // showLabels() sets m_showing while it fills the boxes, or each box that changes would
            // send out a half-loaded set of labels.
            if (!m_showing)
                emit changed(settings(), Settings::Part::Labels);
        });
        m_boxes[size_t(k - 1)] = box;

        auto *caption = new QLabel(tr("Relay %1").arg(k), m_relaysPage);
        caption->setObjectName(QStringLiteral("Label2(%1)").arg(k - 1));
        caption->setAlignment(Qt::AlignCenter);
        m_placed.push_back({caption, onPage(480 + 1440 * c, 1800 + 960 * r, 735, 255)});
    }

    // After the pages the layout was drawn for; the antennas before the bands, which name them, and
    // the Station tab where it stood, next to last.
    m_station = new StationPage;
    m_antennas = new AntennasPage;
    m_tabs->addTab(m_antennas, tr("Antennas"));
    m_tabs->addTab(m_station, tr("Station"));
    m_bands = new BandsPage;
    m_tabs->addTab(m_bands, tr("Bands"));
    connect(m_station, &StationPage::holdBandChanged, this,
            [this] { emit changed(settings(), Settings::Part::HoldBand); });
    // No changed() here: the Antennas tab learns of the relay at once, and its Save then emits
    // changed() with the relay that settings() reads from the spin box.
    connect(m_station, &StationPage::inhibitRelayChanged, m_antennas, &AntennasPage::setInhibitRelay);
    connect(m_antennas, &AntennasPage::saved, this, [this](const QList<Antenna> &antennas) {
        // Stored before the signal, because settings() copies this list; the other way round,
        // receivers would get the antennas from before the save.
        m_antennaList = antennas;
        showAntennaNames();
        emit changed(settings(), Settings::Part::Antennas);
    });
    connect(m_bands, &BandsPage::saved, this, [this](const QList<BandMapRow> &rows) {
        m_bandMap = rows;
        emit changed(settings(), Settings::Part::BandMap);
    });

    m_tabs->setCurrentWidget(m_relaysPage);
}

frmSetup::~frmSetup() = default;

QString frmSetup::baudSettings(int i)
{
    // Index 3 gives "9600,N,8,1", the form in which settings() reports the line and
    // selectLineSettings() looks for it.
    return QStringLiteral("%1,N,8,1").arg(Bauds[i]);
}

QLineEdit *frmSetup::labelBox(int relay) const
{
    return m_boxes.at(size_t(relay - 1));
}

QRadioButton *frmSetup::option(int index) const
{
    return m_options.at(size_t(index));
}

void frmSetup::showSettings(const Settings &settings)
{
    // This emits changed() before the fields below are loaded; Part::Labels says which part of
    // that message is new.
    showLabels(settings.labels);
    if (settings.portNumber)
        selectPort(*settings.portNumber);
    if (settings.lineSettings)
        selectLineSettings(*settings.lineSettings);
    m_station->showHoldBand(settings.holdBandWhileTransmitting);
    m_station->showInhibitRelay(settings.inhibitRelay);
    // Told directly, since showInhibitRelay() blocks the signal that would otherwise carry the
    // relay there.
    m_antennas->setInhibitRelay(settings.inhibitRelay);
    m_antennaList = settings.antennas;
    m_antennas->showAntennas(settings.antennas);
    showAntennaNames();
    m_bandMap = settings.bandMap;
    m_bands->showRows(settings.bandMap);
}

void frmSetup::showAntennaNames()
{
    QStringList names;
    for (const Antenna &antenna : std::as_const(m_antennaList))
        names << antenna.name;
    m_bands->setAntennaNames(names);
}

frmSetup::Settings frmSetup::settings() const
{
    Settings now;
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        now.labels[size_t(k - 1)] = labelBox(k)->text();
    for (int i = 0; i < ComOptions + BaudOptions; ++i) {
        // With no option checked in a frame, its field stays unset, which showSettings() in turn
        // takes as leaving the selection alone.
        if (!m_options[size_t(i)]->isChecked())
            continue;
        if (i < ComOptions)
            now.portNumber = qint16(i + 1);
        else
            now.lineSettings = baudSettings(i - ComOptions);
    }
    now.holdBandWhileTransmitting = m_station->holdBandBox()->isChecked();
    // The last saved or shown rows, so edits still waiting for Save on the Bands tab do not slip
    // out with, say, a label change.
    now.bandMap = m_bandMap;
    now.antennas = m_antennaList;
    now.inhibitRelay = m_station->inhibitRelay();
    return now;
}

void frmSetup::showLabels(const std::array<QString, RelayProtocol::ManualRelays> &labels)
{
    m_showing = true;
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        labelBox(k)->setText(labels[size_t(k - 1)]);
    m_showing = false;
    // One message for the whole set, sent even when no text differed from what the boxes held.
    emit changed(settings(), Settings::Part::Labels);
}

void frmSetup::selectPort(int portNumber)
{
    // A number outside 1 to ComOptions matches nothing and leaves the selection as it was.
    for (int n = 1; n <= ComOptions; ++n) {
        if (portNumber == n)
            option(n - 1)->setChecked(true);
    }
}

void frmSetup::selectLineSettings(const QString &settings)
{
    for (int i = 0; i < BaudOptions; ++i) {
        const QString upper = baudSettings(i);
        // Matches all upper or all lower case, "9600,N,8,1" or "9600,n,8,1". Other text, such as a
        // different parity, changes no selection.
        if (settings == upper || settings == upper.toLower())
            option(ComOptions + i)->setChecked(true);
    }
}

void frmSetup::showEvent(QShowEvent *event)
{
    m_tabs->setCurrentWidget(m_relaysPage);
    refreshDevices();
    QWidget::showEvent(event);
    placePages();
    // Room below the note for the device line, which the drawn layout lacks.
    const int needed = m_deviceLabel->geometry().bottom() + m_relaysPage->mapTo(this, QPoint()).y() + 4;
    // The window only grows here, and a height that already suffices is kept. The resize comes
    // back through resizeEvent(), which places the pages again.
    if (height() < needed)
        resize(width(), needed);
}

void frmSetup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePages();
}

void frmSetup::placePages()
{
    // The page's offset within the tab control is the strip's height. With a strip of 24 pixels, a
    // rectangle drawn at 40 lands at 16.
    const int strip = m_relaysPage->mapTo(m_tabs, QPoint()).y();
    // The stored rectangles are never altered, so repeated calls do not add up the shift. The note
    // also gets its drawn height back before it is measured again below.
    for (const auto &[widget, rect] : m_placed)
        widget->setGeometry(rect.translated(0, -strip));
    // The note wraps to as many lines as the desktop font needs.
    QRect note = m_note->geometry();
    note.setHeight(qMax(note.height(), m_note->heightForWidth(note.width())));
    m_note->setGeometry(note);
    const int margin = Twips::toPx(240, logicalDpiX());
    // The stack's width, not the page's: a page not yet in front keeps a size of its own until shown.
    const int pageWidth = m_relaysPage->parentWidget()->width();
    m_deviceLabel->setGeometry(margin, note.bottom() + 4, pageWidth - 2 * margin,
                               m_deviceLabel->fontMetrics().height() + 2);
}

void frmSetup::refreshDevices()
{
    if (!m_deviceFor)
        return;
    // Stays empty when no port is selected, which clears the device line.
    QString selected;
    for (int i = 0; i < ComOptions; ++i) {
        const QString device = m_deviceFor(i + 1);
        const QString tip = tr("Com %1 is %2").arg(i + 1).arg(device);
        m_options[size_t(i)]->setToolTip(tip);
        m_optionLabels[size_t(i)]->setToolTip(tip);
        if (m_options[size_t(i)]->isChecked())
            selected = tip;
    }
    m_deviceLabel->setText(selected);
}

void frmSetup::Command2_Click()
{
    // Selecting a port or baud rate emits nothing by itself; both go out together from here.
    emit changed(settings(), Settings::Part::Port);
}

void frmSetup::closeEvent(QCloseEvent *event)
{
    event->accept();
    // The window still exists at this point, as its deletion follows the close event, so a
    // receiver can still call settings().
    emit closing();
}
