// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandInterlock.h"
#include "BandSource.h"
#include "PanelController.h"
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

// The relay panel's main window. The panel's state and rules are its
// controller's; the window shows that state, exactly: a relay is on while its
// green lamp is shown, the selected band is the indicator that is shown. Its
// handlers pass clicks and ticks on to the controller, and it does what needs
// a window: the port's opening, the settings file, message boxes, its place.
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

    PanelController &controller() { return m_controller; }
    const PanelState &state() const { return m_controller.state(); }
    const BandInterlock &interlock() const { return m_controller.interlock(); }

    // The Setup dialog, created hidden when there is none.
    frmSetup *setupDialog();
    bool hasSetupDialog() const;

    // Saves everything; a failure is told in the status line.
    bool saveSettings();
    QString statusText() const;

    // Closes the window as its close box does, for a request from outside (SIGTERM, SIGINT): nobody
    // may be there to answer a message box, so a save that fails is told on stderr instead.
    void closeOnRequest();

    void BandReset() { m_controller.bandReset(); }
    // See PanelController.
    void followBand(int band) { m_controller.followBand(band); }
    void setHoldBandWhileTransmitting(bool hold) { m_controller.setHoldBandWhileTransmitting(hold); }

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
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    using Trouble = PanelController::Trouble;

    void buildControls();
    void buildMenus();
    // The one place where the controls take on the state.
    void showState();
    // The window stands where the state says; the state learns where the
    // operator has put it since.
    void placeWindow();
    void notePosition();
    // Before each show: the window goes where the file says while it is not yet on screen.
    void placeFromStore();
    void updateStatusLine();
    // Setup's Apply: the port closes and takes the choices; they are saved.
    void applyPortChoices(std::optional<qint16> portNumber, const std::optional<QString> &lineSettings);
    // Setup's Bands tab saved: the file holds the rows, the follower uses them.
    void applyBandMap(const QList<BandMapRow> &rows);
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

    void report(Trouble kind, const QString &text) { m_controller.report(kind, text); }
    void clearReport(Trouble kind) { m_controller.clearReport(kind); }

    SettingsStore m_store;
    SerialPort m_port;
    PanelController m_controller{m_port};
    QTimer m_timer1;
    QTimer m_timer2;
    QPointer<frmSetup> m_setup;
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

    // The position start-up gave the window, and where the window manager let it stand.
    struct Placement
    {
        double leftTwips = 0, topTwips = 0; // as the file holds them
        QPoint corner;                      // the frame's corner asked for
        // Where the frame stood when the window was first on screen after it was asked for;
        // none until then.
        std::optional<QPoint> given;
    };
    std::optional<Placement> m_placement;
};
