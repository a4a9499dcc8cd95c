// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelApplication.h"

#include "settings/AntennaSettings.h"
#include "settings/BandMapSettings.h"
#include "settings/GetPreferences.h"
#include "settings/RegInit.h"
#include "settings/SaveSettings.h"

#include <QDebug>

// Runs the panel's life around one PanelController. startUp() may run many times: it loads the
// settings file into the controller, binds Rigbus, opens the port and sends the start-up band, in
// that order, since each step uses what the earlier ones set. Between runs the clock drives the
// controller's tick, and Setup's choices are stored and handed to the rules. Troubles go to the
// status line through report(), those the operator must read through tell(). shutDown() sets
// m_ended, after which neither it nor startUp() does anything more.
PanelApplication::PanelApplication(QObject *parent) : QObject(parent)
{
    m_port.setDeviceResolver([this](int portNumber) { return m_store.portDevice(portNumber); });
    // Until startUp() has read the file, the state agrees with the port's own defaults.
    PanelState initial;
    initial.portNumber = m_port.portNumber();
    initial.lineSettings = m_port.settings();
    m_controller.load(initial);
    connect(&m_port, &SerialPort::lost, this, &PanelApplication::onPortLost);
    connect(&m_controller, &PanelController::saveRequested, this, &PanelApplication::save);

    m_clock.setObjectName(QStringLiteral("Timer1"));
    m_clock.setInterval(100);
    // Never early: the window paints its lamps in the tick's wake when a paint falls in the same
    // step (frmMonitor), and a coarse tick may come up to 5 ms before its time.
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, &m_controller, &PanelController::tick);
    // Ticks before a band source is set do nothing, so the clock can start ahead of startUp().
    m_clock.start();
}

PanelApplication::~PanelApplication()
{
    m_clock.stop();
    m_port.close();
}

void PanelApplication::tell(const QString &text)
{
    // Without a prompt, line breaks become blanks so that a message stays one log entry.
    if (m_prompt)
        m_prompt->tell(text);
    else
        qWarning().noquote() << QStringLiteral("Tarn-Relays:") << QString(text).replace(u'\n', u' ');
}

void PanelApplication::startUp()
{
    if (m_ended)
        return;
    // Troubles of the run before must not outlive it. The controller keeps one trouble at a time,
    // so of several reported below the last one shows.
    clearReport(Trouble::Port);
    clearReport(Trouble::Settings);

    // What the file holds now, edits made behind the panel's back included.
    m_store.refresh();
    // Views put their part into the state first, because RegInit() is given that state.
    emit aboutToSave();
    QString error;
    // A failure here does not end start-up: the settings are still loaded below.
    if (!RegInit(state(), m_store, &error))
        report(Trouble::Settings, tr("Settings not saved: %1").arg(error));
    // Loading works on a copy, so the controller takes the stored state in one step; a field
    // GetPreferences() leaves alone keeps its present value.
    PanelState stored = state();
    const PreferencesReport loaded = GetPreferences(stored, m_store);
    m_controller.load(stored);
    const BandMapLoad bandMap = loadBandMap(m_store);
    m_controller.setBandMap(bandMap.rows);
    // The antennas are read against the rows just loaded, so the band map has to come first.
    const AntennaLoad antennas = AntennaSettings::load(m_store, bandMap.rows);
    m_controller.setAntennas(antennas.antennas, antennas.choices, antennas.inhibitRelay);
    emit this->loaded();
    if (m_port.isOpen()) {
        m_controller.releaseInhibit();
        m_port.close();
    }
    QStringList ignored;
    for (const QString &message : {bandMap.message(), antennas.message()}) {
        if (!message.isEmpty())
            ignored << message;
    }
    if (!ignored.isEmpty())
        report(Trouble::Settings, ignored.join(QStringLiteral("; ")));
    if (!loaded.readError.isEmpty())
        report(Trouble::Settings, loaded.readError);
    if (!loaded.problems.isEmpty())
        tell(loaded.message());

    if (!m_controller.bind(&error)) {
        tell(error);
        // Set before shutDown(), which emits ended(): whoever handles that reads exitCode() at
        // once.
        m_exitCode = 1;
        shutDown(false);
        emit startupFinished();
        return;
    }

    if (m_port.isOpen()) {
        m_controller.releaseInhibit();
        m_port.close();
    }
    // Set even when they are no use, so that the port says what the store holds; it is not opened
    // with them then.
    m_port.setPortNumber(stored.portNumber);
    m_port.setSettings(stored.lineSettings);
    // The port is still closed here, and stays so if its setting turns out unusable.
    emit bound();

    if (!loaded.portUsable) {
        // A store that cannot be read is the reason to name, not the port setting it hid.
        report(Trouble::Port, loaded.readError.isEmpty()
                                  ? tr("Serial port left closed: its setting is not usable")
                                  : tr("Serial port left closed: %1").arg(loaded.readError));
        // The panel goes on without a port: Rigbus is bound and the clock runs, but no start-up
        // band is sent.
        emit startupFinished();
        return;
    }

    const bool opened = m_port.open();
    m_controller.portChanged();
    if (!opened) {
        const QString reason = m_port.errorString();
        report(Trouble::Port, tr("COM %1 not available: %2").arg(m_port.portNumber()).arg(reason));
        tell(QStringLiteral("COM ") + QString::number(m_port.portNumber()) +
             QStringLiteral(": not available. Check Comm Port setting."));
        emit startupFinished();
        return;
    }

    // Last, because it writes to the open line and asks the interlock, whose transmit state bind()
    // has just read.
    m_controller.sendStartUpBand();
    emit startupFinished();
}

void PanelApplication::shutDown(bool save, bool operatorPresent)
{
    if (m_ended)
        return;
    // Set before any signal or message box, so that a call made from within one finds the panel
    // ended.
    m_ended = true;
    m_controller.stop();
    // With the panel gone nobody follows the rig: transmit is inhibited before the port closes.
    m_controller.releaseInhibit();
    if (save) {
        QString error;
        emit aboutToSave();
        // The last chance to tell: the panel is going away.
        if (!saveAll(&error)) {
            const QString text = tr("The settings could not be saved.\n%1").arg(error);
            // tell() waits until the text has been read, which would hold up the shut-down with
            // nobody there to answer.
            if (operatorPresent)
                tell(text);
            else
                qCritical().noquote() << QStringLiteral("Tarn-Relays:") << QString(text).replace(u'\n', u' ');
        }
    }
    m_clock.stop();
    m_port.close();
    // After the close, so that views ask the port and find it closed.
    m_controller.portChanged();
    emit ended();
}

bool PanelApplication::saveAll(QString *error)
{
    // The operator's picks; those the file holds for rows the panel does not know stay.
    const QMap<QString, QString> &choices = m_controller.antennaChoices();
    for (auto it = choices.cbegin(); it != choices.cend(); ++it) {
        // Only a pick that differs from the file is written: with "20 m" stored as Beam, a pick of
        // Dipole goes in and a pick of Beam is skipped.
        if (m_store.read(AntennaSettings::choiceSection(), it.key()) != it.value())
            AntennaSettings::saveChoice(it.key(), it.value(), m_store);
    }
    return SaveSettings(state(), m_store, error);
}

bool PanelApplication::save()
{
    emit aboutToSave();
    QString error;
    if (saveAll(&error)) {
        // Clears a Settings trouble only; a Port trouble in the status line stays.
        clearReport(Trouble::Settings);
        return true;
    }
    report(Trouble::Settings, tr("Settings not saved: %1").arg(error));
    return false;
}

void PanelApplication::applyPortChoices(std::optional<qint16> portNumber,
                                        const std::optional<QString> &lineSettings)
{
    // releaseInhibit() does nothing on a closed line, so it must come before close(). The port
    // then stays closed until the next startUp(). A choice that is absent leaves its setting as it
    // was.
    if (m_port.isOpen()) {
        m_controller.releaseInhibit();
        m_port.close();
    }
    if (portNumber)
        m_port.setPortNumber(*portNumber);
    if (lineSettings)
        m_port.setSettings(*lineSettings);
    // save() writes the controller's state, not the port's, so the state needs the same choices
    // first.
    m_controller.setPortChoices(portNumber, lineSettings);
    save();
    // The port has closed, which no control shows.
    m_controller.portChanged();
}

bool PanelApplication::applyBandMap(const QList<BandMapRow> &rows)
{
    QString error;
    // The file comes first: if it cannot be written, the rules keep the rows they had.
    if (!saveBandMap(rows, m_store, &error)) {
        report(Trouble::Settings, tr("Band map not saved: %1").arg(error));
        return false;
    }
    // Changed rows also drop the chosen row, so the next tick matches the rig's frequency against
    // the new map.
    m_controller.setBandMap(rows);
    save();
    return true;
}

bool PanelApplication::applyAntennas(const QList<Antenna> &antennas, int inhibitRelay)
{
    QString error;
    if (!AntennaSettings::save(antennas, inhibitRelay, m_store, &error)) {
        report(Trouble::Settings, tr("Antennas not saved: %1").arg(error));
        return false;
    }
    // The old inhibit relay, if another, is no longer the panel's to hold open.
    m_controller.releaseInhibit();
    // The picks are kept as they are. One that names an antenna its row no longer allows does no
    // harm: chooseAntenna() then takes the row's first allowed antenna.
    m_controller.setAntennas(antennas, m_controller.antennaChoices(), inhibitRelay);
    save();
    return true;
}

void PanelApplication::applySetup(const SetupChoices &chosen, SetupChoices::Part part)
{
    switch (part) {
    case SetupChoices::Part::Labels:
        for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
            m_controller.setLabel(k, chosen.labels[size_t(k - 1)]);
        return;
    case SetupChoices::Part::Port:
        applyPortChoices(chosen.portNumber, chosen.lineSettings);
        return;
    case SetupChoices::Part::HoldBand:
        // Switching the guard off sends a held band at once, even while the rig transmits.
        m_controller.setHoldBandWhileTransmitting(chosen.holdBandWhileTransmitting);
        return;
    case SetupChoices::Part::BandMap:
        applyBandMap(chosen.bandMap);
        return;
    case SetupChoices::Part::Antennas:
        applyAntennas(chosen.antennas, chosen.inhibitRelay);
        return;
    }
}

SetupChoices PanelApplication::setupChoices() const
{
    SetupChoices choices;
    choices.labels = state().labels;
    // Number and line settings come from the port itself, which startUp() and applyPortChoices()
    // keep up to date.
    choices.portNumber = qint16(m_port.portNumber());
    choices.lineSettings = m_port.settings();
    choices.holdBandWhileTransmitting = state().holdBandWhileTransmitting;
    choices.bandMap = m_controller.bandMap();
    choices.antennas = m_controller.antennas();
    choices.inhibitRelay = m_controller.inhibitRelay();
    return choices;
}

void PanelApplication::onPortLost(const QString &reason)
{
    // Nothing reopens the port here; the next startUp() tries again.
    report(Trouble::Port, tr("COM %1 lost: %2").arg(m_port.portNumber()).arg(reason));
    m_controller.portChanged();
}
