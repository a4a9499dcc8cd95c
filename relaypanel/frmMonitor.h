// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandInterlock.h"
#include "BandSource.h"
#include "PanelState.h"
#include "RelayProtocol.h"
#include "SerialPort.h"
#include "SettingsStore.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

class ActivityLamps;
class QGroupBox;
class QLabel;
class QPushButton;
class frmSetup;

// The relay panel's main window. It owns the panel's state as a plain value
// and its controls show exactly that: a relay is on while its green lamp is
// shown, the selected band is the indicator that is shown. The settings
// routines and the band-code sender work on the state, never on the window.
class frmMonitor : public QMainWindow
{
    Q_OBJECT

public:
    explicit frmMonitor(QWidget *parent = nullptr);
    ~frmMonitor() override;

    // Takes ownership. Must be set before the window is first shown.
    void setBandSource(std::unique_ptr<BandSource> source);

    SerialPort &port() { return m_port; }
    QPushButton *relayButton(int relay) const;   // relay 1..12: Command2..Command13
    QWidget *onLamp(int relay) const;            // Picture1(relay + 15)
    QWidget *offLamp(int relay) const;           // Picture1(relay - 1)
    QPushButton *bandButton(int band) const;     // band 1..9
    QPushButton *bandIndicator(int index) const; // 0..8: Command14..Command21, Command30
    QLabel *bandCodeDisplay() const;             // Label2
    const ActivityLamps *activityLamps() const { return m_activityLamps; }
    QTimer *timer1() { return &m_timer1; }
    QTimer *timer2() { return &m_timer2; }

    const PanelState &state() const { return m_state; }
    const BandInterlock &interlock() const { return m_interlock; }

    // The Setup dialog, created hidden when there is none.
    frmSetup *setupDialog();
    bool hasSetupDialog() const;

    // Saves everything; a failure is told in the status line.
    bool saveSettings();
    QString statusText() const;

    // Closes the window as its close box does, for a request from outside (SIGTERM, SIGINT): nobody
    // may be there to answer a message box, so a save that fails is told on stderr instead.
    void closeOnRequest();

    void BandReset();
    // The band follower's step once the rig's band is known: lights band
    // 1..10 and sends its code unless it is lit already; never saves and
    // never reports a failed write. While the rig transmits the code is held
    // and goes out when it receives again.
    void followBand(int band);
    // The Station tab's switch: whether band codes wait while the rig
    // transmits. Saved with the next save, as labels are.
    void setHoldBandWhileTransmitting(bool hold);

    // What a click on relay 1..12's button or on band 1..9's button does, for a request that
    // comes from outside the window. False when the relay module could not be told, with the
    // reason in `error`; a band the interlock holds back counts as done.
    bool clickRelay(int relay, QString *error);
    bool clickBand(int band, QString *error);

    // 0 after a normal close; 1 when start-up could not reach Rigbus and the
    // panel had to end, so scripts and service managers see the failure.
    int exitCode() const { return m_exitCode; }

signals:
    // Each start-up run has done all it will do (also after a failure).
    void startupFinished();
    // The window has shut down; the program should end now, with
    // exitCode() as its status.
    void ended();
    // The state, the port or the status line may have changed: for those who mirror the panel.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Trouble { None, Port, Settings };

    void buildControls();
    void buildMenus();
    // The one place where the controls take on the state.
    void showState();
    // The window stands where the state says; the state learns where the
    // window system or the operator has put it since.
    void placeWindow();
    void notePosition();
    void lightBand(int band);
    bool sendBandCode(QString *error = nullptr);
    // The band of the lit indicator (the last one, should several be lit), 0 when none is.
    int litBand() const;
    // What Rigbus tells of the rig, and of itself.
    void onRigReading(const RigReading &reading);
    void onLink(BandSource::Link link);
    // The band held back goes out now that it may.
    void sendHeldBand();
    // Port and settings troubles first; otherwise what the link has to say.
    void updateStatusLine();
    QString linkText() const;
    // Setup's Apply: the port closes and takes the choices; they are saved.
    void applyPortChoices(std::optional<qint16> portNumber, const std::optional<QString> &lineSettings);
    void setupClosing(frmSetup *dialog);
    void Form_Activate();
    bool RelayButton_Click(int relay, QString *error = nullptr);
    bool BandButton_Click(int band, QString *error = nullptr);
    void Command31_Click();
    void Command32_Click();
    void Timer1_Timer();
    void Timer2_Timer();
    void stopActivityLamps();
    void mnuSetup_Click();
    void mnuContents_Click();
    void mnuAbout_Click();
    void onPortLost(const QString &reason);
    void shutDown(bool save);

    void report(Trouble kind, const QString &text);
    void clearReport(Trouble kind);

    PanelState m_state;
    BandInterlock m_interlock;
    // CAT as last read; none while it could not be read.
    std::optional<qint32> m_cat;
    bool m_rigbusGone = false;
    bool m_rigbusBack = false;
    QString m_troubleText;
    SettingsStore m_store;
    SerialPort m_port;
    QTimer m_timer1;
    QTimer m_timer2;
    std::unique_ptr<BandSource> m_bandSource;
    QPointer<frmSetup> m_setup;
    Trouble m_trouble = Trouble::None;
    bool m_ended = false;
    bool m_closingOnRequest = false;
    int m_exitCode = 0;

    std::array<QPushButton *, RelayProtocol::ManualRelays> m_relayButtons{};
    std::array<QWidget *, RelayProtocol::ManualRelays> m_onLamps{};
    std::array<QWidget *, RelayProtocol::ManualRelays> m_offLamps{};
    std::array<QPushButton *, RelayProtocol::IndicatorCount> m_bandButtons{};
    std::array<QPushButton *, RelayProtocol::IndicatorCount> m_bandIndicators{};
    QLabel *m_label2 = nullptr;
    QPushButton *m_command33 = nullptr;
    QPushButton *m_command34 = nullptr;
    ActivityLamps *m_activityLamps = nullptr;
};
