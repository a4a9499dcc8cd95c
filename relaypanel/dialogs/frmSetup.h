// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RelayProtocol.h"
#include "frmMonitor.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;

// Serial port, baud rate and relay labels. Labels reach the relay buttons as
// they are typed; port choices reach the port only on Apply, and the port
// opens with them once the dialog has closed and the main window starts up
// again.
class frmSetup : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ComOptions = 10; // Option1(0..9): Com 1 .. Com 10
    static constexpr int BaudOptions = 5; // Option1(10..14): 1200 .. 19200

    explicit frmSetup(frmMonitor *monitor);
    ~frmSetup() override;

    // Line settings behind baud option i (0..4), as Apply sets them: "1200,N,8,1".
    static QString baudSettings(int i);

    QLineEdit *labelBox(int relay) const;  // relay 1..12
    QRadioButton *option(int index) const; // 0..14
    QTabWidget *tabs() const { return m_tabs; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Command2_Click();
    void refreshDevices();
    void placePages();

    QPointer<frmMonitor> m_monitor; // outlives a closed dialog only until deletion
    QTabWidget *m_tabs = nullptr;
    QWidget *m_relaysPage = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QLabel *m_note = nullptr;
    std::vector<std::pair<QWidget *, QRect>> m_placed; // page controls, as drawn
    std::array<QLineEdit *, RelayProtocol::ManualRelays> m_boxes{};
    std::array<QRadioButton *, ComOptions + BaudOptions> m_options{};
    std::array<QLabel *, ComOptions + BaudOptions> m_optionLabels{};
};
