// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OperatorPrompt.h"
#include "PanelController.h"
#include "SerialPort.h"
#include "SettingsStore.h"
#include "SetupChoices.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

// The relay panel without its views: it owns the settings file, the relay line, the rules
// (PanelController) and their clock, and runs start-up, shut-down, saving and the choices Setup
// hands back. The window and the panel's bus object are two views of it: they show what its
// controller holds and pass clicks on, and neither keeps state of its own.
//
// QtCore only. It reaches the operator through an OperatorPrompt, when one is set.
class PanelApplication : public QObject
{
    Q_OBJECT

public:
    using Trouble = PanelController::Trouble;

    explicit PanelApplication(QObject *parent = nullptr);
    ~PanelApplication() override;

    // Not owned; none tells the log instead.
    void setPrompt(OperatorPrompt *prompt) { m_prompt = prompt; }
    bool operatorAsking() const { return m_prompt && m_prompt->asking(); }

    PanelController &controller() { return m_controller; }
    const PanelController &controller() const { return m_controller; }
    const PanelState &state() const { return m_controller.state(); }
    SettingsStore &store() { return m_store; }
    SerialPort &port() { return m_port; }
    // Timer1: every 100 ms the rules look at the rig again. It runs from construction to shut-down.
    QTimer *clock() { return &m_clock; }

    // Start-up, run at the first show of the window and each time a dialog has closed: the
    // settings loaded (filled in first), Rigbus bound again, the port opened again with what the
    // file holds, the lit band's code sent. A failure is told and start-up ends there; without
    // Rigbus the panel shuts down with exit code 1.
    void startUp();
    // Saves (unless told not to), stops following the rig and closes the port; ended() follows.
    // `operatorPresent`: whether a message box can be answered, else a failed save goes to stderr.
    void shutDown(bool save, bool operatorPresent = true);
    bool hasEnded() const { return m_ended; }
    // 0 after a normal shut-down; 1 when start-up could not reach Rigbus.
    int exitCode() const { return m_exitCode; }

    // Saves everything; a failure is told in the status line.
    bool save();
    // Setup's Apply: the port closes and takes the choices; they are saved.
    void applyPortChoices(std::optional<qint16> portNumber, const std::optional<QString> &lineSettings);
    // Setup's Bands tab: the file holds the rows, then the rules use them. False when not saved.
    bool applyBandMap(const QList<BandMapRow> &rows);
    // Setup's Antennas tab: the file holds the antennas and the inhibit relay, then the rules use
    // them. False when not saved.
    bool applyAntennas(const QList<Antenna> &antennas, int inhibitRelay);
    // What Setup hands back, for the part the operator changed.
    void applySetup(const SetupChoices &chosen, SetupChoices::Part part);
    // What Setup shows: the panel's labels, switches and band map, and the port as it is set.
    SetupChoices setupChoices() const;

signals:
    // Before each save: a view with a say in what is saved (the window's place) puts it in now.
    void aboutToSave();
    // Start-up has loaded the settings into the controller.
    void loaded();
    // Start-up has bound Rigbus and set the port's number and line settings from the file.
    void bound();
    // Each start-up run has done all it will do (also after a failure).
    void startupFinished();
    // Shut down: the program should end now, with exitCode() as its status.
    void ended();

private:
    void tell(const QString &text);
    // The panel's state and the operator's antenna picks, committed in one write.
    bool saveAll(QString *error);
    void onPortLost(const QString &reason);
    void report(Trouble kind, const QString &text) { m_controller.report(kind, text); }
    void clearReport(Trouble kind) { m_controller.clearReport(kind); }

    SettingsStore m_store;
    SerialPort m_port;
    PanelController m_controller{m_port};
    QTimer m_clock;
    OperatorPrompt *m_prompt = nullptr;
    bool m_ended = false;
    int m_exitCode = 0;
};
