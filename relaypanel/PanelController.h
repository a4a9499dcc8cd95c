// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Antennas.h"
#include "BandInterlock.h"
#include "BandMap.h"
#include "BandSource.h"
#include "PanelState.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class RelayLine;

// The panel's rules without its window: what a relay click, a band click, the
// band follower's tick, start-up and the rig's news do to the relays and to
// the panel's state. The window, the panel's bus object and anything else
// that switches relays call it; they show what it holds and never keep state
// of their own, so all of them tell the same story.
//
// It writes to a RelayLine and reads the rig through a BandSource; it never
// opens or closes the port, never saves and shows no message: the window
// does those, when changed() or saveRequested() says so.
class PanelController : public QObject
{
    Q_OBJECT

public:
    enum class Trouble { None, Port, Settings };

    // What is known of the link to the rig.
    struct Link
    {
        // Rigbus left the bus, or another copy of it took over; neither is
        // news any more once start-up binds again.
        bool rigbusGone = false;
        bool rigbusBack = false;
        // CAT as last read; none while it could not be read.
        std::optional<qint32> cat;
        // The band the rig last reported, as it was reported: the follower
        // puts it back on every tick. None while it could not be read.
        std::optional<qint32> rigBand;
        // Its frequency in MHz, for the band map.
        std::optional<double> rigFreq;
        bool operator==(const Link &) const = default;
    };

    explicit PanelController(RelayLine &line, QObject *parent = nullptr);
    ~PanelController() override;

    // Takes ownership. Without a source the panel switches bands only when
    // clicked, and nothing says the rig transmits.
    void setBandSource(std::unique_ptr<BandSource> source);
    bool hasBandSource() const { return m_source != nullptr; }

    const PanelState &state() const { return m_state; }
    const BandInterlock &interlock() const { return m_interlock; }
    const Link &link() const { return m_link; }
    bool portOpen() const;
    // The band of the lit indicator, 1..9 (the last one, should several be lit); 0 when none is.
    int band() const;
    // The band waiting for the rig to receive, 1..9; 0 when none waits (or
    // a band map row without a band button waits).
    int heldBand() const;

    // Rows of the band map, tried in order against the rig's frequency.
    // None: the rig's band number alone decides.
    void setBandMap(const QList<BandMapRow> &rows);
    const QList<BandMapRow> &bandMap() const { return m_rows; }

    // The antennas, the operator's pick per row (row name -> antenna name) and the transmit
    // inhibit relay (1..12, 0 for none). With no antennas every row's code decides, as before.
    void setAntennas(const QList<Antenna> &antennas, const QMap<QString, QString> &choices, int inhibitRelay);
    const QList<Antenna> &antennas() const { return m_antennas; }
    const QMap<QString, QString> &antennaChoices() const { return m_choices; }
    int inhibitRelay() const { return m_inhibitRelay; }
    // The antenna chosen for the row the rig is in; empty when none is.
    QString antenna() const { return m_selected; }
    // The antennas the row the rig is in allows, in its order of preference.
    QStringList allowedAntennas() const;
    // Whether the inhibit relay is open (transmit inhibited), or not known to be closed because the
    // port is closed; false without one.
    bool txInhibit() const;
    // Why transmit is not safe now, empty when it is.
    QString inhibitReason() const;
    // The operator's pick among the allowed antennas: kept for the row, saved, and put on the
    // relays unless the rig transmits. False (with the reason) when it is not allowed, the port is
    // closed or the write failed.
    bool selectAntenna(const QString &name, QString *error = nullptr);
    // Whether a relay is the rules' rather than the hand's: the inhibit relay, or an antenna's.
    bool relayFollowsRules(int relay) const { return relay == m_inhibitRelay || !antennaOfRelay(relay).isEmpty(); }
    // Shut-down: the inhibit relay opens while the port is still open.
    void releaseInhibit();

    // What the settings file held, as loaded at start-up; nothing is sent.
    void load(const PanelState &state);
    void setLabel(int relay, const QString &text);
    // Where the window stands, in twips; saved with the next save.
    void setPosition(double leftTwips, double topTwips);
    // Setup's Apply; the port has been closed for it.
    void setPortChoices(std::optional<qint16> portNumber, const std::optional<QString> &lineSettings);
    // The Station tab's switch: whether band codes wait while the rig
    // transmits. Off lets a held band out at once.
    void setHoldBandWhileTransmitting(bool hold);
    // The port opened, closed or was lost: those who show it look again.
    void portChanged();
    // The panel is closing: news of the rig changes nothing any more.
    void stop() { m_stopped = true; }

    // Relay 1..12 toggles: one command byte, then a save. False (with the
    // reason) when the module could not be told; the relay then stays.
    bool clickRelay(int relay, QString *error = nullptr);
    // Band 1..9 is lit and saved, then its code goes out unless the rig
    // transmits. A band held back counts as done.
    bool clickBand(int band, QString *error = nullptr);
    // The follower's step once the rig's band is known: lights band 1..10
    // and sends its code unless it is lit already; never saves and never
    // reports a failed write.
    void followBand(int band);
    // The same for a band map row: its code, and its band indicator if it has one.
    void followRow(int row);
    // Hides every band indicator; writes nothing.
    void bandReset();

    // Start-up: binds the band source again and reads the rig once, so that
    // whether it transmits is known before any code goes out. False, with a
    // reason for the operator, when Rigbus cannot be reached.
    bool bind(QString *error);
    // Start-up once the port is open: the lit band's code goes out unless
    // the rig transmits, then the rig's own band is followed.
    void sendStartUpBand();
    // Timer1: the rig's last reported band wins back over a click, and the
    // record is asked again in case news went astray.
    void tick();

    // The status line: a port or settings trouble first, otherwise what the
    // link has to say. A trouble is logged once, however often it recurs.
    void report(Trouble kind, const QString &text);
    void clearReport(Trouble kind);
    QString statusText() const;

signals:
    // Anything shown may differ: relays, band, code, held band, port, status line.
    void changed();
    // A click changed what is saved: save everything now, before the click
    // goes on (a band click's code goes out after the save).
    void saveRequested();

private:
    // What the follower puts on the relays: a band map row, else the rig's band number.
    struct Target
    {
        int row = -1;
        std::optional<qint32> band;
        bool operator==(const Target &) const = default;
    };
    Target target() const;
    void follow(const Target &target);
    // The interlock holds band numbers and rows alike: rows as RowKey + index.
    static constexpr int RowKey = 1000;
    QString heldName(int key) const;
    QString selectionName() const;

    void onReading(const RigReading &reading);
    void onLink(BandSource::Link link);
    void lightBand(int band);
    bool sendBandCode(QString *error = nullptr);
    void takeReading(const RigReading &now);
    QString linkText() const;
    // The row the rig's frequency is in, -1 for none or unknown.
    int rigRow() const;
    QList<Antenna> rowAntennas(int row) const;
    // Chooses the antenna of a row being entered: the last pick if still allowed, else the first.
    void chooseAntenna(int row);
    bool sendAntenna(QString *error);
    // Before a code that is no antenna's goes out: the inhibit relay and every antenna's relays open.
    bool clearAntennaRelays(QString *error);
    bool transmitSafe() const;
    // What the module shows, or would once a write is out: the antenna on it and the code.
    struct Shown
    {
        QString antenna;
        QString code;
    };
    QString inhibitReason(const Shown &module) const;
    // Closes or opens the inhibit relay as transmitSafe() says; `bytes` go first in the same write.
    void updateInhibit();
    // The relays of `relay`'s antennas, for refusing a click: empty when no antenna uses it.
    QString antennaOfRelay(int relay) const;

    RelayLine &m_line;
    std::unique_ptr<BandSource> m_source;
    PanelState m_state;
    BandInterlock m_interlock;
    Link m_link;
    QList<BandMapRow> m_rows;
    QList<Antenna> m_antennas;
    QMap<QString, QString> m_choices;
    int m_inhibitRelay = 0;
    QString m_selected;
    // The antenna the module shows, by name; empty while none or not known.
    QString m_onRelays;
    // Whether the inhibit relay's state on the module is known: not after the port opened.
    bool m_inhibitKnown = false;
    // Whether the antennas' relays and the code on the module are as the state says: not after the
    // port opened, when a panel that died may have left them otherwise.
    bool m_antennaRelaysKnown = false;
    Trouble m_trouble = Trouble::None;
    QString m_troubleText;
    bool m_stopped = false;
};
