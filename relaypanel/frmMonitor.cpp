// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmMonitor.h"

#include "ActivityLamps.h"
#include "ElidedLabel.h"
#include "Fonts.h"
#include "HelpViewer.h"
#include "MessageBox.h"
#include "Twips.h"
#include "dialogs/frmAbout.h"
#include "dialogs/frmSetup.h"
#include "settings/BandMapSettings.h"
#include "settings/GetPreferences.h"
#include "settings/RegInit.h"
#include "settings/SaveSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsValues.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QWindow>

namespace {

struct BandPlace
{
    const char *button;
    const char *indicator;
    const char *caption;
    int left;
    int top;
};

// Band buttons 1 to 9 with the indicators that cover them when lit.
const BandPlace BandPlaces[RelayProtocol::IndicatorCount] = {
    {"Command1", "Command14", "160", 186, 2160},  {"Command22", "Command15", "80", 666, 2160},
    {"Command23", "Command16", "40", 1146, 2160}, {"Command24", "Command17", "30", 1626, 2160},
    {"Command25", "Command18", "20", 2136, 2160}, {"Command26", "Command19", "17", 186, 2520},
    {"Command27", "Command20", "15", 666, 2520},  {"Command28", "Command21", "12", 1146, 2520},
    {"Command29", "Command30", "10", 1626, 2520},
};

const QColor OnLampColour(0, 192, 0);
const QColor OffLampColour(192, 0, 0);
const QColor LitColour(0, 255, 0);

void paintBackground(QWidget *w, const QColor &background)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, background);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void paintText(QWidget *w, const QColor &text)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    w->setPalette(pal);
}

QPushButton *litButton(const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid #404040; }")
                              .arg(LitColour.name()));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

frmMonitor::frmMonitor(QWidget *parent) : frmMonitor(*new PanelApplication, parent)
{
    m_ownApp.reset(&m_app);
}

frmMonitor::frmMonitor(PanelApplication &app, QWidget *parent) : QMainWindow(parent), m_app(app)
{
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(QStringLiteral("Tarn-Relays"));
    setFont(Fonts::plain());
    QIcon icon;
    for (int size : {32, 64, 128})
        icon.addFile(QStringLiteral(":/tarn-relays/tarn-relays-%1.png").arg(size));
    setWindowIcon(icon);
    m_app.setPrompt(this);

    buildControls();
    buildMenus();
    connect(&controller(), &PanelController::changed, this, &frmMonitor::showState);
    connect(&m_app, &PanelApplication::aboutToSave, this, &frmMonitor::notePosition);
    connect(&m_app, &PanelApplication::loaded, this, &frmMonitor::showLoaded);
    connect(&m_app, &PanelApplication::bound, this, &frmMonitor::showBound);
    connect(&m_app, &PanelApplication::startupFinished, this, &frmMonitor::startupFinished);
    connect(&m_app, &PanelApplication::ended, this, &frmMonitor::onEnded);

    // After the rules' own tick: the lamps follow the port.
    connect(m_app.clock(), &QTimer::timeout, this, &frmMonitor::Timer1_Timer);
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    // The lamps' paint tick: they flash every 10 ms by their clock, and each tick is set for the
    // moment of the next paint they ask for (ActivityLamps).
    m_timer2.setInterval(ActivityLamps::PaintInterval);
    m_timer2.setSingleShot(true);
    m_timer2.setTimerType(Qt::PreciseTimer);
    connect(&m_timer2, &QTimer::timeout, this, &frmMonitor::Timer2_Timer);
}

frmMonitor::~frmMonitor()
{
    m_timer2.stop();
    delete m_setup.data();
    m_app.setPrompt(nullptr);
    disconnect(&m_app, nullptr, this, nullptr);
    disconnect(&controller(), nullptr, this, nullptr);
    disconnect(m_app.clock(), nullptr, this, nullptr);
    // A window with its own application takes it along; one on the program's leaves it running.
    m_ownApp.reset();
}

void frmMonitor::tell(const QString &text)
{
    MessageBox::ok(this, text);
}

bool frmMonitor::asking() const
{
    return QApplication::activeModalWidget() != nullptr;
}

void frmMonitor::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    const auto tw = [this](double l, double t, double w, double h) { return Twips::rect(*this, l, t, w, h); };
    client->setFixedSize(tw(0, 0, 3975, 3015).size());

    // There is no title-bar role in QPalette: a darker shade of the highlight
    // stands in, so frames and labels stand out from the window behind them.
    const QPalette system = QApplication::palette();
    const QColor highlight = system.color(QPalette::Active, QPalette::Highlight);
    const QColor highlightText = system.color(QPalette::Active, QPalette::HighlightedText);
    const QColor windowColour = system.color(QPalette::Active, QPalette::Window);
    const QColor titleBar = highlight.darker(150);
    paintBackground(client, highlight);

    const QFont narrow = Fonts::narrow();
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k) {
        const int c = (k - 1) % 4, r = (k - 1) / 4;
        auto *off = new QFrame(client);
        off->setObjectName(QStringLiteral("Picture1(%1)").arg(k - 1));
        auto *on = new QFrame(client);
        on->setObjectName(QStringLiteral("Picture1(%1)").arg(k + 15));
        for (QFrame *lamp : {off, on}) {
            lamp->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            lamp->setGeometry(tw(240 + 960 * c, 120 + 600 * r, 615, 135));
        }
        paintBackground(off, OffLampColour);
        paintBackground(on, OnLampColour);

        auto *button = new QPushButton(QStringLiteral("Relay%1").arg(k), client);
        button->setObjectName(QStringLiteral("Command%1").arg(k + 1));
        button->setFont(narrow);
        button->setGeometry(tw(120 + 960 * c, 360 + 600 * r, 855, 300));
        connect(button, &QPushButton::clicked, this, [this, k] { relayButtonClicked(k); });

        m_relayButtons[size_t(k - 1)] = button;
        m_onLamps[size_t(k - 1)] = on;
        m_offLamps[size_t(k - 1)] = off;
    }

    auto *frame1 = new QGroupBox(tr("Antenna/Band Switch"), client);
    frame1->setObjectName(QStringLiteral("Frame1"));
    frame1->setGeometry(tw(82, 1920, 2608, 975));
    paintBackground(frame1, titleBar);
    paintText(frame1, windowColour);

    m_label2 = new QLabel(frame1);
    m_label2->setObjectName(QStringLiteral("Label2"));
    m_label2->setGeometry(tw(2010, 600, 450, 255));
    paintBackground(m_label2, titleBar);
    paintText(m_label2, highlightText);

    // Band buttons lie over the frame, each indicator over its button.
    for (int i = 0; i < RelayProtocol::IndicatorCount; ++i) {
        const BandPlace &place = BandPlaces[i];
        auto *button = new QPushButton(QLatin1String(place.caption), client);
        button->setObjectName(QLatin1String(place.button));
        button->setFont(narrow);
        button->setGeometry(tw(place.left, place.top, 375, i == 5 ? 225 : 255));
        connect(button, &QPushButton::clicked, this, [this, i] { BandButton_Click(i + 1); });

        auto *indicator = litButton(QLatin1String(place.caption), client);
        indicator->setObjectName(QLatin1String(place.indicator));
        indicator->setFont(narrow);
        indicator->setGeometry(tw(place.left, place.top, 375, 255));
        indicator->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(indicator, &QPushButton::customContextMenuRequested, this,
                [this, indicator](const QPoint &at) { showAntennaMenu(indicator, at); });

        m_bandButtons[size_t(i)] = button;
        m_bandIndicators[size_t(i)] = indicator;
    }

    auto *frame2 = new QGroupBox(QStringLiteral("OLE"), client);
    frame2->setObjectName(QStringLiteral("Frame2"));
    frame2->setGeometry(tw(2760, 1920, 1095, 615));
    paintBackground(frame2, titleBar);
    paintText(frame2, highlightText);

    auto *command31 = new QPushButton(tr("Off"), frame2);
    command31->setObjectName(QStringLiteral("Command31"));
    command31->setGeometry(tw(120, 240, 375, 255));
    connect(command31, &QPushButton::clicked, this, &frmMonitor::Command31_Click);
    auto *command32 = new QPushButton(tr("On"), frame2);
    command32->setObjectName(QStringLiteral("Command32"));
    command32->setGeometry(tw(600, 240, 375, 255));
    connect(command32, &QPushButton::clicked, this, &frmMonitor::Command32_Click);
    m_command33 = litButton(tr("Off"), frame2);
    m_command33->setObjectName(QStringLiteral("Command33"));
    m_command33->setGeometry(command31->geometry());
    m_command33->hide();
    m_command34 = litButton(tr("On"), frame2);
    m_command34->setObjectName(QStringLiteral("Command34"));
    m_command34->setGeometry(command32->geometry());
    m_command34->hide();

    auto *label1 = new QLabel(tr("Com Port"), client);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(tw(2760, 2640, 735, 255));
    paintBackground(label1, titleBar);
    paintText(label1, highlightText);

    m_activityLamps = new ActivityLamps(tw(3480, 2640, 255, 255), tw(3720, 2640, 255, 255), titleBar, client);

    auto *status = statusBar();
    status->setObjectName(QStringLiteral("StatusLine"));
    status->setSizeGripEnabled(false);
    // The bar's own messages are cut off at the window's edge; the label elides what does not fit
    // and keeps the whole text as its tooltip, without widening the window.
    m_statusLine = new ElidedLabel(status);
    m_statusLine->setObjectName(QStringLiteral("StatusLineText"));
    status->addWidget(m_statusLine, 1);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Lamps, indicators, labels and Label2 as the state has them: all off, no band.
    showState();
}

void frmMonitor::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    QAction *exit = file->addAction(tr("&Exit"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QAction *setup = menuBar()->addAction(tr("&Setup"));
    setup->setObjectName(QStringLiteral("mnuSetup"));
    connect(setup, &QAction::triggered, this, &frmMonitor::mnuSetup_Click);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    QAction *contents = help->addAction(tr("&Contents"));
    contents->setObjectName(QStringLiteral("mnuContents"));
    connect(contents, &QAction::triggered, this, &frmMonitor::mnuContents_Click);
    QAction *about = help->addAction(tr("&About"));
    about->setObjectName(QStringLiteral("mnuAbout"));
    connect(about, &QAction::triggered, this, &frmMonitor::mnuAbout_Click);
}

void frmMonitor::setBandSource(std::unique_ptr<BandSource> source)
{
    controller().setBandSource(std::move(source));
}

QPushButton *frmMonitor::relayButton(int relay) const
{
    return m_relayButtons.at(size_t(relay - 1));
}

QWidget *frmMonitor::onLamp(int relay) const
{
    return m_onLamps.at(size_t(relay - 1));
}

QWidget *frmMonitor::offLamp(int relay) const
{
    return m_offLamps.at(size_t(relay - 1));
}

QPushButton *frmMonitor::bandButton(int band) const
{
    return m_bandButtons.at(size_t(band - 1));
}

QPushButton *frmMonitor::bandIndicator(int index) const
{
    return m_bandIndicators.at(size_t(index));
}

QLabel *frmMonitor::bandCodeDisplay() const
{
    return m_label2;
}

frmSetup *frmMonitor::setupDialog()
{
    if (m_setup)
        return m_setup;
    auto *dialog = new frmSetup([this](int portNumber) { return port().deviceFor(portNumber); });
    connect(dialog, &frmSetup::changed, &m_app, &PanelApplication::applySetup);
    connect(dialog, &frmSetup::closing, this, [this, dialog] { setupClosing(dialog); });
    m_setup = dialog;
    dialog->showSettings(choicesBeforeThePort());
    return dialog;
}

SetupChoices frmMonitor::choicesBeforeThePort() const
{
    // The port's choice is shown once start-up has set the port from the file.
    SetupChoices shown = m_app.setupChoices();
    shown.portNumber.reset();
    shown.lineSettings.reset();
    return shown;
}

bool frmMonitor::hasSetupDialog() const
{
    return !m_setup.isNull();
}

void frmMonitor::showState()
{
    const PanelState &now = state();
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k) {
        m_relayButtons[size_t(k - 1)]->setText(now.labels[size_t(k - 1)]);
        m_relayButtons[size_t(k - 1)]->setToolTip(relayOwner(k));
        m_onLamps[size_t(k - 1)]->setVisible(now.relayOn[size_t(k - 1)]);
    }
    for (int i = 0; i < RelayProtocol::IndicatorCount; ++i)
        m_bandIndicators[size_t(i)]->setVisible(now.indicatorLit[size_t(i)]);
    m_label2->setText(now.bandCode);
    updateStatusLine();
}

void frmMonitor::placeFromStore()
{
    m_app.store().refresh();
    const auto left = SettingsValues::toCoordinate(m_app.store().read(SettingsKeys::positionLeft()));
    const auto top = SettingsValues::toCoordinate(m_app.store().read(SettingsKeys::positionTop()));
    m_placement.reset();
    if (!left || !top)
        return; // first run, or not a position: start-up deals with it
    controller().setPosition(*left, *top);
    placeWindow();
}

void frmMonitor::placeWindow()
{
    const QPoint corner(Twips::toPx(state().leftTwips, logicalDpiX()),
                        Twips::toPx(state().topTwips, logicalDpiY()));
    // Already asked for before the window was shown: asking again once it is on screen would give
    // the window manager a second answer, which could not be told from the operator's move.
    if (m_placement && m_placement->corner == corner && m_placement->leftTwips == state().leftTwips &&
        m_placement->topTwips == state().topTwips)
        return;
    const QWindow *shown = windowHandle();
    m_placement = Placement{state().leftTwips, state().topTwips, corner,
                            shown && shown->isExposed() ? std::optional(corner) : std::nullopt};
    // The frame's corner, as pos() reads it back at the next save. move() counts the frame as far
    // as it is known, and just after the window is mapped a window manager has not told its size
    // yet: the window would open a frame's width below and right of where it closed, every time.
    if (QWindow *window = windowHandle())
        window->setFramePosition(corner);
    else
        move(corner);
}

void frmMonitor::notePosition()
{
    // A window manager may keep a window from where it was asked to stand (openbox keeps a tenth of
    // it on the screen), and it says so only by moving it, as it does when the operator drags it.
    // Only a window that is on screen can have been moved by the operator, so the position it had
    // when it first came on screen after the placement is the window manager's answer: while the
    // window stands there, the file keeps what it holds, off the screen or not.
    if (m_placement && (!m_placement->given || *m_placement->given == pos())) {
        controller().setPosition(m_placement->leftTwips, m_placement->topTwips);
        return;
    }
    controller().setPosition(Twips::fromPx(pos().x(), logicalDpiX()),
                             Twips::fromPx(pos().y(), logicalDpiY()));
}

QString frmMonitor::statusText() const
{
    return m_statusLine->fullText();
}

void frmMonitor::updateStatusLine()
{
    // Called after every change of the state, the port or the status line, whether the text changes or not.
    emit stateChanged();
    const QString text = controller().statusText();
    if (m_statusLine->fullText() != text)
        m_statusLine->setFullText(text);
}

void frmMonitor::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Shown by the program or by a closing dialog, not restored by the
    // window system: start up (again) once the window is on screen.
    if (!event->spontaneous()) {
        // Still off the screen: placed now, the window manager places it as it maps it, and the
        // window comes on screen where it will stay (see notePosition()).
        if (QWindow *window = windowHandle())
            window->installEventFilter(this);
        placeFromStore();
        QMetaObject::invokeMethod(
            this, [this] { Form_Activate(); }, Qt::QueuedConnection);
    }
}

bool frmMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() &&
        m_placement && !m_placement->given) {
        if (pos() != m_placement->corner && geometry().topLeft() == m_placement->corner) {
            // Placed before it had a frame, the window stands with its client area where the frame
            // was asked for; now the frame is known, and a frame's width is no window manager's say.
            windowHandle()->setPosition(m_placement->corner + (geometry().topLeft() - pos()));
            m_placement->given = m_placement->corner;
        } else {
            m_placement->given = pos();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMonitor::Form_Activate()
{
    m_app.startUp();
}

void frmMonitor::showLoaded()
{
    placeWindow();
    // A dialog made just now shows them already.
    if (m_setup)
        m_setup->showSettings(choicesBeforeThePort());
    else
        setupDialog();
}

void frmMonitor::showBound()
{
    m_command33->show();
    m_command34->hide();
    setupDialog()->showSettings(m_app.setupChoices());
}

void frmMonitor::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    shutDown(true);
    event->accept();
}

void frmMonitor::closeOnRequest()
{
    m_closingOnRequest = true;
    close();
}

void frmMonitor::shutDown(bool save)
{
    m_app.shutDown(save, !m_closingOnRequest);
}

void frmMonitor::onEnded()
{
    m_timer2.stop();
    // A hidden Setup dialog goes without running its own closing.
    delete m_setup.data();
    emit ended();
    // Start-up that could not reach Rigbus ends the panel: the window goes too.
    if (!m_closing)
        close();
}

bool frmMonitor::clickRelay(int relay, QString *error)
{
    return RelayButton_Click(relay, error);
}

bool frmMonitor::clickBand(int band, QString *error)
{
    return BandButton_Click(band, error);
}

bool frmMonitor::RelayButton_Click(int relay, QString *error)
{
    return controller().clickRelay(relay, error);
}

void frmMonitor::relayButtonClicked(int relay)
{
    QString why;
    // A failed write is told in the status line, where the port's trouble stays while it lasts. A
    // refusal is told at once: the status line follows the rig and would be rewritten within a tick.
    if (!RelayButton_Click(relay, &why) && controller().relayFollowsRules(relay))
        tell(why);
}

QString frmMonitor::relayOwner(int relay) const
{
    const PanelController &rules = m_app.controller();
    if (relay == rules.inhibitRelay())
        return tr("Transmit inhibit: follows the rig");
    QStringList owners;
    for (const Antenna &antenna : rules.antennas()) {
        if (antenna.uses(relay))
            owners << antenna.name;
    }
    return owners.isEmpty() ? QString() : tr("Antenna %1").arg(owners.join(QStringLiteral(", ")));
}

void frmMonitor::showAntennaMenu(QPushButton *indicator, const QPoint &at)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("AntennaMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList allowed = controller().allowedAntennas();
    for (const QString &name : allowed) {
        QAction *pick = menu->addAction(name);
        pick->setCheckable(true);
        pick->setChecked(name == controller().antenna());
        connect(pick, &QAction::triggered, this, [this, name] { chooseAntenna(name); });
    }
    if (allowed.isEmpty())
        menu->addAction(tr("No antenna to choose here"))->setEnabled(false);
    // Not exec(): the window goes on following the rig while the menu is open.
    menu->popup(indicator->mapToGlobal(at));
}

void frmMonitor::chooseAntenna(const QString &name)
{
    QString why;
    if (!controller().selectAntenna(name, &why))
        tell(why);
}

bool frmMonitor::BandButton_Click(int band, QString *error)
{
    return controller().clickBand(band, error);
}

void frmMonitor::Command31_Click()
{
    m_command33->show();
    m_command34->hide();
}

void frmMonitor::Command32_Click()
{
    m_command34->show();
    m_command33->hide();
}

void frmMonitor::Timer1_Timer()
{
    if (port().isOpen() != m_timer2.isActive()) {
        if (port().isOpen()) {
            m_activityLamps->start();
            m_timer2.start(m_activityLamps->untilNextPaint());
            // Timer1 from this moment on: its ticks, every ten steps of the lamps, then come early
            // in the step where every other paint is due, and that paint is made in the tick's
            // wake rather than in one of its own a few milliseconds on.
            if (QTimer *clock = m_app.clock(); clock->isActive())
                clock->start();
        } else {
            stopActivityLamps();
        }
    } else if (m_timer2.isActive() && m_activityLamps->paintDueThisStep()) {
        Timer2_Timer();
    }
}

// Timer2 is the lamps' paint tick, every 150 ms: their 10 ms flashes come from their clock, not from
// a tick each.
void frmMonitor::Timer2_Timer()
{
    m_activityLamps->paint();
    m_timer2.start(m_activityLamps->untilNextPaint());
}

void frmMonitor::stopActivityLamps()
{
    m_timer2.stop();
    m_activityLamps->stop();
}

void frmMonitor::mnuSetup_Click()
{
    hide();
    // The dialog names the device behind each port: as the file says now.
    m_app.store().refresh();
    frmSetup *dialog = setupDialog();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void frmMonitor::mnuContents_Click()
{
    HelpViewer::showContents(this, HelpViewer::panelHelpFile());
}

void frmMonitor::mnuAbout_Click()
{
    hide();
    auto *dialog = new frmAbout(this);
    dialog->show();
}

void frmMonitor::setupClosing(frmSetup *dialog)
{
    saveSettings();
    // Forget this dialog before the main window shows: its start-up run fills
    // a new one, so option choices made without Apply are dropped.
    if (m_setup == dialog)
        m_setup = nullptr;
    show();
}
