// SPDX-License-Identifier: GPL-3.0-or-later
// Antennas in the panel's rules: which one a row gets, the operator's pick, the order of the bytes
// of a change, the transmit interlock, and the transmit inhibit relay; and the antennas as the
// settings file holds them.
#include "AntennaChange.h"
#include "AntennaSettings.h"
#include "Antennas.h"
#include "ControllerFixture.h"
#include "SettingsStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

namespace {

// A beam and a dipole on 20 m, the dipole alone on 30 m, a receive loop beside the dipole on
// 160 m; relay 12 keys the rig's transmit inhibit input.
QList<Antenna> station()
{
    // The fields run name, code for relays 13 to 16, own relays, receive only. The expected writes
    // below follow from these values: Beam 1010 and Dipole 1011 differ in relay 16 alone, and
    // Dipole 1011 and Loop 0001 both have relay 16 on, so a change between those two leaves it
    // alone.
    return {
        {QStringLiteral("Beam"), QStringLiteral("1010"), {}, false},
        {QStringLiteral("Dipole"), QStringLiteral("1011"), {5}, false},
        {QStringLiteral("Loop"), QStringLiteral("0001"), {6, 7}, true},
    };
}

// Order within a row matters: with no pick stored the first name is taken, so 20 m starts on Beam
// and 160 m on Loop. The 6 m row holds a code and no names, which covers the path without an
// antenna.
QList<BandMapRow> rows()
{
    // BandMapRow is filled by position: name, low, high, code, button, antennas. The code stays
    // empty here because these rows name antennas instead.
    const auto row = [](const char *name, double low, double high, QStringList antennas, int button) {
        BandMapRow r{QString::fromLatin1(name), low, high, QString(), button, antennas};
        return r;
    };
    return {
        row("20 m", 14.0, 14.35, {"Beam", "Dipole"}, 5),
        row("30 m", 10.1, 10.15, {"Dipole"}, 4),
        row("160 m", 1.8, 2.0, {"Loop", "Dipole"}, 1),
        {QStringLiteral("6 m"), 50.0, 54.0, QStringLiteral("0101"), 0, {}},
    };
}

// Closed, this relay lets the rig transmit; open, it inhibits. That is why a change begins with
// "r12 off" and ends with "r12 on". No antenna in station() may use it.
constexpr int kInhibit = 12;

// Each byte of each write as "r5 off"; the bytes of one write joined by ",".
QString eachByte(const QByteArray &bytes)
{
    QStringList out;
    // The lowest bit is the state and the bits above it are the relay number less one: 8 reads as
    // "r5 off", 23 as "r12 on", 31 as "r16 on".
    for (char byte : bytes)
        out << QStringLiteral("r%1 %2").arg((byte >> 1) + 1).arg(byte & 1 ? "on" : "off");
    return out.join(QLatin1Char(','));
}

// A Freq as a peer may announce it: "nan", "inf", "text" (a string) or a number.
QVariant announced(const QString &what)
{
    // NaN compares false with both edges of a row, so unchecked it could pass for a frequency
    // outside the band map.
    if (what == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (what == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    // A QVariant holding this string converts to 14.2 without complaint, so only a check of the
    // type can tell it from a real reading.
    if (what == QLatin1String("text"))
        return QStringLiteral("14.2");
    return what.toDouble();
}

// Records writes as readable relay steps. Each write adds one entry to written, so a test sees
// both the order of the bytes and where one write ends and the next begins.
class ByteLine : public RecordingLine
{
public:
    bool write(const QByteArray &bytes) override
    {
        // The refusal comes before the recording: bytes sent to a closed line leave no trace in
        // written, and false tells the caller that they did not go out.
        if (!open)
            return false;
        written << eachByte(bytes);
        raw += bytes;
        return true;
    }
    QByteArray raw;
};

// A controller wired to a recorded line and a scripted rig, with the band map and antennas from
// above. Every test builds its own, so no pick or relay state carries over from one row to the
// next.
struct Station
{
    // Must stand before panel: members are built in declaration order and panel's constructor is
    // handed this line. Destruction runs the other way, so the line also outlives the panel.
    ByteLine line;
    PanelController panel{line};
    // Borrowed, not owned: the panel receives the owning pointer in the constructor, and this one
    // is kept so that steps can make the rig speak.
    ScriptedRig *rig = nullptr;

    // The choices map a row's name to an antenna's name, as the settings file gives them. Without
    // any, a row starts on its first antenna.
    explicit Station(const QMap<QString, QString> &choices = {})
    {
        // The raw pointer has to be taken before the move, because owned gives up the rig when it
        // is handed to the panel.
        auto owned = std::make_unique<ScriptedRig>();
        rig = owned.get();
        panel.setBandSource(std::move(owned));
        panel.setBandMap(rows());
        panel.setAntennas(station(), choices, kInhibit);
    }

    // Antenna steps: "pick Dipole", "relay 5"; the rest as the controller's table has them.
    void run(const QStringList &steps, QString *error = nullptr)
    {
        // Steps are told apart by their prefix, and mid() cuts it off: "pick Dipole" gives
        // "Dipole", "relay 5" gives 5. Only these two kinds receive error. What matches nothing
        // here goes to the free run(), which needs the leading :: because this member hides it.
        for (const QString &step : steps) {
            if (step.startsWith(QLatin1String("pick ")))
                panel.selectAntenna(step.mid(5), error);
            else if (step.startsWith(QLatin1String("relay ")))
                panel.clickRelay(step.mid(6).toInt(), error);
            else if (step == QLatin1String("stop"))
                panel.releaseInhibit();
            else if (step == QLatin1String("replug")) {
                // The line opens before the panel hears of it; otherwise whatever the panel writes
                // in answer would be refused by ByteLine.
                line.open = true;
                panel.portChanged();
                panel.sendStartUpBand();
            } else if (step.startsWith(QLatin1String("announce "))) {
                // As Rigbus announces it: the value is checked as the real source checks it.
                rig->tell(RigReading::fromProperties({{QStringLiteral("Freq"), announced(step.mid(9))}}));
            }
            else
                ::run(panel, line, *rig, {step});
        }
    }
};

} // namespace

// Qt Test calls a slot named with _data first and then runs its partner once per row. QFETCH and
// QTEST find the columns by name, so a column renamed in one place must be renamed in the other.
class TestAntennas : public QObject
{
    Q_OBJECT

private slots:
    void rules_data()
    {
        // The column written lists all writes since the Station was built, one string for each;
        // antenna and inhibit are what the panel reports after the last step. String literals in a
        // row are stored as QString, which matches the column type.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QString>("antenna");
        QTest::addColumn<bool>("inhibit");

        // Start-up opens the inhibit relay before anything is known of the rig. What the module shows
        // is not known then either: the first change opens every other antenna's relays.
        const QStringList start = {"start"};
        const QString open = QStringLiteral("r12 off");
        QTest::newRow("start-up: inhibit open, no antenna")
            << start << QStringList{open} << QString() << true;
        QTest::newRow("a stored band sends no code: the rig's row decides")
            << QStringList{"stored 5", "start"} << QStringList{open} << QString() << true;
        // From an unknown state every relay that matters is sent. Relays 5, 6 and 7 belong to the
        // other antennas and open first; then the zeros of 1010 (14 and 16) go off before its ones
        // (13 and 15) go on; relay 12 closes last.
        QTest::newRow("entering 20 m: the first antenna named, then transmit is safe")
            << start + QStringList{"rig freq 14.2"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on"} << "Beam" << false;
        // The state is known by now, so only differences go out: 1010 to 1011 is relay 16, then
        // Dipole's own relay 5. The inhibit opens and closes around them within the same write.
        QTest::newRow("the pick: beam off, dipole's relay closes last")
            << start + QStringList{"rig freq 14.2", "pick Dipole"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", "r12 off,r16 on,r5 on,r12 on"} << "Dipole"
            << false;
        // The first write skips "r5 off", since relay 5 is Dipole's own. The second ends without
        // "r12 on": Loop is receive only, so the inhibit stays open while it is selected.
        QTest::newRow("leaving the dipole for the loop: its relay opens first")
            << start + QStringList{"rig freq 10.12", "rig freq 1.85"}
            << QStringList{open, "r6 off,r7 off,r14 off,r13 on,r15 on,r16 on,r5 on,r12 on", "r12 off,r5 off,r13 off,r15 off,r6 on,r7 on"}
            << "Loop" << true;
        // 10.15 is the upper edge of the 30 m row and counts as outside it. Only the inhibit relay
        // moves; the code for Beam stays on the module.
        QTest::newRow("no row holds the frequency: inhibit, antenna kept")
            << start + QStringList{"rig freq 14.2", "rig freq 10.15"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open} << "Beam" << true;
        // A code row takes three writes: inhibit open, the code 0101 in plain relay order 13 to
        // 16, inhibit closed. No antenna is named, so antenna() comes back empty.
        QTest::newRow("a code row: its code, transmit safe")
            << start + QStringList{"rig freq 14.2", "rig freq 51"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open, "r13 off,r14 on,r15 off,r16 on", "r12 on"}
            << QString() << false;
        // The inhibit opens at the first change under transmit and the antenna relays stay put.
        // Loop at 1.85 leaves no bytes at all. When PTT drops, the change runs from Beam straight
        // to Dipole, with no second "r12 off" because the relay is open already.
        QTest::newRow("a change under transmit waits, the newest goes out, then the inhibit closes")
            << start + QStringList{"rig freq 14.2", "rig ptt 1", "rig freq 10.12", "rig freq 1.85", "rig freq 10.13",
                                   "rig ptt 0"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open,
                           "r16 on,r5 on,r12 on"}
            << "Dipole" << false;
        // antenna() names the pick at once although its bytes have not gone out, so it tells what
        // is selected and not what the module shows.
        QTest::newRow("a pick under transmit waits too")
            << start + QStringList{"rig freq 14.2", "rig ptt 1", "pick Dipole"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open} << "Dipole" << true;
        QTest::newRow("Rigbus gone: inhibit") << start + QStringList{"rig freq 14.2", "gone"}
                                              << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open}
                                              << "Beam" << true;
        QTest::newRow("CAT 0: inhibit") << start + QStringList{"rig freq 14.2", "rig cat 0"}
                                        << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open} << "Beam"
                                        << true;
        // No "r12 off" is recorded, as a closed line takes no bytes. txInhibit() must still say
        // true, because the relay can no longer be confirmed closed.
        QTest::newRow("port closed: inhibited as far as anyone can tell")
            << start + QStringList{"rig freq 14.2", "port closed"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on"} << "Beam" << true;
        QTest::newRow("shut-down: inhibit opens")
            << start + QStringList{"rig freq 14.2", "stop"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open} << "Beam" << true;
        // The last write repeats the full first change, "r5 off" to "r7 off" included, where a
        // remembered state would have left nothing to send.
        QTest::newRow("the module unplugged and back: the antenna goes on again, trusting nothing")
            << start + QStringList{"rig freq 14.2", "port closed", "replug"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open,
                           "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on"}
            << "Beam" << false;
        // Each bad value is tried from two sides, since either alone would miss a mistake. On 20
        // m, taking it for a frequency outside the map would open the inhibit. At 12, outside
        // every row, reading the text as 14.2 would enter 20 m and close it.
        for (const char *bad : {"nan", "inf", "text"}) {
            QTest::newRow(qPrintable(QStringLiteral("Freq %1 on 20 m: nothing changes").arg(bad)))
                << start + QStringList{"rig freq 14.2", QStringLiteral("announce %1").arg(bad)}
                << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on"} << "Beam" << false;
            QTest::newRow(qPrintable(QStringLiteral("Freq %1 outside every row: the inhibit stays").arg(bad)))
                << start + QStringList{"rig freq 14.2", "rig freq 12", QStringLiteral("announce %1").arg(bad)}
                << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", open} << "Beam"
                << true;
        }
        // The writes equal those of "pick Dipole": a click on relay 5 becomes a whole change, with
        // the code and the inhibit, and not the switching of one relay.
        QTest::newRow("a relay of a pickable antenna picks it")
            << start + QStringList{"rig freq 14.2", "relay 5"}
            << QStringList{open, "r5 off,r6 off,r7 off,r14 off,r16 off,r13 on,r15 on,r12 on", "r12 off,r16 on,r5 on,r12 on"} << "Dipole"
            << false;
    }

    void rules()
    {
        QFETCH(QStringList, steps);
        Station s;
        s.run(steps);
        // A failed check inside a helper returns from that helper only. Without this the
        // comparisons below would run on a half-finished sequence.
        if (QTest::currentTestFailed())
            return;
        QTEST(s.line.written, "written");
        QTEST(s.panel.antenna(), "antenna");
        QTEST(s.panel.txInhibit(), "inhibit");
    }

    void remembersThePickPerRow()
    {
        Station s;
        // 51 lies in the 6 m row, which has no antenna, so the pick has to survive a stretch with
        // none selected before 14.1 brings 20 m back.
        s.run({"start", "rig freq 14.2", "pick Dipole", "rig freq 51", "rig freq 14.1"});
        QCOMPARE(s.panel.antenna(), QStringLiteral("Dipole"));
        QCOMPARE(s.panel.antennaChoices().value(QStringLiteral("20 m")), QStringLiteral("Dipole"));
        // A pick from the file, as after a restart.
        Station restarted({{QStringLiteral("20 m"), QStringLiteral("dipole")}});
        // The stored name is in lower case: names match without regard to case, and the panel
        // reports the station's own spelling.
        restarted.run({"start", "rig freq 14.2"});
        QCOMPARE(restarted.panel.antenna(), QStringLiteral("Dipole"));
        // A pick no longer allowed falls back to the first named.
        Station stale({{QStringLiteral("20 m"), QStringLiteral("Loop")}});
        // Loop does exist in the station; it is stale only because the 20 m row does not name it.
        stale.run({"start", "rig freq 14.2"});
        QCOMPARE(stale.panel.antenna(), QStringLiteral("Beam"));
    }

    // The last step of each row is the one refused; those before it set the scene. The error is
    // compared whole, so a change to the wording in the panel has to be made here too.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown") << QStringList{"start", "rig freq 14.2", "pick Yagi"}
                                 << "There is no antenna \"Yagi\"";
        QTest::newRow("not on this row") << QStringList{"start", "rig freq 14.2", "pick Loop"}
                                         << "Loop is not allowed on 20 m: it allows Beam, Dipole";
        QTest::newRow("no row") << QStringList{"start", "rig freq 10.15", "pick Dipole"}
                                << "Dipole is not allowed: no band map row with antennas holds the rig's frequency";
        QTest::newRow("port closed") << QStringList{"start", "rig freq 14.2", "port closed", "pick Dipole"}
                                     << "Dipole not selected: the port is closed";
        QTest::newRow("the inhibit relay by hand") << QStringList{"start", "relay 12"}
                                                   << "Relay 12 is the transmit inhibit relay: it follows the rig, "
                                                      "not the hand";
        // At 10.12 Dipole is selected and relay 5 is closed, so the click would open it and leave
        // code 1011 standing without its relay.
        QTest::newRow("opening the selected antenna's relay")
            << QStringList{"start", "rig freq 10.12", "relay 5"}
            << "Relay 5 belongs to antenna Dipole: pick another antenna to open it";
        QTest::newRow("a relay of an antenna the row does not allow")
            << QStringList{"start", "rig freq 14.2", "relay 6"}
            << "Relay 6 belongs to antenna Loop, which is not allowed here";
    }

    void refusals()
    {
        QFETCH(QStringList, steps);
        Station s;
        // Taken off before the run, so that the snapshots below fall between the preparation and
        // the refused step.
        const QStringList last = {steps.takeLast()};
        s.run(steps);
        // A refusal must leave the bytes, the relay states and the selection alone. While the port
        // is closed ByteLine records nothing, so in that row only the other two could reveal a
        // change.
        const QStringList before = s.line.written;
        const auto relays = s.panel.state().relayOn;
        const QString antenna = s.panel.antenna();
        QString error;
        s.run(last, &error);
        QTEST(error, "error");
        QCOMPARE(s.line.written, before);
        QCOMPARE(s.panel.state().relayOn, relays);
        QCOMPARE(s.panel.antenna(), antenna);
    }

    // Whatever the change, no prefix of its bytes shows two antennas: one counts as shown while one
    // of its relays is closed or its code is on relays 13 to 16.
    void neverTwoAntennasAtOnce()
    {
        const QList<Antenna> antennas = station();
        // Replays what a listener at the module would see: an antenna counts by its relays or by
        // its full code, and one with an empty code counts by its relays alone.
        const auto shown = [&](const std::array<bool, RelayProtocol::ManualRelays> &relays, const QString &code) {
            QStringList names;
            for (const Antenna &antenna : antennas) {
                bool closed = !antenna.code.isEmpty() && code == antenna.code;
                for (int r : antenna.relays)
                    closed = closed || relays[size_t(r - 1)];
                if (closed)
                    names << antenna.name;
            }
            return names;
        };
        // All nine ordered pairs, an antenna to itself included. The first change starts from no
        // closed relays and an empty code; its result is the known state from which the second is
        // worked out.
        for (int from = 0; from < antennas.size(); ++from) {
            for (int to = 0; to < antennas.size(); ++to) {
                const AntennaChange first = AntennaChange::to(antennas, from, {}, QString());
                const AntennaChange change = AntennaChange::to(antennas, to, first.relayOn, first.code);
                auto relays = first.relayOn;
                QString code = first.code;
                const QString what = QStringLiteral("%1 to %2: %3").arg(antennas[from].name, antennas[to].name,
                                                                        eachByte(change.bytes));
                // Dipole to Loop in the order rules_data expects: after "r5 off" the code 1011
                // still shows Dipole, "r13 off" makes it 0011 and shows none, "r15 off" makes it
                // 0001 and shows Loop, then relays 6 and 7 close. Were relay 6 to close first,
                // both would show.
                for (char byte : change.bytes) {
                    const int relay = (byte >> 1) + 1;
                    // Relays up to ManualRelays live in the array at relay less one; the rest are
                    // characters of the code, the first at index 0.
                    if (relay <= RelayProtocol::ManualRelays)
                        relays[size_t(relay - 1)] = byte & 1;
                    else
                        code[relay - RelayProtocol::FirstBandCodeRelay] = byte & 1 ? QLatin1Char('1') : QLatin1Char('0');
                    QVERIFY2(shown(relays, code).size() <= 1, qPrintable(what));
                }
                QCOMPARE(shown(relays, code), QStringList{antennas[to].name});
                // The state a change promises must equal what its bytes do, because the next
                // change is worked out from that promise and sends only the differences.
                QCOMPARE(relays, change.relayOn);
                QCOMPARE(code, change.code);
            }
        }
    }

    void settingsRoundTrip()
    {
        QTemporaryDir home;
        // Set before the SettingsStore is built, so that the store finds this file and not the
        // user's own settings.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QFile file(home.filePath(QStringLiteral("Tarn-Relays/Tarn-Relays.ini")));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("Tarn-Relays"))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Antennas]\n"
                   "Ant1=Beam|1010|-|TXRX\n"
                   "Ant2=Dipole|1011|5|TXRX\n"
                   "Ant3=Loop|0001|6,7|RX\n"
                   "Ant4=Broken|10|-|TXRX\n"
                   "Ant5=beam|0000|-|RX\n"
                   "Ant17=Far|0000|-|RX\n"
                   "[BandMap]\n"
                   "Row1=20 m|14.000|14.350|Beam+Dipole|5\n"
                   "Row2=160 m|1.800|2.000|Loop+Vee|1\n"
                   "[AntennaChoice]\n"
                   "20 m=Dipole\n"
                   "80/75 m=Dipole\n"
                   "[Safety]\n"
                   "TxInhibitRelay=12\n");
        // Closing flushes the buffered text; the store below reads the file through a handle of
        // its own.
        file.close();
        SettingsStore store;
        // The band map is handed to load() ready parsed. Its 160 m row names Vee, which no antenna
        // line defines, to draw the last of the expected messages.
        const QList<BandMapRow> map = {BandMap::parse(QStringLiteral("20 m|14|14.35|Beam+Dipole|5")).value(),
                                       BandMap::parse(QStringLiteral("160 m|1.8|2|Loop+Vee|1")).value(),
                                       BandMap::parse(QStringLiteral("80/75 m|3.5|4|Dipole|2")).value()};
        const AntennaLoad loaded = AntennaSettings::load(store, map);
        QCOMPARE(loaded.antennas, station());
        QCOMPARE(loaded.inhibitRelay, 12);
        // "80/75 m" holds a slash and must come back as one row name, not as a group and a key.
        QCOMPARE(loaded.choices, (QMap<QString, QString>{{"20 m", "Dipole"}, {"80/75 m", "Dipole"}}));
        // Each unusable entry is reported with its reason: a code of two characters, a name that
        // differs from Beam only in case, a number past 16, and an unknown name in a row. The
        // usable antennas load all the same.
        QCOMPARE(loaded.ignored,
                 (QStringList{"Ant4 (code \"10\" is neither four 0/1 characters nor \"-\")",
                              "Ant5 (the name beam is taken by an antenna before it)",
                              "Ant17 (antennas are Ant1 to Ant16)", "160 m's antenna Vee (there is no such antenna)"}));

        // Saved back: what the panel cannot use stays as it was written, the rest as the panel has it.
        QList<Antenna> edited = station();
        // Without Beam the rest move up: Dipole becomes Ant1 and Loop Ant2.
        edited.removeAt(0);
        QVERIFY(AntennaSettings::save(edited, 11, store));
        AntennaSettings::saveChoice(QStringLiteral("160 m"), QStringLiteral("Loop"), store);
        QVERIFY(store.commit());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const char *line : {"Ant1=Dipole|1011|5|TXRX", "Ant2=Loop|0001|6,7|RX", "Ant4=Broken|10|-|TXRX",
                                 "Ant5=beam|0000|-|RX", "Ant17=Far|0000|-|RX", "TxInhibitRelay=11", "160 m=Loop",
                                 "20 m=Dipole", "80/75 m=Dipole"})
            QVERIFY2(text.contains(QLatin1String(line)), line);
        // A leftover Ant3 would define Loop a second time beside the new Ant2.
        QVERIFY(!text.contains(QLatin1String("Ant3=")));
    }

    void checks_data()
    {
        QTest::addColumn<QList<Antenna>>("antennas");
        QTest::addColumn<QString>("fault");
        // A valid antenna, so that the duplicate row has only the clash of names to report. The
        // second one has an empty code, which is no fault.
        const Antenna beam{QStringLiteral("Beam"), QStringLiteral("1010"), {}, false};
        QTest::newRow("duplicate name") << QList<Antenna>{beam, {QStringLiteral("BEAM"), {}, {}, false}}
                                        << "Antenna 2 (BEAM): the name is also Antenna 1 (Beam)'s";
        QTest::newRow("bad code") << QList<Antenna>{{QStringLiteral("Beam"), QStringLiteral("10x0"), {}, false}}
                                  << "Antenna 1 (Beam): code \"10x0\" is neither four 0/1 characters nor \"-\"";
        // Relay 13 is refused because 13 to 16 carry the code. Relay 12, in the next row, is
        // within range and refused only for being the inhibit relay.
        QTest::newRow("relay outside") << QList<Antenna>{{QStringLiteral("Beam"), {}, {13}, false}}
                                       << "Antenna 1 (Beam): relay 13 is not 1 to 12";
        QTest::newRow("the inhibit relay") << QList<Antenna>{{QStringLiteral("Beam"), {}, {12}, false}}
                                           << "Antenna 1 (Beam): relay 12 is the transmit inhibit relay";
        // "|" separates the fields of a line and "+" joins names in a band map row, so a name
        // holding either could not be read back.
        QTest::newRow("a comma in the name") << QList<Antenna>{{QStringLiteral("A,B"), {}, {}, false}}
                                             << "Antenna 1 (A,B): a name may not hold \"|\", \",\" or \"+\"";
        QTest::newRow("no fault") << station() << QString();
    }

    void checks()
    {
        QFETCH(QList<Antenna>, antennas);
        // check() returns a list of faults; value(0) gives an empty string when there are none,
        // which is what the "no fault" row expects.
        QTEST(Antennas::check(antennas, kInhibit).value(0), "fault");
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        // Unlike the messages of check(), these carry no "Antenna 1 (Beam)" in front, since
        // parse() sees one line and not its place in the list.
        QTest::newRow("use") << "Beam|1010|-|TX" << "use \"TX\" is neither TXRX nor RX";
        QTest::newRow("fields") << "Beam|1010|-" << "it has 3 fields, not 4 (name|code|relays|use)";
        QTest::newRow("relay") << "Beam|1010|0|RX" << "relay \"0\" is not 1 to 12";
        QTest::newRow("fine, with blanks") << " Loop | 0001 | 7, 6 | RX " << QString();
    }

    void parse()
    {
        QFETCH(QString, text);
        QString why;
        const auto antenna = Antennas::parse(text, &why);
        QTEST(why, "why");
        // The one text that parses shows the normal form: blanks trimmed and the relays sorted,
        // "7, 6" becoming "6,7".
        if (antenna)
            QCOMPARE(Antennas::format(*antenna), QStringLiteral("Loop|0001|6,7|RX"));
    }

    // A four-digit code in a row keeps its meaning; names are taken otherwise.
    void bandMapRows()
    {
        QCOMPARE(BandMap::parse(QStringLiteral("20 m|14|14.35|Beam+Dipole|5"))->antennas,
                 (QStringList{"Beam", "Dipole"}));
        // Writing a row back drops the blanks around "+" and gives frequencies three decimals, so
        // 14 becomes 14.000.
        QCOMPARE(BandMap::format(*BandMap::parse(QStringLiteral("20 m|14|14.35|Beam + Dipole|5"))),
                 QStringLiteral("20 m|14.000|14.350|Beam+Dipole|5"));
        QCOMPARE(BandMap::parse(QStringLiteral("6 m|50|54|0101|0"))->code, QStringLiteral("0101"));
        QString why;
        // "10a1" is refused as a bad code and not taken for an antenna of that name, so a slip in
        // a code is reported.
        QVERIFY(!BandMap::parse(QStringLiteral("6 m|50|54|10a1|0"), &why));
        QCOMPARE(why, QStringLiteral("code \"10a1\" is not four 0/1 characters"));
    }
};

QTEST_GUILESS_MAIN(TestAntennas)
#include "tst_antennas.moc"
