// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BandInterlock.h"
#include "BandSource.h"
#include "OperatorPrompt.h"
#include "PanelApplication.h"
#include "PanelController.h"
#include "PanelState.h"
#include "RelayProtocol.h"
#include "SerialPort.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

class ActivityLamps;
class ElidedLabel;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class frmSetup;

// The relay panel's main window: a view of the panel application. The panel's
// state and rules are its controller's; the window shows that state, exactly:
// a relay is on while its green lamp is shown, the selected band is the
// indicator that is shown. Its handlers pass clicks and ticks on to the
// application, and it does what needs a window: message boxes, dialogs, its place.
class frmMonitor : public QMainWindow, private OperatorPrompt
{
    Q_OBJECT

public:
    // A window with an application of its own, as tests and tools make one.
    explicit frmMonitor(QWidget *parent = nullptr);
    // A window on `app`, which outlives it.
    explicit frmMonitor(PanelApplication &app, QWidget *parent = nullptr);
    ~frmMonitor() override;

    PanelApplication &application() { return m_app; }

    // Takes ownership. Must be set before the window is first shown.
    void setBandSource(std::unique_ptr<BandSource> source);

    SerialPort &port() { return m_app.port(); }
    QPushButton *relayButton(int relay) const;   // relay 1..12: Command2..Command13
    QWidget *onLamp(int relay) const;            // Picture1(relay + 15)
    QWidget *offLamp(int relay) const;           // Picture1(relay - 1)
    QPushButton *bandButton(int band) const;     // band 1..9
    QPushButton *bandIndicator(int index) const; // 0..8: Command14..Command21, Command30
    QLabel *bandCodeDisplay() const;             // Label2
    const ActivityLamps *activityLamps() const { return m_activityLamps; }
    QTimer *timer1() { return m_app.clock(); }
    QTimer *timer2() { return &m_timer2; }

    PanelController &controller() { return m_app.controller(); }
    const PanelState &state() const { return m_app.state(); }
    const BandInterlock &interlock() const { return m_app.controller().interlock(); }

    // The Setup dialog, created hidden when there is none.
    frmSetup *setupDialog();
    bool hasSetupDialog() const;

    // Saves everything; a failure is told in the status line.
    bool saveSettings() { return m_app.save(); }
    QString statusText() const;

    // Closes the window as its close box does, for a request from outside (SIGTERM, SIGINT): nobody
    // may be there to answer a message box, so a save that fails is told on stderr instead.
    void closeOnRequest();

    void BandReset() { controller().bandReset(); }
    // See PanelController.
    void followBand(int band) { controller().followBand(band); }
    void setHoldBandWhileTransmitting(bool hold) { controller().setHoldBandWhileTransmitting(hold); }

    // What a click on relay 1..12's button or on band 1..9's button does, for a request that
    // comes from outside the window. False when the relay module could not be told, with the
    // reason in `error`; a band the interlock holds back counts as done.
    bool clickRelay(int relay, QString *error);
    bool clickBand(int band, QString *error);

    // 0 after a normal close; 1 when start-up could not reach Rigbus and the
    // panel had to end, so scripts and service managers see the failure.
    int exitCode() const { return m_app.exitCode(); }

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
    // OperatorPrompt: message boxes over this window.
    void tell(const QString &text) override;
    bool asking() const override;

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
    void setupClosing(frmSetup *dialog);
    // Start-up's steps that show something: the settings loaded, Rigbus bound.
    void showLoaded();
    void showBound();
    // What Setup shows before start-up has set the port: everything but the port's choice.
    SetupChoices choicesBeforeThePort() const;
    void onEnded();
    void Form_Activate();
    bool RelayButton_Click(int relay, QString *error = nullptr);
    // A relay button clicked by the operator: an antenna's relay or the inhibit relay may be
    // refused, and then the operator is told why.
    void relayButtonClicked(int relay);
    // The lit band indicator's context menu: the antennas the row allows, the selected one ticked.
    void showAntennaMenu(QPushButton *indicator, const QPoint &at);
    void chooseAntenna(const QString &name);
    // Whose a relay is, for its button's tooltip: an antenna's, the inhibit's, or nobody's.
    QString relayOwner(int relay) const;
    bool BandButton_Click(int band, QString *error = nullptr);
    void Command31_Click();
    void Command32_Click();
    void Timer1_Timer();
    void Timer2_Timer();
    void stopActivityLamps();
    void mnuSetup_Click();
    void mnuContents_Click();
    void mnuAbout_Click();
    void shutDown(bool save);

    std::unique_ptr<PanelApplication> m_ownApp;
    PanelApplication &m_app;
    QTimer m_timer2;
    QPointer<frmSetup> m_setup;
    bool m_closing = false;
    bool m_closingOnRequest = false;

    std::array<QPushButton *, RelayProtocol::ManualRelays> m_relayButtons{};
    std::array<QWidget *, RelayProtocol::ManualRelays> m_onLamps{};
    std::array<QWidget *, RelayProtocol::ManualRelays> m_offLamps{};
    std::array<QPushButton *, RelayProtocol::IndicatorCount> m_bandButtons{};
    std::array<QPushButton *, RelayProtocol::IndicatorCount> m_bandIndicators{};
    QLabel *m_label2 = nullptr;
    QPushButton *m_command33 = nullptr;
    QPushButton *m_command34 = nullptr;
    ActivityLamps *m_activityLamps = nullptr;
    ElidedLabel *m_statusLine = nullptr;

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
