// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-udp as the station runs it: the real program on a private bus with its Rigbus, the test
// playing the loggers that send RadioInfo and the band decoders that listen, on loopback sockets.
#include "ProcStats.h"
#include "Program.h"
#include "RigbusMachine.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QXmlStreamReader>
#include <RadioInfo.h>
#include <Rigbus.h>
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The longest wait in milliseconds. Waits built on it end as soon as their condition holds, so a
// passing run does not spend it; it also caps how long the sender threads of the non-stop flood
// keep going.
constexpr int kWait = 20000;
const QString kUdp = QStringLiteral(TARN_BUILD_DIR "/rigbus-udp/rigbus-udp");

// A socket of the test's on a free loopback port: a listener the program sends to, or a logger.
class UdpPeer
{
public:
    // Port 0 lets the system pick a free port, which port() reads back. The peers are members of
    // the test object, so their addresses are known before initTestCase puts them on a command
    // line.
    UdpPeer() { m_socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_socket.localPort(); }
    QString address() const { return u"127.0.0.1:%1"_s.arg(port()); }
    bool send(const QByteArray &datagram, quint16 port)
    {
        // A full send buffer is the only reason a datagram to loopback does not go out: wait it out.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // writeDatagram gives -1 on failure, so comparing with the size tells sent from not
            // sent. An empty datagram counts as sent with 0 == 0, which the "empty" row of the bad
            // input relies on.
            if (m_socket.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size())
                return true;
            QTest::qWait(1);
        }
        return false;
    }
    // Everything that came since the last call, in order.
    QList<QByteArray> take()
    {
        // Runs the events that are waiting, so slots of the test such as ChangeWatch::take may run
        // inside this call.
        QCoreApplication::processEvents();
        QList<QByteArray> datagrams;
        while (m_socket.hasPendingDatagrams()) {
            // The buffer is made to the size of the next datagram, so a long one is not cut off. A
            // failed read gives a negative size and adds nothing, while an empty datagram is kept
            // as an empty entry.
            QByteArray datagram(m_socket.pendingDatagramSize(), Qt::Uninitialized);
            const qint64 size = m_socket.readDatagram(datagram.data(), datagram.size());
            if (size >= 0)
                datagrams << datagram.left(size);
        }
        return datagrams;
    }

private:
    QUdpSocket m_socket;
};

// The fields of a RadioInfo, in order, as NAME=TEXT; the root first.
QStringList fieldsOf(const QByteArray &datagram)
{
    QStringList fields;
    QXmlStreamReader xml(datagram);
    // Steps into the root element. The loop below then walks its children and ends at the root's
    // closing tag.
    if (xml.readNextStartElement())
        fields << xml.name().toString();
    while (xml.readNextStartElement())
        fields << xml.name().toString() + u'=' + xml.readElementText();
    // Broken XML, or a child element inside a field, becomes one more entry at the end, so a
    // comparison with the whole list fails and shows the parser's message.
    if (xml.hasError())
        fields << u"ERROR="_s + xml.errorString();
    return fields;
}

// Gives the text of the first field of that name, or an empty string both for a missing field and
// for one without text. The '=' is part of the match: "Freq" finds "Freq=352211" and returns
// "352211", but does not stop at "TXFreq=352511".
QString field(const QByteArray &datagram, const QString &name)
{
    for (const QString &entry : fieldsOf(datagram)) {
        if (entry.startsWith(name + u'='))
            return entry.mid(name.size() + 1);
    }
    return QString();
}

// The whole-number fields are stored as 32-bit integers, which QtDBus sends as type i; the
// frequencies beside them are doubles, type d.
QVariant longValue(int n)
{
    return QVariant::fromValue(qint32(n));
}

// The record before each datagram: a rig on 160 m in LSB, receiving, no split, no CAT.
QVariantMap baseline()
{
    // Frequencies are in MHz here, but in tens of Hz in a datagram. The keys double as the list of
    // fields that record() compares: a field left out of this map is not checked by the tests that
    // compare whole records.
    return {{u"Freq"_s, 1.85},         {u"Band"_s, longValue(1)}, {u"TXFreq"_s, 1.85},
            {u"Mode"_s, longValue(0)}, {u"PTT"_s, longValue(0)},  {u"Split"_s, longValue(0)},
            {u"CAT"_s, longValue(0)}};
}

// A minimal good reading that sets the frequency and names no mode or transmit state. It is given
// in tens of Hz: 2130000 is 21.3 MHz. Both radio numbers are filled by the one arg(radio), so the
// radio it names is also the active one and a --follow-active listener takes it too.
QByteArray freqOnly(int radio, qint64 tensOfHz)
{
    return u"<RadioInfo><app>Logger</app><RadioNr>%1</RadioNr><ActiveRadioNr>%1</ActiveRadioNr><Freq>%2</"
           u"Freq>"
           u"</RadioInfo>"_s.arg(radio)
               .arg(tensOfHz)
               .toUtf8();
}

// Rigbus's PropertiesChanged as any program on the bus sees them.
class ChangeWatch : public QObject
{
    Q_OBJECT
public:
    bool watch(const QString &address)
    {
        // A connection of its own to the private bus, opened here because the address is known
        // only once that bus runs. The empty path in connect matches signals from any object of
        // the service.
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, u"watch"_s));
        return m_bus->connect(Rigbus::serviceName(), QString(), u"org.freedesktop.DBus.Properties"_s,
                              u"PropertiesChanged"_s, this, SLOT(take(QDBusMessage)));
    }
    // The changed values of each signal for the record's interface, in order.
    QList<QVariantMap> changes;

public slots:
    void take(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // PropertiesChanged carries the interface, a map of changed values and a list of
        // invalidated names. Signals for other interfaces are passed over.
        if (args.size() == 3 && args.at(0).toString() == Rigbus::manInterface()) {
            // The map arrives still packed as a D-Bus argument and is unpacked by the cast. It is
            // appended before changed() is emitted, so whoever wakes on that signal already finds
            // it in the list.
            changes << qdbus_cast<QVariantMap>(args.at(1));
            emit changed();
        }
    }

signals:
    void changed();

private:
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace

// QTest runs the slots in the order declared here, and they build on each other: all share one
// Rigbus record, sendsAtEveryChange starts from what sendsEveryFieldInItsUnit left, and
// badInputIsCountedByKind adds up what badInputChangesNothing sent. Moving a slot or running one
// alone changes what it starts from.
class TestUdpBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sendsEveryFieldInItsUnit();
    void sendsAtEveryChange_data();
    void sendsAtEveryChange();
    void repeatsWithoutAChange();
    void sendsOneReadingNeverHalfOfAChange();
    void takesWhatALoggerSends_data();
    void takesWhatALoggerSends();
    void sharesThePortWithOtherListeners();
    void neverTakesBackItsOwnDatagrams();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void badInputIsCountedByKind();
    void floodLeavesMemoryFlat();
    void nonStopFloodLeavesItAnswering();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();

private:
    // Starts rigbus-udp; with --listen, the port it listens on comes back in `port`.
    bool start(Program &program, const QStringList &args, quint16 *port = nullptr);
    // The newest datagram at `peer` for which `done` holds, waiting for it; empty when none came.
    template <typename Done> QByteArray waitFor(UdpPeer &peer, Done done);
    bool waitForFreq(double mhz);
    QVariantMap record() const;
    static QString summaryOf(const Program &program);

    RigbusMachine m_pc{u"pc"_s};
    ChangeWatch m_changes;
    UdpPeer m_decoder;  // a band decoder beside the rig
    UdpPeer m_decoder2; // and an amplifier: a second --send
    UdpPeer m_repeatSink;
    UdpPeer m_echo;
    UdpPeer m_logger;
    Program m_out{u"out"_s};
    Program m_repeat{u"repeat"_s};
    Program m_radio1{u"radio1"_s};
    Program m_radio2{u"radio2"_s};
    Program m_active{u"active"_s};
    Program m_bad{u"bad"_s};
    quint16 m_radio1Port = 0;
    quint16 m_radio2Port = 0;
    quint16 m_activePort = 0;
    quint16 m_badPort = 0;
    // In tens of Hz, so 21.0 MHz. It is raised before each use, which makes every sentinel a
    // frequency not seen before: waiting for it cannot be satisfied by an older one. The two
    // floods add 1200 steps, about 21.012 MHz in the end, still in the band 7 that the tests
    // expect with it.
    qint64 m_sentinel = 2100000;
    // Messages that are passed over without a warning are counted under the key "other".
    std::map<QString, int> m_badSent; // kind -> how many of it the table sent
    int m_badSentinels = 0;
};

// Returns once the program has logged that it is ready. Pass `port` along with --listen; without
// it the line waited for is "sending to ", so the arguments must then make the program send.
bool TestUdpBridge::start(Program &program, const QStringList &args, quint16 *port)
{
    if (!program.start(kUdp, args, m_pc.environment()))
        return false;
    const QRegularExpression ready(port ? u"listening on 127\\.0\\.0\\.1:(\\d+) "_s : u"sending to "_s);
    QRegularExpressionMatch match;
    const bool up = QTest::qWaitFor(
        [&] {
            // A program that has ended will not become ready, so its exit ends the wait too and
            // start() fails at once instead of after 20 s.
            match = ready.match(program.log());
            return match.hasMatch() || !program.isRunning();
        },
        kWait);
    if (!up || !match.hasMatch())
        return false;
    if (port)
        *port = quint16(match.captured(1).toUInt());
    return true;
}

// Empties the peer's socket on each poll. Datagrams that do not match are gone afterwards, and of
// several matches in one batch the last wins. Datagrams already waiting when it is called count as
// well, so `done` has to name something an earlier reading did not have.
template <typename Done> QByteArray TestUdpBridge::waitFor(UdpPeer &peer, Done done)
{
    QByteArray found;
    (void)QTest::qWaitFor(
        [&] {
            for (const QByteArray &datagram : peer.take()) {
                if (done(datagram))
                    found = datagram;
            }
            return !found.isEmpty();
        },
        kWait);
    return found;
}

// Compared exactly, without a tolerance. This works because a whole number of tens of Hz divided
// by 1e5 is rounded to the double nearest the true value, the same one a literal gives: 2130000 /
// 1e5 equals 21.3.
bool TestUdpBridge::waitForFreq(double mhz)
{
    return QTest::qWaitFor([&] { return m_pc.value(u"Freq"_s).toDouble() == mhz; }, kWait);
}

// Cuts the record down to the fields of baseline(), so that other properties Rigbus may hold do
// not disturb a comparison.
QVariantMap TestUdpBridge::record() const
{
    QVariantMap fields;
    const QVariantMap all = m_pc.values();
    for (const QString &name : baseline().keys())
        fields.insert(name, all.value(name));
    return fields;
}

// Finds the line of totals; the dot stops at the end of the line. The result is empty if no such
// line has been logged, so the callers terminate the program first.
QString TestUdpBridge::summaryOf(const Program &program)
{
    const QRegularExpression line(u"sent \\d+ RadioInfo.*"_s);
    return line.match(program.log()).captured(0);
}

void TestUdpBridge::initTestCase()
{
    // The bus and the record have to be there before any bridge starts, and the watch is connected
    // before the first logger's datagram.
    QVERIFY(m_pc.start());
    QVERIFY(m_pc.putAll(baseline()));
    QVERIFY(m_changes.watch(m_pc.environment().value(u"DBUS_SESSION_BUS_ADDRESS"_s)));
    QVERIFY(start(m_out, {u"--send"_s, m_decoder.address(), u"--send"_s, m_decoder2.address(), u"--radio"_s,
                          u"2"_s, u"--station"_s, u"shack"_s}));
    QVERIFY(start(m_repeat, {u"--send"_s, m_repeatSink.address(), u"--repeat-ms"_s, u"100"_s}));
    // The listeners ask for port 0 and report the one they got. With --no-send they put nothing on
    // the network when the record changes.
    QVERIFY(start(m_radio1, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s}, &m_radio1Port));
    QVERIFY(start(m_radio2, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s, u"--radio"_s, u"2"_s},
                  &m_radio2Port));
    QVERIFY(start(m_active, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s, u"--follow-active"_s},
                  &m_activePort));
    // A program of its own for the bad input, so that its totals at the end count nothing but what
    // that table sent.
    QVERIFY(start(m_bad, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s}, &m_badPort));
}

void TestUdpBridge::cleanupTestCase()
{
    QVERIFY(m_out.terminate());
    QVERIFY(m_repeat.terminate());
    QVERIFY(m_radio1.terminate());
    QVERIFY(m_radio2.terminate());
    QVERIFY(m_active.terminate());
    // badInputIsCountedByKind has normally ended this one already, so there is no exit to check
    // here. The bus goes last, after the programs that use it.
    m_bad.stop();
    m_pc.release();
}

void TestUdpBridge::sendsEveryFieldInItsUnit()
{
    // One write of all fields, so waiting for the new frequency is enough to have the rest with
    // it. On the wire 3.52211 MHz becomes 352211, and mode code 3 goes out as CW, as code 2 does
    // in repeatsWithoutAChange.
    QVERIFY(m_pc.putAll({{u"Freq"_s, 3.52211},
                         {u"TXFreq"_s, 3.52511},
                         {u"Mode"_s, longValue(3)},
                         {u"PTT"_s, longValue(1)},
                         {u"Split"_s, longValue(1)},
                         {u"CAT"_s, longValue(1)}}));
    const auto isTheReading = [](const QByteArray &d) { return field(d, u"Freq"_s) == u"352211"_s; };
    const QByteArray datagram = waitFor(m_decoder, isTheReading);
    QVERIFY(!datagram.isEmpty());
    // The id is not known beforehand: it is read from the datagram and must be the one the program
    // named in its log.
    const QString instance = field(datagram, u"InstanceId"_s);
    QVERIFY(m_out.log().contains(u" as "_s + instance));
    // Comparing the whole list also fixes the order of the fields and shows any that is extra.
    // RadioNr, ActiveRadioNr and FocusRadioNr all carry the 2 given with --radio.
    QCOMPARE(fieldsOf(datagram),
             QStringList({u"RadioInfo"_s, u"app=rigbus-udp"_s, u"InstanceId="_s + instance,
                          u"StationName=shack"_s, u"RadioNr=2"_s, u"Freq=352211"_s, u"TXFreq=352511"_s,
                          u"Mode=CW"_s, u"IsTransmitting=True"_s, u"IsSplit=True"_s, u"ActiveRadioNr=2"_s,
                          u"FocusRadioNr=2"_s, u"IsConnected=True"_s}));
    // Every --send gets the same datagram.
    QCOMPARE(waitFor(m_decoder2, isTheReading), datagram);
}

void TestUdpBridge::sendsAtEveryChange_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");

    // The rows build on each other, each changing one property of what the row before left. Split
    // is still on from sendsEveryFieldInItsUnit, so the second row sees its own TXFreq, 703050;
    // once the fifth row turns split off, TXFreq must read 702550, the Freq of the first row.
    QTest::newRow("Freq") << u"Freq"_s << QVariant(7.0255) << u"Freq"_s << u"702550"_s;
    QTest::newRow("TXFreq while split") << u"TXFreq"_s << QVariant(7.0305) << u"TXFreq"_s << u"703050"_s;
    QTest::newRow("Mode") << u"Mode"_s << longValue(8) << u"Mode"_s << u"RTTY"_s;
    QTest::newRow("PTT") << u"PTT"_s << longValue(0) << u"IsTransmitting"_s << u"False"_s;
    QTest::newRow("Split off: TXFreq is Freq") << u"Split"_s << longValue(0) << u"TXFreq"_s << u"702550"_s;
    QTest::newRow("CAT") << u"CAT"_s << longValue(0) << u"IsConnected"_s << u"False"_s;
}

void TestUdpBridge::sendsAtEveryChange()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(QString, element);
    QFETCH(QString, text);

    // Throws away what came before the change, so that an older datagram cannot pass for the
    // answer.
    m_decoder.take();
    QVERIFY(m_pc.put(name, value));
    // The repeat is 10 s: a datagram that comes within half of it came of the change.
    QByteArray datagram;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The newest datagram is kept between polls: a poll that finds nothing new tests the
            // last one again.
            for (const QByteArray &d : m_decoder.take())
                datagram = d;
            return field(datagram, element) == text;
        }(),
        5000);
}

void TestUdpBridge::repeatsWithoutAChange()
{
    QVERIFY(m_pc.putAll({{u"Freq"_s, 10.1165}, {u"Mode"_s, longValue(2)}, {u"CAT"_s, longValue(1)}}));
    // Waiting for the new frequency also empties the socket of older readings, so what is
    // collected below starts after the change.
    QVERIFY(!waitFor(m_repeatSink, [](const QByteArray &d) {
                 return field(d, u"Freq"_s) == u"1011650"_s;
             }).isEmpty());
    // Nothing changes from here on, and still they come, the same each time.
    QList<QByteArray> repeats;
    // The comma expression first adds what has come and then counts it. At --repeat-ms 100, five
    // datagrams take about half a second.
    QTRY_VERIFY_WITH_TIMEOUT((repeats += m_repeatSink.take(), repeats.size() >= 5), kWait);
    for (const QByteArray &datagram : std::as_const(repeats)) {
        QCOMPARE(datagram, repeats.constFirst());
        QCOMPARE(field(datagram, u"Freq"_s), u"1011650"_s);
        QCOMPARE(field(datagram, u"Mode"_s), u"CW"_s);
        QCOMPARE(field(datagram, u"IsConnected"_s), u"True"_s);
    }
}

// Freq and TXFreq change together, split: a datagram with one new and the other old would show
// another offset than the 5 kHz they always have.
void TestUdpBridge::sendsOneReadingNeverHalfOfAChange()
{
    // From a reading with the offset on: what came before it is no part of this.
    QVERIFY(m_pc.putAll({{u"Split"_s, longValue(1)}, {u"Freq"_s, 14.0}, {u"TXFreq"_s, 14.005}}));
    // Once this reading is in, the older datagrams have been read and dropped, and the list below
    // starts with the offset in place.
    QVERIFY(!waitFor(m_decoder, [](const QByteArray &d) {
                 return field(d, u"Freq"_s) == u"1400000"_s && field(d, u"TXFreq"_s) == u"1400500"_s;
             }).isEmpty());
    QList<QByteArray> datagrams;
    // 200 steps of 1 kHz, from 14.001 to 14.2 MHz, with TXFreq 5 kHz above each time. The socket
    // is emptied after each write so that its buffer does not fill up during the run.
    for (int n = 1; n <= 200; ++n) {
        const double freq = 14.0 + n * 0.001;
        QVERIFY(m_pc.putAll({{u"Freq"_s, freq}, {u"TXFreq"_s, freq + 0.005}}));
        datagrams += m_decoder.take();
    }
    const auto isLast = [](const QByteArray &d) { return field(d, u"Freq"_s) == u"1420000"_s; };
    // The last reading may already be in the list. Waiting for it then would mean waiting for a
    // datagram that has been read, until the next repeat.
    if (datagrams.isEmpty() || !isLast(datagrams.constLast()))
        datagrams += waitFor(m_decoder, isLast);
    QVERIFY(isLast(datagrams.constLast()));
    QStringList mixed;
    for (const QByteArray &datagram : std::as_const(datagrams)) {
        const qint64 rx = field(datagram, u"Freq"_s).toLongLong(),
                     tx = field(datagram, u"TXFreq"_s).toLongLong();
        // 5 kHz is 500 tens of Hz: 1400100/1400600 is one whole reading, while 1400200/1400600
        // would be a new Freq with an old TXFreq. Five examples are enough for the message.
        if (tx - rx != 500 && mixed.size() < 5)
            mixed << u"%1/%2"_s.arg(rx).arg(tx);
    }
    QVERIFY2(mixed.isEmpty(), qPrintable(u"halves of two changes: "_s + mixed.join(u", "_s)));
    // With a single datagram the loop above would have had no change on the way to look at.
    QVERIFY(datagrams.size() > 1);
}

void TestUdpBridge::takesWhatALoggerSends_data()
{
    QTest::addColumn<QString>("listener"); // radio1, radio2 or active
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVariantMap>("taken"); // the fields it sets; empty: not taken

    // `taken` also holds Band, which the datagram does not name and which follows from the
    // frequency: 352211 is 3.52211 MHz, band 2. Fields that a row leaves out of `taken` must still
    // have their baseline value afterwards.
    QTest::newRow("as published, radio 1")
        << u"radio1"_s << QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<RadioInfo>
  <app>N1MM</app>
  <StationName>CONTEST-PC</StationName>
  <RadioNr>1</RadioNr>
  <Freq>352211</Freq>
  <TXFreq>352211</TXFreq>
  <Mode>CW</Mode>
  <OpCall>DL1ABC</OpCall>
  <IsRunning>False</IsRunning>
  <FocusEntry>00000</FocusEntry>
  <Antenna>2</Antenna>
  <Rotors>270</Rotors>
  <FocusRadioNr>1</FocusRadioNr>
  <IsStereo>False</IsStereo>
  <IsSplit>False</IsSplit>
  <ActiveRadioNr>1</ActiveRadioNr>
  <IsTransmitting>False</IsTransmitting>
  <FunctionKeyCaption></FunctionKeyCaption>
  <RadioName>K3</RadioName>
  <IsConnected>True</IsConnected>
</RadioInfo>)")
        << QVariantMap{{u"Freq"_s, 3.52211},      {u"Band"_s, longValue(2)}, {u"TXFreq"_s, 3.52211},
                       {u"Mode"_s, longValue(2)}, {u"PTT"_s, longValue(0)},  {u"Split"_s, longValue(0)},
                       {u"CAT"_s, longValue(1)}};
    QTest::newRow("lower-case booleans, transmitting")
        << u"radio1"_s
        << QByteArray("<RadioInfo><RadioNr>1</RadioNr><Freq>1407400</Freq><Mode>USB</Mode>"
                      "<IsTransmitting>true</IsTransmitting><IsSplit>false</IsSplit>"
                      "<IsConnected>true</IsConnected></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 14.074},      {u"Band"_s, longValue(5)},  {u"Mode"_s, longValue(1)},
                       {u"PTT"_s, longValue(1)}, {u"Split"_s, longValue(0)}, {u"CAT"_s, longValue(1)}};
    QTest::newRow("split, fields in another order")
        << u"radio1"_s
        << QByteArray(
               "<RadioInfo><IsConnected>True</IsConnected><IsSplit>True</IsSplit><TXFreq>1420500</TXFreq>"
               "<Mode>USB</Mode><Freq>1419500</Freq><RadioNr>1</RadioNr></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 14.195},       {u"Band"_s, longValue(5)},  {u"TXFreq"_s, 14.205},
                       {u"Mode"_s, longValue(1)}, {u"Split"_s, longValue(1)}, {u"CAT"_s, longValue(1)}};
    // The Freq inside the unknown element must not be mistaken for the reading's own: 7.05 MHz is
    // expected, not the 1. LSB is the baseline's mode already, so Mode is not listed.
    QTest::newRow("unknown fields, nested")
        << u"radio1"_s
        << QByteArray("<RadioInfo><Future kind=\"x\"><Freq>1</Freq></Future><Freq>705000</Freq>"
                      "<Mode>LSB</Mode><AuxAntSelected>-1</AuxAntSelected></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 7.05}, {u"Band"_s, longValue(3)}};
    QTest::newRow("no RadioNr is radio 1")
        << u"radio1"_s << QByteArray("<RadioInfo><Freq>2807400</Freq><Mode>RTTY</Mode></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 28.074}, {u"Band"_s, longValue(9)}, {u"Mode"_s, longValue(8)}};
    // The reading is still taken for its frequency; Mode stays at the baseline's 0.
    QTest::newRow("a mode without a code leaves Mode")
        << u"radio1"_s << QByteArray("<RadioInfo><Freq>1010000</Freq><Mode>HELL</Mode></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 10.1}, {u"Band"_s, longValue(4)}};
    // The InstanceId is not that of the receiving program, so this is not treated as a datagram of
    // its own coming back.
    QTest::newRow("another rigbus-udp is a logger like any")
        << u"radio1"_s
        << QByteArray("<RadioInfo><app>rigbus-udp</app><InstanceId>1-0123456789abcdef</InstanceId>"
                      "<RadioNr>1</RadioNr><Freq>1806900</Freq></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 18.069}, {u"Band"_s, longValue(6)}};
    QTest::newRow("radio 2 at --radio 1") << u"radio1"_s << freqOnly(2, 2407400) << QVariantMap();
    QTest::newRow("radio 2 at --radio 2")
        << u"radio2"_s
        << QByteArray(
               "<RadioInfo><RadioNr>2</RadioNr><Freq>2490600</Freq><IsTransmitting>TRUE</IsTransmitting>"
               "</RadioInfo>")
        << QVariantMap{{u"Freq"_s, 24.906}, {u"Band"_s, longValue(8)}, {u"PTT"_s, longValue(1)}};
    QTest::newRow("radio 1 at --radio 2") << u"radio2"_s << freqOnly(1, 2407400) << QVariantMap();
    // With --follow-active the radio's number does not matter in itself: a reading counts when
    // RadioNr equals ActiveRadioNr. The next two rows send radio 1, first while 2 is active and
    // then while 1 is.
    QTest::newRow("active: radio 2 while 2 is active")
        << u"active"_s
        << QByteArray("<RadioInfo><RadioNr>2</RadioNr><ActiveRadioNr>2</ActiveRadioNr><Freq>5031300</Freq>"
                      "<Mode>USB</Mode></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 50.313}, {u"Band"_s, longValue(10)}, {u"Mode"_s, longValue(1)}};
    QTest::newRow("active: radio 1 while 2 is active")
        << u"active"_s
        << QByteArray("<RadioInfo><RadioNr>1</RadioNr><ActiveRadioNr>2</ActiveRadioNr><Freq>703000</Freq>"
                      "<Mode>CW</Mode></RadioInfo>")
        << QVariantMap();
    QTest::newRow("active: radio 1 while 1 is active")
        << u"active"_s
        << QByteArray("<RadioInfo><RadioNr>1</RadioNr><ActiveRadioNr>1</ActiveRadioNr><Freq>703000</Freq>"
                      "<Mode>CW</Mode></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 7.03}, {u"Band"_s, longValue(3)}, {u"Mode"_s, longValue(2)}};
}

void TestUdpBridge::takesWhatALoggerSends()
{
    QFETCH(QString, listener);
    QFETCH(QByteArray, datagram);
    QFETCH(QVariantMap, taken);

    // Each listener's port with the radio number a sentinel needs to be taken there. The active
    // listener takes 1 because freqOnly names the same radio as active.
    const std::map<QString, std::pair<quint16, int>> ports = {
        {u"radio1"_s, {m_radio1Port, 1}}, {u"radio2"_s, {m_radio2Port, 2}}, {u"active"_s, {m_activePort, 1}}};
    const auto [port, radio] = ports.at(listener);
    QVERIFY(m_pc.putAll(baseline()));
    // A signal of the baseline write may still arrive after this. It does no harm, since the
    // search below goes by the datagram's frequency, and none of the rows uses the baseline's 1.85
    // MHz.
    m_changes.changes.clear();
    QVERIFY(m_logger.send(datagram, port));
    QVariantMap expected = baseline();
    if (taken.isEmpty()) {
        // A reading sent after it arrives after it: once that is in, this one was passed over.
        const qint64 sentinel = ++m_sentinel;
        QVERIFY(m_logger.send(freqOnly(radio, sentinel), port));
        QVERIFY(waitForFreq(double(sentinel) / 1e5));
        expected.insert(u"Freq"_s, double(sentinel) / 1e5);
        // The sentinels lie just above 21 MHz, which is band 7. The other fields must have stayed
        // as they were, so a datagram taken in part would show.
        expected.insert(u"Band"_s, longValue(7));
        QCOMPARE(record(), expected);
        return;
    }
    QVERIFY(waitForFreq(taken.value(u"Freq"_s).toDouble()));
    expected.insert(taken);
    QCOMPARE(record(), expected);
    // One whole write: the signal that brings the new frequency brings every other field that changed.
    QVariantMap changed;
    for (auto it = taken.constBegin(); it != taken.constEnd(); ++it) {
        // A field sent with the value it already had is no change and need not be in the signal,
        // such as the PTT of 0 in the first row.
        if (baseline().value(it.key()) != *it)
            changed.insert(it.key(), *it);
    }
    QVariantMap signalled;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Looks through all signals so far for the one with the new frequency. The fields are
            // then checked in that one map, so a frequency written first and a mode written after
            // it would fail.
            for (const QVariantMap &change : std::as_const(m_changes.changes)) {
                if (change.value(u"Freq"_s) == taken.value(u"Freq"_s))
                    signalled = change;
            }
            return !signalled.isEmpty();
        }(),
        kWait);
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        QCOMPARE(signalled.value(it.key()), *it);
}

// Band decoders and amplifiers listen on the same port as the bridge: each binds it too.
void TestUdpBridge::sharesThePortWithOtherListeners()
{
    QUdpSocket decoder;
    // The bridge already holds this port, so the bind succeeds only if both sides have allowed
    // sharing. The socket stays open while the second bridge binds the same port as a third.
    QVERIFY2(decoder.bind(QHostAddress::LocalHost, m_radio1Port,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint),
             qPrintable(decoder.errorString()));
    Program second(u"second"_s);
    quint16 port = 0;
    QVERIFY(start(second, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:%1"_s.arg(m_radio1Port)}, &port));
    QCOMPARE(port, m_radio1Port);
    QVERIFY(second.terminate());
}

void TestUdpBridge::neverTakesBackItsOwnDatagrams()
{
    // Sending to a LAN and listening on it: what it sent comes back to it, as broadcasts do.
    Program both(u"both"_s);
    quint16 port = 0;
    QVERIFY(start(both, {u"--send"_s, m_echo.address(), u"--listen"_s, u"127.0.0.1:0"_s}, &port));
    QVERIFY(m_pc.putAll(
        {{u"Freq"_s, 7.01}, {u"Mode"_s, longValue(2)}, {u"PTT"_s, longValue(1)}, {u"CAT"_s, longValue(1)}}));
    // The test plays the network here: m_echo catches what the program sends, and m_logger hands
    // the same bytes back to the port it listens on.
    const QByteArray stale =
        waitFor(m_echo, [](const QByteArray &d) { return field(d, u"Freq"_s) == u"701000"_s; });
    QVERIFY(!stale.isEmpty());
    QVERIFY(m_pc.putAll({{u"Freq"_s, 14.2}, {u"Mode"_s, longValue(1)}, {u"PTT"_s, longValue(0)}}));
    const QByteArray fresh =
        waitFor(m_echo, [](const QByteArray &d) { return field(d, u"Freq"_s) == u"1420000"_s; });
    QVERIFY(!fresh.isEmpty());
    // Back it goes, the old reading last: taken, it would turn Rigbus back to CW and transmitting.
    for (const QByteArray &datagram : {stale, fresh, stale, stale})
        QVERIFY(m_logger.send(datagram, port));
    // A foreign reading closes the row. Once its 21.3 MHz is in, the four before it have been
    // dealt with, and as it carries no mode or transmit state, both still show what the echoes did
    // to them.
    QVERIFY(m_logger.send(freqOnly(1, 2130000), port));
    QVERIFY(waitForFreq(21.3));
    QCOMPARE(m_pc.value(u"Mode"_s), longValue(1));
    QCOMPARE(m_pc.value(u"PTT"_s), longValue(0));
    // The logger's reading goes out, to the LAN it came from.
    QVERIFY(
        !waitFor(m_echo, [](const QByteArray &d) { return field(d, u"Freq"_s) == u"2130000"_s; }).isEmpty());
    QVERIFY(both.terminate());
    const QString summary = summaryOf(both);
    QVERIFY2(summary.contains(u"took 1 RadioInfo"_s), qPrintable(summary));
    // Two stale copies at the end, one at the start and the fresh one make 4. The comma and blank
    // before the number keep 14 from matching as 4.
    QVERIFY2(summary.contains(u", 4 of its own"_s), qPrintable(summary));
    QVERIFY2(summary.contains(u"dropped 0 bad"_s), qPrintable(summary));
}

void TestUdpBridge::badInputChangesNothing_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("kind"); // as logged; empty: passed over without a warning

    // Each bad one carries a mode and transmitting: taken in part, they would show.
    const QByteArray tail = "<Mode>USB</Mode><IsTransmitting>True</IsTransmitting></RadioInfo>";
    QTest::newRow("plain text") << QByteArray("hello") << u"not well-formed XML"_s;
    QTest::newRow("cut short") << QByteArray("<RadioInfo><Freq>1407400</Freq><Mode>USB</Mode>")
                               << u"not well-formed XML"_s;
    QTest::newRow("crossed tags") << QByteArray("<RadioInfo><Freq>1407400</RadioInfo></Freq>")
                                  << u"not well-formed XML"_s;
    QTest::newRow("empty") << QByteArray() << u"not well-formed XML"_s;
    // The padding alone is one byte over 8192, so the datagram is too large whatever the elements
    // around it add.
    QTest::newRow("8 KiB and a byte")
        << "<RadioInfo><Freq>1407400</Freq><Pad>" + QByteArray(8193, 'x') + "</Pad>" + tail << u"too large"_s;
    QTest::newRow("60 KiB") << "<RadioInfo><Freq>1407400</Freq><Pad>" + QByteArray(60000, 'x') + "</Pad>" +
                                   tail
                            << u"too large"_s;
    QTest::newRow("no Freq") << "<RadioInfo><TXFreq>1407400</TXFreq>" + tail << u"no Freq"_s;
    QTest::newRow("negative") << "<RadioInfo><Freq>-1407400</Freq>" + tail << u"bad frequency"_s;
    QTest::newRow("NaN") << "<RadioInfo><Freq>NaN</Freq>" + tail << u"bad frequency"_s;
    QTest::newRow("absurd") << "<RadioInfo><Freq>99999999999999</Freq>" + tail << u"bad frequency"_s;
    QTest::newRow("zero") << "<RadioInfo><Freq>0</Freq>" + tail << u"bad frequency"_s;
    QTest::newRow("negative TXFreq") << "<RadioInfo><Freq>1407400</Freq><TXFreq>-5</TXFreq>" + tail
                                     << u"bad frequency"_s;
    // The frequency is good, but one unreadable field refuses the whole datagram, its mode and
    // transmit state included.
    QTest::newRow("boolean neither") << "<RadioInfo><Freq>1407400</Freq><IsSplit>maybe</IsSplit>" + tail
                                     << u"bad value"_s;
    QTest::newRow("a contact, not a radio")
        << QByteArray("<contactinfo><call>DL1ABC</call><rxfreq>1407400</rxfreq></contactinfo>") << QString();
}

void TestUdpBridge::badInputChangesNothing()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, kind);

    QVERIFY(m_pc.putAll(baseline()));
    // How many of this kind have been sent so far, this one included; the totals are checked in
    // badInputIsCountedByKind.
    const int sent = ++m_badSent[kind.isEmpty() ? u"other"_s : kind];
    QVERIFY(m_logger.send(datagram, m_badPort));
    const qint64 sentinel = ++m_sentinel;
    QVERIFY(m_logger.send(freqOnly(1, sentinel), m_badPort));
    ++m_badSentinels;
    // The sentinel went to the same port after the bad datagram, so when its frequency shows, the
    // bad one has been handled and the record can be compared.
    QVERIFY(waitForFreq(double(sentinel) / 1e5));
    QVariantMap expected = baseline();
    expected.insert(u"Freq"_s, double(sentinel) / 1e5);
    expected.insert(u"Band"_s, longValue(7));
    QCOMPARE(record(), expected);
    // The first of a kind is told at once (the line may still be in the pipe); the next ones of it
    // within the window are only counted.
    const QString line = u"(%1)"_s.arg(kind);
    if (!kind.isEmpty() && sent == 1)
        QTRY_COMPARE_WITH_TIMEOUT(m_bad.lines(line), 1, kWait);
    if (kind.isEmpty())
        QCOMPARE(m_bad.lines(u"contactinfo"_s), 0);
    QVERIFY(m_bad.isRunning());
}

void TestUdpBridge::badInputIsCountedByKind()
{
    // The expected numbers come from the rows that ran. After the whole table that is 13 bad, 4 of
    // them not well-formed XML, 1 other message, and 14 RadioInfo taken, which are the sentinels.
    QVERIFY(!m_badSent.empty());
    // The totals are read after the program has ended, so m_bad cannot be used by a test placed
    // after this one.
    QVERIFY(m_bad.terminate());
    const QString summary = summaryOf(m_bad);
    QVERIFY2(summary.contains(u"took %1 RadioInfo"_s.arg(m_badSentinels)), qPrintable(summary));
    QVERIFY2(summary.contains(u", %1 other messages"_s.arg(m_badSent[u"other"_s])), qPrintable(summary));
    int bad = 0;
    for (const auto &[kind, count] : m_badSent) {
        if (kind == u"other"_s)
            continue;
        bad += count;
        QVERIFY2(summary.contains(u"%1 %2"_s.arg(count).arg(kind)), qPrintable(summary));
    }
    QVERIFY2(summary.contains(u"dropped %1 bad"_s.arg(bad)), qPrintable(summary));
}

void TestUdpBridge::floodLeavesMemoryFlat()
{
    Program flood(u"flood"_s);
    quint16 port = 0;
    QVERIFY(start(flood, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s}, &port));
    const QList<QByteArray> bad = {
        QByteArray("<RadioInfo><Freq>1407400</Freq>"),
        QByteArray("<RadioInfo><Mode>CW</Mode></RadioInfo>"),
        QByteArray("<RadioInfo><Freq>nan</Freq></RadioInfo>"),
        QByteArray("<RadioInfo><Freq>1407400</Freq><IsSplit>perhaps</IsSplit></RadioInfo>"),
        QByteArray("\x00\x01 not XML at all"),
    };
    const QByteArray large =
        "<RadioInfo><Freq>1407400</Freq><Pad>" + QByteArray(9000, 'x') + "</Pad></RadioInfo>";
    // Sends `count` bad datagrams in bursts of 100, each closed by a good reading whose change
    // must come back before the next burst. Within a burst the datagrams 49 and 99 are the large
    // one, and the others go round the five small ones. False when a send fails or a reading does
    // not show up in time.
    const auto send = [&](int count) {
        for (int i = 0; i < count;) {
            for (int n = 0; n < 100 && i < count; ++n, ++i) {
                if (!m_logger.send(i % 50 == 49 ? large : bad.at(i % bad.size()), port))
                    return false;
            }
            // The socket holds a few hundred kilobytes: the flood goes at the pace the bridge takes
            // it, so that every datagram of it is looked at, and a good reading closes each burst.
            const double mhz = double(++m_sentinel) / 1e5;
            // Cleared before the reading goes out, so that seen() looks at nothing older than this
            // burst.
            m_changes.changes.clear();
            if (!m_logger.send(freqOnly(1, m_sentinel), port))
                return false;
            const auto seen = [&] {
                return !m_changes.changes.isEmpty() && m_changes.changes.constLast().value(u"Freq"_s) == mhz;
            };
            QSignalSpy changed(&m_changes, &ChangeWatch::changed);
            // Tested before waiting: the change may have come in while send() was waiting for a
            // full buffer. Each wake-up tests again, since a signal may be for another change.
            while (!seen()) {
                if (!changed.wait(kWait))
                    return false;
            }
        }
        return true;
    };
    // A first flood pays for whatever the first lines and the allocator's caches cost (and fills
    // AddressSanitizer's quarantine): from there on, memory stays where it is.
    QVERIFY(send(20000));
    const qint64 before = ProcStats::statusKiB(flood.pid(), "VmRSS");
    QVERIFY(before > 0);

    // 100000 datagrams against a limit of 2048 KiB is about 21 bytes for each, so keeping even a
    // small piece of every datagram would go over it.
    QVERIFY(send(100000));
    // And it still answers: the flood's last reading is in.
    const qint64 grew = ProcStats::statusKiB(flood.pid(), "VmRSS") - before;
    qInfo("resident memory before %lld KiB, grew by %lld KiB", before, grew);
    // AddressSanitizer's allocator and shadow memory move by a few MiB of their own.
    const qint64 allowedKiB = qEnvironmentVariableIsSet("ASAN_OPTIONS") ? 8192 : 2048;
    QVERIFY2(grew < allowedKiB, qPrintable(u"grew by %1 KiB"_s.arg(grew)));
    // The flood is told about, not written out line by line.
    QVERIFY2(flood.lines(u"dropped a datagram"_s) < 100,
             qPrintable(u"%1 lines"_s.arg(flood.lines(u"dropped a datagram"_s))));
    QVERIFY(flood.terminate());
    const QRegularExpression dropped(u"dropped (\\d+) bad"_s);
    const qint64 count = dropped.match(summaryOf(flood)).captured(1).toLongLong();
    // The floods sent 120000 bad ones. This many counted shows that the datagrams really reached
    // the parser and were not lost in the socket, without which flat memory would prove nothing.
    QVERIFY2(count >= 100000, qPrintable(summaryOf(flood)));
}

// Senders faster than the bridge can parse must not keep it from everything else: asked to stop
// in the middle of a flood without a pause, it ends while the flood is still going on.
void TestUdpBridge::nonStopFloodLeavesItAnswering()
{
    Program flood(u"non-stop"_s);
    quint16 port = 0;
    QVERIFY(start(flood, {u"--no-send"_s, u"--listen"_s, u"127.0.0.1:0"_s}, &port));
    std::atomic<bool> stop{false};
    std::atomic<int> flooding{0};
    std::vector<std::thread> senders;
    for (int k = 0; k < 4; ++k) {
        // Raised here and not in the thread, so that the count is 4 as soon as the loop is done,
        // however late the threads start. Each thread lowers it when it stops sending.
        ++flooding;
        senders.emplace_back([&] {
            // A plain socket for each thread: QUdpSocket objects belong to the thread they live
            // in, and no pause between datagrams is wanted here.
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            static const QByteArray bad("<RadioInfo><Freq>nan</Freq></RadioInfo>");
            // Bounded in time, and over as soon as the test has its answer.
            QElapsedTimer clock;
            clock.start();
            while (!stop && clock.elapsed() < kWait)
                ::sendto(fd, bad.constData(), size_t(bad.size()), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to);
            ::close(fd);
            --flooding;
        });
    }
    // One logged drop shows that the flood is reaching the program before it is asked to stop.
    QTRY_VERIFY_WITH_TIMEOUT(flood.lines(u"dropped a datagram"_s) > 0, kWait);
    const bool ended = flood.terminate();
    // Read before `stop` is set: from then on the threads end because they were told to, and the
    // number would say nothing about when the bridge ended.
    const int stillFlooding = flooding;
    stop = true;
    for (std::thread &sender : senders)
        sender.join();
    QVERIFY(ended);
    QVERIFY2(stillFlooding == 4, "the bridge ended only once the flood was over");
}

void TestUdpBridge::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    // `error` is a piece of the message that must appear on standard error, not the whole text.
    QTest::newRow("send without a port") << QStringList{u"--send"_s, u"127.0.0.1"_s} << u"--send:"_s;
    QTest::newRow("send to port 0") << QStringList{u"--send"_s, u"127.0.0.1:0"_s} << u"names no port"_s;
    QTest::newRow("send to a name") << QStringList{u"--send"_s, u"logger:12060"_s} << u"no IP address"_s;
    QTest::newRow("listen on a word") << QStringList{u"--listen"_s, u"all"_s} << u"--listen:"_s;
    QTest::newRow("radio 0") << QStringList{u"--radio"_s, u"0"_s} << u"--radio"_s;
    QTest::newRow("repeat too fast") << QStringList{u"--repeat-ms"_s, u"5"_s} << u"--repeat-ms"_s;
    QTest::newRow("repeat slower than loggers")
        << QStringList{u"--repeat-ms"_s, u"60000"_s} << u"--repeat-ms"_s;
    // Without --listen, --no-send leaves neither of the two directions.
    QTest::newRow("nothing to do") << QStringList{u"--no-send"_s} << u"nothing to do"_s;
    QTest::newRow("send and no-send")
        << QStringList{u"--no-send"_s, u"--send"_s, u"127.0.0.1:1"_s} << u"contradict"_s;
    QTest::newRow("follow-active without listen") << QStringList{u"--follow-active"_s} << u"needs --listen"_s;
    QTest::newRow("an argument") << QStringList{u"12060"_s} << u"unexpected argument"_s;
}

void TestUdpBridge::badCommandLinesAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);

    // Run directly, because the exit code and standard error are what is tested. A program that
    // accepted its arguments would go on running and fail the wait below.
    QProcess process;
    process.setProcessEnvironment(m_pc.environment());
    process.start(kUdp, args);
    QVERIFY(process.waitForFinished(kWait));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString text = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(text.startsWith(u"rigbus-udp: "_s) && text.contains(error), qPrintable(text));
}

// An application object without a GUI: the sockets and D-Bus need an event loop, but no display.
// The moc file is included below because the Q_OBJECT classes are defined in this source file.
QTEST_GUILESS_MAIN(TestUdpBridge)
#include "tst_udp_bridge.moc"
