// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RelayProtocol.h"
#include "SetupChoices.h"

#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class AntennasPage;
class BandsPage;
class StationPage;

// Serial port, baud rate, relay labels, the station's switches, the antennas
// and the band map. It knows nothing of the main window: it shows one complete
// value (showSettings) and hands one back at each change (changed), saying which
// part changed: labels as they are typed, port choices only on Apply (the
// port opens with them once the dialog has closed and the main window starts
// up again), the hold-band switch as it is clicked, the band map on the Bands
// tab's Save, the antennas with the Station tab's inhibit relay on the Antennas
// tab's Save.
class frmSetup : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ComOptions = 10; // Option1(0..9): Com 1 .. Com 10
    static constexpr int BaudOptions = 5; // Option1(10..14): 1200 .. 19200

    using Settings = SetupChoices;

    // The device behind port number n, for the operator to see.
    using DeviceNamer = std::function<QString(int portNumber)>;

    explicit frmSetup(DeviceNamer deviceFor = {});
    ~frmSetup() override;

    // Line settings behind baud option i (0..4), as Apply sets them: "1200,N,8,1".
    static QString baudSettings(int i);

    QLineEdit *labelBox(int relay) const;  // relay 1..12
    QRadioButton *option(int index) const; // 0..14
    QTabWidget *tabs() const { return m_tabs; }
    StationPage *stationPage() const { return m_station; }
    BandsPage *bandsPage() const { return m_bands; }
    AntennasPage *antennasPage() const { return m_antennas; }

    // Every control takes on `settings`; the labels are passed on, as typing does.
    void showSettings(const Settings &settings);
    // What the controls hold now.
    Settings settings() const;

    // Each box passes its new text on, as typing does.
    void showLabels(const std::array<QString, RelayProtocol::ManualRelays> &labels);
    // Select the option of port 1..10; any other number selects nothing and
    // leaves the group as it is.
    void selectPort(int portNumber);
    // Select the baud option whose line settings these are, in Setup's own
    // upper-case form or the lower-case one of the first-run value.
    void selectLineSettings(const QString &settings);

signals:
    void changed(const frmSetup::Settings &settings, SetupChoices::Part part);
    // The dialog is closing; it deletes itself afterwards.
    void closing();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Command2_Click();
    void refreshDevices();
    void placePages();
    // The Bands tab offers the antennas as last shown or saved.
    void showAntennaNames();

    DeviceNamer m_deviceFor;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_relaysPage = nullptr;
    StationPage *m_station = nullptr;
    BandsPage *m_bands = nullptr;
    AntennasPage *m_antennas = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QLabel *m_note = nullptr;
    std::vector<std::pair<QWidget *, QRect>> m_placed; // page controls, as drawn
    std::array<QLineEdit *, RelayProtocol::ManualRelays> m_boxes{};
    std::array<QRadioButton *, ComOptions + BaudOptions> m_options{};
    std::array<QLabel *, ComOptions + BaudOptions> m_optionLabels{};
    QList<BandMapRow> m_bandMap;  // as last shown or saved
    QList<Antenna> m_antennaList; // as last shown or saved
    bool m_showing = false;       // labels are passed on once, when all are in
};
