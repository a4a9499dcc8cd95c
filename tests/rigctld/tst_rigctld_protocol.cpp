// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol text alone: which lines become requests, and the bytes each kind of answer is.
#include "RigctlProtocol.h"
#include "RigctlServer.h"
#include "VfoTarget.h"

#include <IpEndpoint.h>
#include <QTest>

using namespace RigctlProtocol;
using namespace Qt::Literals::StringLiterals;

// Checks the text layer of the rigctld protocol as a set of Qt Test cases: command lines going in,
// answer bytes and log text coming out, plus frequency, VFO name and listen address parsing. Apart
// from the state dump, each check is a pair: the slot ending in _data builds a table, and Qt Test
// then runs the slot of the same name once per row. Columns are fetched by name, so a QFETCH must
// match its addColumn in both name and type. The functions under test are called directly with
// values, without a socket or a radio, and no state is shared between rows.
class TestRigctldProtocol : public QObject
{
    Q_OBJECT

private slots:
    void linesBecomeRequests_data();
    void linesBecomeRequests();
    void answersAreWhatHamlibReads_data();
    void answersAreWhatHamlibReads();
    void frequencies_data();
    void frequencies();
    void clientBytesAreEscapedForTheLog_data();
    void clientBytesAreEscapedForTheLog();
    void rejectionsQuoteTheLineEscaped_data();
    void rejectionsQuoteTheLineEscaped();
    void dumpStateIsCompleteForHamlib();
    void vfoNamesFindTheRecordsValues_data();
    void vfoNamesFindTheRecordsValues();
    void listenAddresses_data();
    void listenAddresses();
};

void TestRigctldProtocol::linesBecomeRequests_data()
{
    // Values are streamed into a row in the order the columns are added here, so moving a column
    // means reordering the rows too.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("longName"); // empty: rejected
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<char>("separator"); // 0: not extended
    QTest::addColumn<QString>("vfo");    // named in front of the arguments

    QTest::newRow("short read") << QByteArray("f") << u"get_freq"_s << QStringList{} << char(0) << QString();
    QTest::newRow("CR LF line end") << QByteArray("f\r") << u"get_freq"_s << QStringList{} << char(0)
                                    << QString();
    // Arguments stay text at this stage. The decimals survive parsing, and turning them into Hz is
    // covered separately by the frequencies table.
    QTest::newRow("set as NET rigctl sends it") << QByteArray("F 7074000.000000") << u"set_freq"_s
                                                << QStringList{u"7074000.000000"_s} << char(0) << QString();
    // A run of mixed blanks counts as one gap: the space, tab, space before 2400 must not yield
    // empty arguments, which would make the count wrong.
    QTest::newRow("tabs between arguments") << QByteArray("M\tUSB \t 2400") << u"set_mode"_s
                                            << QStringList{u"USB"_s, u"2400"_s} << char(0) << QString();
    QTest::newRow("long name") << QByteArray("\\get_vfo_info VFOA") << u"get_vfo_info"_s
                               << QStringList{u"VFOA"_s} << char(0) << QString();
    // A plus sign asks for the extended form with newline as separator. The other prefixes tested,
    // semicolon and pipe, are themselves the separator.
    QTest::newRow("extended") << QByteArray("+f") << u"get_freq"_s << QStringList{} << '\n' << QString();
    QTest::newRow("extended, own separator")
        << QByteArray(";\\set_ptt 1") << u"set_ptt"_s << QStringList{u"1"_s} << ';' << QString();
    QTest::newRow("pipe separator") << QByteArray("|m") << u"get_mode"_s << QStringList{} << '|' << QString();
    QTest::newRow("unknown") << QByteArray("Y") << QString() << QStringList{} << char(0) << QString();
    QTest::newRow("unknown long") << QByteArray("\\frobnicate") << QString() << QStringList{} << char(0)
                                  << QString();
    // A short command is a single letter, so "fm" is neither f followed by m nor f with an
    // argument.
    QTest::newRow("letters glued on")
        << QByteArray("fm") << QString() << QStringList{} << char(0) << QString();
    QTest::newRow("argument missing")
        << QByteArray("T") << QString() << QStringList{} << char(0) << QString();
    QTest::newRow("argument too many")
        << QByteArray("v VFOA VFOB") << QString() << QStringList{} << char(0) << QString();
    // The leading VFO name is lifted out into vfo and does not count as an argument, which is why
    // args is empty although a word follows the command.
    QTest::newRow("read for a VFO") << QByteArray("f VFOB") << u"get_freq"_s << QStringList{} << char(0)
                                    << u"VFOB"_s;
    QTest::newRow("set for a VFO, as hamlib sends it in VFO mode")
        << QByteArray("M VFOA PKTUSB 2400") << u"set_mode"_s << QStringList{u"PKTUSB"_s, u"2400"_s} << char(0)
        << u"VFOA"_s;
    QTest::newRow("PTT for the current VFO")
        << QByteArray("+T currVFO 1") << u"set_ptt"_s << QStringList{u"1"_s} << '\n'
        << u"currVFO"_s;
    QTest::newRow("VFO hamlib does not name")
        << QByteArray("f VFOZ") << QString() << QStringList{} << char(0) << QString();
    // Here the VFO name is the value being set, so it must stay in args with vfo left empty.
    // Lifting it out as for other commands would leave set_vfo without its argument.
    QTest::newRow("set_vfo's own VFO is its argument")
        << QByteArray("V VFOB") << u"set_vfo"_s << QStringList{u"VFOB"_s} << char(0) << QString();
    // Only one leading name can be the VFO. The second is left over as an argument that get_freq
    // does not take, so the line is refused.
    QTest::newRow("two VFOs") << QByteArray("f VFOA VFOB") << QString() << QStringList{} << char(0)
                              << QString();
    QTest::newRow("prefix alone") << QByteArray("+") << QString() << QStringList{} << char(0) << QString();
    // The explicit length keeps the NUL in the array. Built from the literal alone it would stop
    // at the NUL and become plain "f", which is a valid request.
    QTest::newRow("NUL") << QByteArray("f\0", 2) << QString() << QStringList{} << char(0) << QString();
    QTest::newRow("high bytes") << QByteArray("F \xc3\xa9") << QString() << QStringList{} << char(0)
                                << QString();
}

void TestRigctldProtocol::linesBecomeRequests()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, longName);
    QFETCH(QStringList, args);
    QFETCH(char, separator);
    QFETCH(QString, vfo);

    const Parsed parsed = parse(line);
    // Exactly one of request and rejection must be set. Checking both sides catches a result that
    // carries both or neither.
    QCOMPARE(parsed.request.has_value(), !longName.isEmpty());
    QCOMPARE(parsed.rejection.has_value(), longName.isEmpty());
    // Rejected rows end here, since the checks below dereference the request.
    if (!parsed.request)
        return;
    QCOMPARE(parsed.request->longName, longName);
    QCOMPARE(parsed.request->args, args);
    QCOMPARE(parsed.request->vfo, vfo);
    // The separator is compared only for extended requests. What a plain request holds there is
    // left open.
    QCOMPARE(parsed.request->extended, separator != 0);
    if (separator)
        QCOMPARE(parsed.request->separator, separator);
}

void TestRigctldProtocol::answersAreWhatHamlibReads_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<Record>>("records");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("bytes");

    const QList<Record> freq{{u"Frequency"_s, u"14074000"_s}};
    const QList<Record> mode{{u"Mode"_s, u"USB"_s}, {u"Passband"_s, u"2400"_s}};
    // A plain read that succeeds is the bare values, one per line, with no RPRT line. The labels
    // in the records appear only in the extended form.
    QTest::newRow("plain read") << QByteArray("f") << freq << 0 << QByteArray("14074000\n");
    QTest::newRow("plain read, two values") << QByteArray("m") << mode << 0 << QByteArray("USB\n2400\n");
    QTest::newRow("extended read") << QByteArray("+m") << mode << 0
                                   << QByteArray("get_mode:\nMode: USB\nPassband: 2400\nRPRT 0\n");
    // The separator stands between the parts, but the answer as a whole still ends in a newline.
    QTest::newRow("extended read, separator")
        << QByteArray(";f") << freq << 0 << QByteArray("get_freq:;Frequency: 14074000;RPRT 0\n");
    // A success without records is a set, and in the plain form its entire answer is the RPRT 0
    // line.
    QTest::newRow("plain set") << QByteArray("F 7074000") << QList<Record>{} << 0 << QByteArray("RPRT 0\n");
    QTest::newRow("extended set") << QByteArray("+F 7074000") << QList<Record>{} << 0
                                  << QByteArray("set_freq: 7074000\nRPRT 0\n");
    // The code is sent negated. Writing -5 out as bytes, while the row names the enumerator, also
    // pins the numeric value of TimedOut, so renumbering the enum fails here.
    QTest::newRow("plain failure") << QByteArray("f") << QList<Record>{} << int(TimedOut)
                                   << QByteArray("RPRT -5\n");
    // The header carries the long name without the backslash, and it is sent on failure too, ahead
    // of the RPRT line.
    QTest::newRow("extended failure")
        << QByteArray("|\\get_freq") << QList<Record>{} << int(TimedOut) << QByteArray("get_freq:|RPRT -5\n");
    // The header repeats the VFO as well as the arguments, with the VFO first, although parsing
    // keeps them apart.
    QTest::newRow("extended read for a VFO")
        << QByteArray("+f VFOB") << freq << 0 << QByteArray("get_freq: VFOB\nFrequency: 14074000\nRPRT 0\n");
    QTest::newRow("extended set for a VFO") << QByteArray("+F VFOA 7074000") << QList<Record>{} << 0
                                            << QByteArray("set_freq: VFOA 7074000\nRPRT 0\n");
    QTest::newRow("a VFO the record holds nothing of")
        << QByteArray("m VFOB") << QList<Record>{} << int(NotTargetable) << QByteArray("RPRT -12\n");
    QTest::newRow("chk_vfo bare") << QByteArray("\\chk_vfo") << QList<Record>{{u"ChkVFO"_s, u"0"_s}} << 0
                                  << QByteArray("0\n");
    // chk_vfo is the exception among extended answers: the label is added, but there is neither a
    // header nor a closing RPRT line.
    QTest::newRow("chk_vfo labelled")
        << QByteArray("+\\chk_vfo") << QList<Record>{{u"ChkVFO"_s, u"0"_s}} << 0 << QByteArray("ChkVFO: 0\n");
}

void TestRigctldProtocol::answersAreWhatHamlibReads()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<Record>, records);
    QFETCH(int, error);
    QFETCH(QByteArray, bytes);

    // The request comes from the real parser, so a row covers the whole way from line to bytes,
    // including the separator and VFO that the answer repeats.
    const Parsed parsed = parse(line);
    QVERIFY(parsed.request);
    // Error 0 selects the success form. Any other code selects the failure form, and the row's
    // records are then not used.
    QCOMPARE(error == 0 ? answer(*parsed.request, records) : failure(*parsed.request, Error(error)), bytes);
}

void TestRigctldProtocol::frequencies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("hz");
    QTest::addColumn<int>("error");

    QTest::newRow("whole Hz") << u"14074000"_s << qint64(14074000) << int(Ok);
    QTest::newRow("as hamlib prints it") << u"7074000.000000"_s << qint64(7074000) << int(Ok);
    QTest::newRow("exponent") << u"1.4074e7"_s << qint64(14074000) << int(Ok);
    // Truncating would give 7074000, so this row tells rounding from a plain cast.
    QTest::newRow("fraction rounds") << u"7074000.6"_s << qint64(7074001) << int(Ok);
    // Together with the next row this fixes the lower limit as inclusive: 30000 passes and 29999
    // does not.
    QTest::newRow("lowest") << u"30000"_s << kLowestHz << int(Ok);
    QTest::newRow("below the range") << u"29999"_s << qint64(0) << int(OutOfDomain);
    QTest::newRow("above the range") << u"470000001"_s << qint64(0) << int(OutOfDomain);
    // A negative number is still a number, so it is out of range rather than malformed.
    QTest::newRow("negative") << u"-7074000"_s << qint64(0) << int(OutOfDomain);
    QTest::newRow("NaN") << u"nan"_s << qint64(0) << int(InvalidParameter);
    // Minus infinity also lies below the range, yet it must be reported as invalid. A range check
    // made before the test for finite values would give the wrong error.
    QTest::newRow("infinite") << u"-inf"_s << qint64(0) << int(InvalidParameter);
    // The whole text has to be a number; a leading 14 is not enough.
    QTest::newRow("words") << u"14MHz"_s << qint64(0) << int(InvalidParameter);
}

void TestRigctldProtocol::frequencies()
{
    QFETCH(QString, text);
    QFETCH(qint64, hz);
    QFETCH(int, error);

    const FrequencyArg freq = parseFrequency(text);
    QCOMPARE(int(freq.error), error);
    // On failure hz is not looked at, and the 0 in those rows is only a filler.
    if (error == Ok)
        QCOMPARE(freq.hz, hz);
}

void TestRigctldProtocol::clientBytesAreEscapedForTheLog_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("printable ASCII") << QByteArray("F 14074000") << u"F 14074000"_s;
    // The backslash is printable and is not doubled, so long command names appear in the log as
    // they were sent.
    QTest::newRow("a long name keeps its backslash") << QByteArray("\\chk_vfo") << u"\\chk_vfo"_s;
    // CR, LF and tab get their short escapes. Other control bytes, DEL and bytes from 0x80 up
    // become \x and two lowercase hex digits.
    QTest::newRow("line ends") << QByteArray("q\r\n") << u"q\\r\\n"_s;
    QTest::newRow("tab") << QByteArray("M\tUSB") << u"M\\tUSB"_s;
    QTest::newRow("terminal escape") << QByteArray("\x1b[2J") << u"\\x1b[2J"_s;
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << u"a\\x00b"_s;
    QTest::newRow("bell and DEL") << QByteArray("\a\x7f") << u"\\x07\\x7f"_s;
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << u"caf\\xe9"_s;
    // Escaping works byte by byte without decoding, so one accented letter in UTF-8 gives two
    // escapes.
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << u"caf\\xc3\\xa9"_s;
}

void TestRigctldProtocol::clientBytesAreEscapedForTheLog()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    QCOMPARE(escapedForLog(bytes), logged);
}

// What the log says of a line that never became a request: the client's bytes, none of them raw.
void TestRigctldProtocol::rejectionsQuoteTheLineEscaped_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("control and non-ASCII bytes") << QByteArray("F \x1b[2J\xe9") << u"F \\x1b[2J\\xe9"_s;
    QTest::newRow("a tab inside an unknown command") << QByteArray("Y\tz") << u"Y\\tz"_s;
    // The match is by substring, so this row asks only for the command name and leaves open
    // whether the argument is quoted.
    QTest::newRow("unknown long command") << QByteArray("\\frob 1") << u"\\frob"_s;
    QTest::newRow("VFO hamlib does not name") << QByteArray("f VFOZ") << u"VFOZ"_s;
}

void TestRigctldProtocol::rejectionsQuoteTheLineEscaped()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, quoted);

    const Parsed parsed = parse(line);
    QVERIFY(parsed.rejection);
    const QString &why = parsed.rejection->why;
    QVERIFY2(why.contains(quoted), qPrintable(why));
    // Finding the quoted part does not rule out a raw byte elsewhere in the message, so the entire
    // text is checked to lie within 0x20 to 0x7e.
    for (const QChar c : why)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(why));
}

void TestRigctldProtocol::dumpStateIsCompleteForHamlib()
{
    // hamlib reads a fixed number of lines, then key=value lines up to "done".
    const QList<QByteArray> lines = dumpState(u"1.0"_s).split('\n');
    QCOMPARE(lines.value(0), QByteArray("1"));
    QVERIFY(lines.contains("done"));
    // The text ends in a newline, so split leaves an empty last element and the final real line is
    // the one before it.
    QCOMPARE(lines.at(lines.size() - 2), QByteArray("done"));
    // These limits must agree with parseFrequency, which accepts 30000 and refuses 470000001. The
    // trailing space makes sure the upper number ends there.
    QVERIFY(lines.value(3).startsWith("30000.000000 470000000.000000 "));
    QVERIFY(lines.contains("ptt_type=0x1"));
    // Frequency, mode and PTT targetable: hamlib never switches VFOs to read the other one.
    QVERIFY(lines.contains("targetable_vfo=0x83"));
}

void TestRigctldProtocol::vfoNamesFindTheRecordsValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("recordVfo"); // 0 A, 1 B, 2 memory
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("target");

    const int current = int(VfoTarget::Current), transmit = int(VfoTarget::Transmit),
              unheld = int(VfoTarget::Unheld);
    QTest::newRow("none named") << QString() << 1 << false << current;
    QTest::newRow("currVFO") << u"currVFO"_s << 0 << true << current;
    QTest::newRow("A on A") << u"VFOA"_s << 0 << false << current;
    QTest::newRow("Main on A") << u"Main"_s << 0 << false << current;
    QTest::newRow("B on B") << u"VFOB"_s << 1 << false << current;
    // A record holds values for the VFO it is on and, in split, for the transmit side. With split
    // off, the other VFO has nothing to report.
    QTest::newRow("B on A") << u"VFOB"_s << 0 << false << unheld;
    QTest::newRow("B on A in split") << u"VFOB"_s << 0 << true << transmit;
    QTest::newRow("Sub on A in split") << u"Sub"_s << 0 << true << transmit;
    // Transmit means the opposite VFO, not always B: with the record on B in split, A is the
    // transmit side.
    QTest::newRow("A on B in split") << u"VFOA"_s << 1 << true << transmit;
    // Without split the radio transmits where it receives, so TX resolves to the current values.
    QTest::newRow("TX without split") << u"TX"_s << 0 << false << current;
    QTest::newRow("TX in split") << u"TX"_s << 1 << true << transmit;
    QTest::newRow("RX in split") << u"RX"_s << 0 << true << current;
    QTest::newRow("C") << u"VFOC"_s << 0 << true << unheld;
    QTest::newRow("memory on A") << u"MEM"_s << 0 << false << unheld;
    QTest::newRow("memory on memory") << u"MEM"_s << 2 << false << current;
    // On memory there is no opposite VFO, so split does not turn A into the transmit side.
    QTest::newRow("A on memory in split") << u"VFOA"_s << 2 << true << unheld;
    QTest::newRow("the VFO side on memory") << u"VFO"_s << 2 << false << unheld;
}

void TestRigctldProtocol::vfoNamesFindTheRecordsValues()
{
    QFETCH(QString, name);
    QFETCH(int, recordVfo);
    QFETCH(bool, split);
    QFETCH(int, target);
    QCOMPARE(int(vfoTarget(name, recordVfo, split)), target);
}

void TestRigctldProtocol::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<int>("port");

    QTest::newRow("default") << u"127.0.0.1:4534"_s << u"127.0.0.1"_s << 4534;
    // The brackets only separate the address from the port and are not part of the result.
    QTest::newRow("IPv6 in brackets") << u"[::1]:4534"_s << u"::1"_s << 4534;
    // Port 0 is accepted, and binding to it lets the system choose a free port.
    QTest::newRow("any free port") << u"127.0.0.1:0"_s << u"127.0.0.1"_s << 0;
    QTest::newRow("no port") << u"127.0.0.1"_s << QString() << 0;
    // One past the largest 16-bit port. If it wrapped it would become 0, which the row above
    // accepts, so the range must be checked before narrowing.
    QTest::newRow("port too big") << u"127.0.0.1:65536"_s << QString() << 0;
    QTest::newRow("port in words") << u"127.0.0.1:rig"_s << QString() << 0;
    // Only numeric addresses are taken; names are not looked up.
    QTest::newRow("host name") << u"localhost:4534"_s << QString() << 0;
    QTest::newRow("port alone") << u":4534"_s << QString() << 0;
}

void TestRigctldProtocol::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);

    const auto parsed = parseIpEndpoint(text);
    QCOMPARE(parsed.has_value(), !address.isEmpty());
    if (!parsed)
        return;
    // Addresses are compared as parsed values, so the spelling of an IPv6 address does not matter.
    QCOMPARE(parsed->address, QHostAddress(address));
    QCOMPARE(int(parsed->port), port);
}

// Runs with a core application only, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestRigctldProtocol)
#include "tst_rigctld_protocol.moc"
