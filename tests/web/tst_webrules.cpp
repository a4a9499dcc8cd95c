// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of tarn-web that need no socket: who is let in, what a page may ask, the token file, and
// where a request's head and body end.
#include <Access.h>
#include <Log.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <RequestFramer.h>
#include <TokenFile.h>
#include <WebProtocol.h>

#include <sys/stat.h>

// Pins the pure rules of the web server with Qt Test, which runs each private slot once, or once
// per row where a slot of the same name ending in _data fills a table. The table slots hold inputs
// and expected results, and the slot beside them fetches one row and compares. Access judges a
// request, LimitedWarnings a log line, WebProtocol turns messages into commands and state into
// JSON, TokenFile works in a real temporary folder, and RequestFramer is fed raw bytes. The tests
// share a constant token and a list of captured log lines, which the test that uses it clears
// first.
class TestWebRules : public QObject
{
    Q_OBJECT

private slots:
    void tokenNeededOffLoopback_data();
    void tokenNeededOffLoopback();
    void sameSecret();
    void access_data();
    void access();
    void refusalsAreLimitedPerPeer();
    void floodOfWarningsIsCounted_data();
    void floodOfWarningsIsCounted();
    void parse_data();
    void parse();
    void parseAntenna_data();
    void parseAntenna();
    void stateShowsWhatIsKnown();
    void stateShowsTheAntennas();
    void tokenFileIsMadeOnceForItsOwnerAlone();
    void tokenFileThatOthersCouldReadIsNarrowed();
    void tokenFileWithoutTokenIsRefused();
    void framing_data();
    void framing();
};

// Loopback needs no token in whatever spelling it comes; an address that other machines can reach
// does.
void TestWebRules::tokenNeededOffLoopback_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("needed");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << false;
    QTest::newRow("127.5.6.7") << "127.5.6.7" << false;
    QTest::newRow("::1") << "::1" << false;
    // The unspecified addresses mean every interface, the LAN ones included, so they count as off
    // loopback.
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("::") << "::" << true;
    QTest::newRow("lan") << "192.168.1.20" << true;
    // IPv4 loopback in IPv6 notation is still this machine and must not be taken for a remote
    // address.
    QTest::newRow("v4-mapped loopback") << "::ffff:127.0.0.1" << false;
}

void TestWebRules::tokenNeededOffLoopback()
{
    QFETCH(QString, address);
    QFETCH(bool, needed);
    QCOMPARE(Access::tokenNeededFor(QHostAddress(address)), needed);
}

void TestWebRules::sameSecret()
{
    QVERIFY(Access::sameSecret("0123456789abcdef", "0123456789abcdef"));
    // Differs only in the case of the last character: the comparison is exact and must reach the
    // end.
    QVERIFY(!Access::sameSecret("0123456789abcdef", "0123456789abcdeF"));
    // A correct beginning is not enough: 15 characters against 16 must fail.
    QVERIFY(!Access::sameSecret("0123456789abcdef", "0123456789abcde"));
    // Two empty values are equal and still refused, so a token that was never set cannot be
    // matched by a request that brings none.
    QVERIFY(!Access::sameSecret("", ""));
}

namespace {
// 32 hexadecimal digits, a form TokenFile accepts as well: one of the file tests stores this value
// and expects it back.
const QByteArray kToken = "00112233445566778899aabbccddeeff";
}

void TestWebRules::access_data()
{
    QTest::addColumn<bool>("tokenRequired");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("webSocket");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QString>("queryToken");
    QTest::addColumn<int>("status");

    const QString token = QString::fromLatin1(kToken);
    // The server's cookie sits between two others, so the header has to be split and searched by
    // name. The name carries the port, 8734 here, to match the one access() passes in.
    const QByteArray cookie = "a=b; tarn-web-8734=" + kToken + "; c=d";
    // Loopback: no token, but only loopback names.
    QTest::newRow("loopback page") << false << false << false << QByteArray("127.0.0.1:8734") << QByteArray()
                                   << QByteArray() << QString() << 200;
    QTest::newRow("localhost") << false << false << false << QByteArray("localhost:8734") << QByteArray()
                               << QByteArray() << QString() << 200;
    QTest::newRow("[::1]") << false << false << false << QByteArray("[::1]:8734") << QByteArray()
                           << QByteArray() << QString() << 200;
    // A foreign name can be made to resolve to 127.0.0.1. The connection then looks local, and
    // only the Host header shows which site the browser believes it is talking to.
    QTest::newRow("rebound name") << false << false << false << QByteArray("evil.example:8734")
                                  << QByteArray() << QByteArray() << QString() << 403;
    QTest::newRow("no host") << false << false << false << QByteArray() << QByteArray() << QByteArray()
                             << QString() << 403;
    QTest::newRow("loopback socket, own origin")
        << false << false << true << QByteArray("127.0.0.1:8734") << QByteArray("http://127.0.0.1:8734")
        << QByteArray() << QString() << 200;
    QTest::newRow("loopback socket, other site")
        << false << false << true << QByteArray("127.0.0.1:8734") << QByteArray("http://evil.example")
        << QByteArray() << QString() << 403;
    // An origin is scheme, host and port together, so another service on the same machine is
    // another origin.
    QTest::newRow("loopback socket, other port")
        << false << false << true << QByteArray("127.0.0.1:8734") << QByteArray("http://127.0.0.1:9000")
        << QByteArray() << QString() << 403;
    // Browsers send an Origin with a WebSocket handshake. A client without one is not a web page,
    // and is let in.
    QTest::newRow("loopback socket, no origin") << false << false << true << QByteArray("127.0.0.1:8734")
                                                << QByteArray() << QByteArray() << QString() << 200;
    // Off loopback: the token, in the cookie or the query.
    QTest::newRow("no token") << true << false << false << QByteArray("10.0.0.2:8734") << QByteArray()
                              << QByteArray() << QString() << 401;
    // Only the last digit is wrong. A token was brought, so the answer is 403 and not the 401 of
    // the row above.
    QTest::newRow("wrong token") << true << false << false << QByteArray("10.0.0.2:8734") << QByteArray()
                                 << QByteArray() << QStringLiteral("00112233445566778899aabbccddeefe") << 403;
    QTest::newRow("short token") << true << false << false << QByteArray("10.0.0.2:8734") << QByteArray()
                                 << QByteArray() << QStringLiteral("0011") << 403;
    QTest::newRow("query token") << true << false << false << QByteArray("10.0.0.2:8734") << QByteArray()
                                 << QByteArray() << token << 200;
    // Where a token is required the Host may be a name that is not loopback.
    QTest::newRow("cookie token") << true << false << false << QByteArray("station.lan:8734") << QByteArray()
                                  << cookie << QString() << 200;
    // Cookies are shared between the ports of a host, so one from a server on port 9000 can arrive
    // here. Even with the right value it counts as no token: 401, not 403.
    QTest::newRow("other port's cookie")
        << true << false << false << QByteArray("10.0.0.2:8734") << QByteArray()
        << QByteArray("tarn-web-9000=" + kToken) << QString() << 401;
    // Host names ignore case, so STATION.lan and station.lan are the same origin.
    QTest::newRow("socket, own origin")
        << true << false << true << QByteArray("station.lan:8734") << QByteArray("http://STATION.lan:8734")
        << cookie << QString() << 200;
    // The cookie is right, yet the origin decides: a browser may attach cookies to a socket that
    // another site's page opens.
    QTest::newRow("socket, other site")
        << true << false << true << QByteArray("station.lan:8734") << QByteArray("http://evil.example:8734")
        << cookie << QString() << 403;
    // Host and port agree and only the scheme differs. With TLS on, the page itself must have come
    // over https.
    QTest::newRow("socket, http origin on https")
        << true << true << true << QByteArray("station.lan:8734") << QByteArray("http://station.lan:8734")
        << cookie << QString() << 403;
    QTest::newRow("socket, https") << true << true << true << QByteArray("station.lan:8734")
                                   << QByteArray("https://station.lan:8734") << cookie << QString() << 200;
    // Browsers send the word null for pages without an origin of their own, such as sandboxed
    // frames. It must not pass for a missing Origin, which is allowed.
    QTest::newRow("socket, origin null") << true << false << true << QByteArray("station.lan:8734")
                                         << QByteArray("null") << cookie << QString() << 403;
}

void TestWebRules::access()
{
    QFETCH(bool, tokenRequired);
    QFETCH(bool, tls);
    QFETCH(bool, webSocket);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, cookie);
    QFETCH(QString, queryToken);
    QFETCH(int, status);
    // A new Access for each row, because refusals are counted per peer and every row uses the same
    // one. A shared object would start to answer TooMany once kRefusalBurst rows had been refused.
    Access access(tokenRequired, kToken, tls, 8734);
    const Access::Request request{QHostAddress(QStringLiteral("10.0.0.9")), host, origin, cookie, queryToken};
    QCOMPARE(Access::httpStatus(access.check(request, webSocket)), status);
}

// Uses up one peer's allowance of refusals, then shows that the lock holds for that peer alone and
// only where a token is required.
void TestWebRules::refusalsAreLimitedPerPeer()
{
    Access access(true, kToken, false, 8734);
    // The host is neither loopback nor on port 8734, but with a token required the verdict is
    // about the token.
    const Access::Request wrong{QHostAddress(QStringLiteral("10.0.0.9")), "h:1", {}, {}, QStringLiteral("x")};
    for (int i = 0; i < Access::kRefusalBurst; ++i)
        QCOMPARE(access.check(wrong, false), Access::Verdict::WrongToken);
    // The burst itself is still answered with the true reason; the request after it is the first
    // to be turned away unjudged.
    QCOMPARE(access.check(wrong, false), Access::Verdict::TooMany);
    // Even the right token waits out the window: guessing gains nothing from asking faster.
    Access::Request right = wrong;
    right.queryToken = QString::fromLatin1(kToken);
    QCOMPARE(access.check(right, false), Access::Verdict::TooMany);
    // The same right token from another address is let in at once, so one peer cannot lock out the
    // rest.
    right.peer = QHostAddress(QStringLiteral("10.0.0.10"));
    QCOMPARE(access.check(right, false), Access::Verdict::Allowed);
    // On loopback nobody guesses a token: refusals there lock no one out.
    Access loopback(false, kToken, false, 8734);
    Access::Request rebound{QHostAddress(QStringLiteral("127.0.0.1")), "evil.example:8734", {}, {}, {}};
    // Three bursts of refusals, well past the limit, and the verdict stays WrongHost throughout.
    for (int i = 0; i < 3 * Access::kRefusalBurst; ++i)
        QCOMPARE(loopback.check(rebound, false), Access::Verdict::WrongHost);
    // The same peer with a proper Host is let in straight after.
    rebound.host = "127.0.0.1:8734";
    QCOMPARE(loopback.check(rebound, false), Access::Verdict::Allowed);

    // Browsers keep a Secure cookie for https. Set over plain http it would not come back, and the
    // page would have to bring the token in the query each time.
    QVERIFY(!access.setCookieHeader().contains("Secure"));
    // HttpOnly keeps the token from scripts in the page, and SameSite=Strict keeps it out of
    // requests that other sites start.
    QVERIFY(access.setCookieHeader().contains("HttpOnly"));
    QVERIFY(access.setCookieHeader().contains("SameSite=Strict"));
    QVERIFY(Access(true, kToken, true, 1).setCookieHeader().contains("; Secure"));
}

namespace {

// A global because a Qt message handler is a plain function pointer and has no object to store
// lines in.
QStringList g_lines;

// Stands in for Qt's message handler while the flood runs. It keeps warnings only and puts the
// category first, so the test also sees that they were logged under tarn.web.
void keepLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        g_lines << QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
}

} // namespace

// What reaches the journal from a flood of refusals: a burst of lines, then one count per window.
void TestWebRules::floodOfWarningsIsCounted_data()
{
    // The columns are the lines allowed per window, the warnings sent within it, and how many of
    // those should appear at once. With 3, 1000 and 3, the other 997 must turn up in the count.
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("lines");
    QTest::newRow("fewer than a burst") << 3 << 2 << 2;
    QTest::newRow("exactly a burst") << 3 << 3 << 3;
    QTest::newRow("a flood") << 3 << 1000 << 3;
    // With a burst of 0 no warning gets a line of its own: five are sent, none shows, and the
    // count says 5.
    QTest::newRow("nothing but the count") << 0 << 5 << 0;
}

void TestWebRules::floodOfWarningsIsCounted()
{
    QFETCH(int, burst);
    QFETCH(int, sent);
    QFETCH(int, lines);
    // Long beside a thousand calls, even on a busy machine: the flood falls in one window.
    constexpr int windowMs = 250;
    LimitedWarnings warnings(lcWeb, QStringLiteral("%1 more went without a line"), burst, windowMs);
    g_lines.clear();
    // The old handler is kept and put back before the comparisons, so that their own output is not
    // caught.
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    // The first warning is sent apart from the loop because it opens the limiter's window.
    warnings.warn(QStringLiteral("refused 0"));
    // Started after the limiter's window: once this one has passed, so has that.
    QElapsedTimer window;
    window.start();
    for (int i = 1; i < sent; ++i)
        warnings.warn(QStringLiteral("refused %1").arg(i));
    // A copy taken before the wait, so the lines of the burst can be checked apart from what the
    // next window adds.
    const QStringList inWindow = g_lines;
    // The count is told by the first warning after the window, before that warning's own line.
    QTRY_VERIFY(window.hasExpired(windowMs));
    warnings.warn(QStringLiteral("after"));
    qInstallMessageHandler(previous);

    // Built in the order the lines must appear: the burst, the count if anything was held back,
    // then the late warning if a burst leaves room for it. For 3 and 1000 that is refused 0 to 2,
    // "997 more went without a line", after.
    QStringList expected;
    for (int i = 0; i < lines; ++i)
        expected << QStringLiteral("tarn.web refused %1").arg(i);
    QCOMPARE(inWindow, expected);
    if (sent > lines)
        expected << QStringLiteral("tarn.web %1 more went without a line").arg(sent - lines);
    if (burst > 0)
        expected << QStringLiteral("tarn.web after");
    QCOMPARE(g_lines, expected);
}

// Relays run from 1 to 12 and bands from 1 to 9. In refused rows the last three columns are
// fillers, since parse() returns before it compares them.
void TestWebRules::parse_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("kind"); // 0 relay, 1 band
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("on");
    QTest::newRow("relay 3 on") << QByteArray(R"({"relay":3,"on":true})") << true << 0 << 3 << true;
    // The order of the keys does not matter.
    QTest::newRow("relay 12 off") << QByteArray(R"({"on":false,"relay":12})") << true << 0 << 12 << false;
    // A band command has no switch state, so its on must stay false.
    QTest::newRow("band 5") << QByteArray(R"({"band":5})") << true << 1 << 5 << false;
    QTest::newRow("band 9") << QByteArray(R"({"band":9})") << true << 1 << 9 << false;
    QTest::newRow("relay 0") << QByteArray(R"({"relay":0,"on":true})") << false << 0 << 0 << false;
    QTest::newRow("relay 13") << QByteArray(R"({"relay":13,"on":true})") << false << 0 << 0 << false;
    // A fraction is refused rather than cut down to relay 2.
    QTest::newRow("relay 2.5") << QByteArray(R"({"relay":2.5,"on":true})") << false << 0 << 0 << false;
    // Types are strict: neither "3" for a number nor 1 for a boolean is converted.
    QTest::newRow("relay as text") << QByteArray(R"({"relay":"3","on":true})") << false << 0 << 0 << false;
    QTest::newRow("on as number") << QByteArray(R"({"relay":3,"on":1})") << false << 0 << 0 << false;
    QTest::newRow("band 0") << QByteArray(R"({"band":0})") << false << 0 << 0 << false;
    QTest::newRow("band 10") << QByteArray(R"({"band":10})") << false << 0 << 0 << false;
    QTest::newRow("band -1") << QByteArray(R"({"band":-1})") << false << 0 << 0 << false;
    QTest::newRow("band 1e9") << QByteArray(R"({"band":1e9})") << false << 0 << 0 << false;
    // A message holds one command. With two there would be no telling which was meant, so neither
    // is carried out.
    QTest::newRow("both") << QByteArray(R"({"band":5,"relay":3,"on":true})") << false << 0 << 0 << false;
    QTest::newRow("array") << QByteArray(R"([1,2])") << false << 0 << 0 << false;
    QTest::newRow("junk") << QByteArray("\x01\xff junk") << false << 0 << 0 << false;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << false;
}

// A refusal must come with a reason, and an accepted message with every field of the command as
// expected.
void TestWebRules::parse()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, accepted);
    QFETCH(int, kind);
    QFETCH(int, number);
    QFETCH(bool, on);
    QString why;
    const auto command = WebProtocol::parse(message, &why);
    QCOMPARE(command.has_value(), accepted);
    if (!accepted) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(int(command->kind), kind);
    QCOMPARE(command->number, number);
    QCOMPARE(command->on, on);
}

// An antenna name is free text: what is accepted must come back unchanged, and an empty expected
// name marks a refusal.
void TestWebRules::parseAntenna_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("name"); // empty: refused
    QTest::newRow("Dipole") << QByteArray(R"({"antenna":"Dipole"})") << QStringLiteral("Dipole");
    QTest::newRow("as written, spaces and case")
        << QByteArray(R"({"antenna":"80 m inv-V"})") << QStringLiteral("80 m inv-V");
    // Parsing does not strip or escape markup; whoever shows the name has to treat it as text.
    QTest::newRow("markup is a name like any other")
        << QByteArray(R"({"antenna":"<img src=x onerror=alert(1)>"})")
        << QStringLiteral("<img src=x onerror=alert(1)>");
    QTest::newRow("not ASCII") << QByteArray(R"({"antenna":"Große Schleife"})")
                               << QStringLiteral("Große Schleife");
    QTest::newRow("empty") << QByteArray(R"({"antenna":""})") << QString();
    QTest::newRow("blank") << QByteArray(R"({"antenna":"  "})") << QString();
    // In a raw string the backslash and n reach the JSON parser, which turns them into a real line
    // feed. The control character below works the same way.
    QTest::newRow("two lines") << QByteArray(R"({"antenna":"Beam\nDipole"})") << QString();
    QTest::newRow("control character") << QByteArray(R"({"antenna":"Di\u0001pole"})") << QString();
    QTest::newRow("number") << QByteArray(R"({"antenna":3})") << QString();
    QTest::newRow("list") << QByteArray(R"({"antenna":["Beam"]})") << QString();
    QTest::newRow("null") << QByteArray(R"({"antenna":null})") << QString();
    // The name alone would be accepted; the second command beside it makes the whole message
    // invalid.
    QTest::newRow("beside a band") << QByteArray(R"({"antenna":"Beam","band":5})") << QString();
    QTest::newRow("other key") << QByteArray(R"({"antennas":"Beam"})") << QString();
}

void TestWebRules::parseAntenna()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, name);
    QString why;
    const auto command = WebProtocol::parse(message, &why);
    // The expected name doubles as the verdict, so no separate column can disagree with it.
    QCOMPARE(command.has_value(), !name.isEmpty());
    if (!command) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(command->kind, WebProtocol::Command::Kind::Antenna);
    QCOMPARE(command->name, name);
}

// Goes through the serialised JSON and back, so it checks what a page receives and not an inner
// structure.
void TestWebRules::stateShowsTheAntennas()
{
    WebProtocol::Panel panel;
    panel.running = true;
    panel.antenna = QStringLiteral("Dipole");
    panel.antennas = {QStringLiteral("Beam"), QStringLiteral("Dipole")};
    panel.txInhibit = true;
    QJsonObject shown = QJsonDocument::fromJson(WebProtocol::state(panel, WebProtocol::Rig()))
                            .object()
                            .value(QLatin1String("panel"))
                            .toObject();
    QCOMPARE(shown.value(QLatin1String("antenna")).toString(), QStringLiteral("Dipole"));
    QCOMPARE(shown.value(QLatin1String("antennas")).toArray(),
             QJsonArray({QStringLiteral("Beam"), QStringLiteral("Dipole")}));
    QCOMPARE(shown.value(QLatin1String("txInhibit")).toBool(), true);

    // No row with antennas: none selected, none offered, and still a value each.
    panel.antenna.clear();
    panel.antennas.clear();
    panel.txInhibit = false;
    shown = QJsonDocument::fromJson(WebProtocol::state(panel, WebProtocol::Rig()))
                .object()
                .value(QLatin1String("panel"))
                .toObject();
    // Compared as QJsonValue on purpose. A missing key gives an undefined value, which toString(),
    // toArray() and toBool() would turn into the same empty or false result.
    QCOMPARE(shown.value(QLatin1String("antenna")), QJsonValue(QString()));
    QCOMPARE(shown.value(QLatin1String("antennas")), QJsonValue(QJsonArray()));
    QCOMPARE(shown.value(QLatin1String("txInhibit")), QJsonValue(false));
}

// State holds only what is known: first a stopped panel beside a running rig, then a running panel
// beside a rig with an unknown frequency.
void TestWebRules::stateShowsWhatIsKnown()
{
    WebProtocol::Panel panel;
    WebProtocol::Rig rig;
    rig.running = true;
    rig.freq = 7.074;
    rig.mode = 1;
    rig.ptt = 1;
    QJsonObject all = QJsonDocument::fromJson(WebProtocol::state(panel, rig)).object();
    QCOMPARE(all.value(QLatin1String("type")).toString(), QStringLiteral("state"));
    // A panel that is not running has nothing to show but that.
    QCOMPARE(all.value(QLatin1String("panel")).toObject().keys(), QStringList{QStringLiteral("running")});
    const QJsonObject shownRig = all.value(QLatin1String("rig")).toObject();
    QCOMPARE(shownRig.value(QLatin1String("Freq")).toDouble(), 7.074);
    // Mode 1 has a name, USB. The second half uses 40, which has none and is shown as its number
    // in text.
    QCOMPARE(shownRig.value(QLatin1String("Mode")).toString(), QStringLiteral("USB"));
    QCOMPARE(shownRig.value(QLatin1String("PTT")).toInt(), 1);

    panel.running = true;
    // Index 2 of the panel must come out at index 2 of the JSON array, which has an entry for all
    // 12 relays whether on or off.
    panel.relays[2] = true;
    panel.band = 5;
    panel.code = QStringLiteral("1010");
    // NaN marks an unknown frequency. JSON has no such number, so the key must be absent rather
    // than hold a null or 0.
    rig.freq = qQNaN();
    rig.mode = 40;
    all = QJsonDocument::fromJson(WebProtocol::state(panel, rig)).object();
    const QJsonObject shownPanel = all.value(QLatin1String("panel")).toObject();
    QCOMPARE(shownPanel.value(QLatin1String("relays")).toArray().at(2).toBool(), true);
    QCOMPARE(shownPanel.value(QLatin1String("relays")).toArray().size(), 12);
    QCOMPARE(shownPanel.value(QLatin1String("code")).toString(), QStringLiteral("1010"));
    QVERIFY(!all.value(QLatin1String("rig")).toObject().contains(QLatin1String("Freq")));
    QCOMPARE(all.value(QLatin1String("rig")).toObject().value(QLatin1String("Mode")).toString(),
             QStringLiteral("40"));
}

void TestWebRules::tokenFileIsMadeOnceForItsOwnerAlone()
{
    QTemporaryDir dir;
    // The subfolder does not exist yet, so loadOrCreate has to make it along with the file.
    const QString path = dir.filePath(QStringLiteral("Tarn-Relays/tarn-web.token"));
    QString error;
    const QByteArray first = TokenFile::loadOrCreate(path, &error);
    QVERIFY2(TokenFile::isWellFormed(first), qPrintable(error));
    struct stat info
    {
    };
    // Asks the system for the mode itself. The mask 0777 drops the file type bits, leaving 0600:
    // read and write for the owner, nothing for group and others.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    // The second call must read the stored token. A new one each time would shut out browsers that
    // hold the old cookie.
    QCOMPARE(TokenFile::loadOrCreate(path, &error), first);
    // Another folder, another token: they come from the system's random source, not a fixed seed.
    QTemporaryDir other;
    QVERIFY(TokenFile::loadOrCreate(other.filePath(QStringLiteral("t")), &error) != first);
}

// A readable token file is put right and still used: the token comes back unchanged, the mode is
// tightened, and a note tells of it.
void TestWebRules::tokenFileThatOthersCouldReadIsNarrowed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarn-web.token"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The line end is part of the file but not of the token that comes back.
    file.write(kToken + '\n');
    file.close();
    // Mode 0604: the owner's rights plus reading for others, the one bit that has to go.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QString error;
    QString note;
    QCOMPARE(TokenFile::loadOrCreate(path, &error, &note), kToken);
    QVERIFY(!note.isEmpty());
    // A note is meant for people to read and may be logged, so it must not repeat the token.
    QVERIFY(!note.contains(QString::fromLatin1(kToken)));
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
}

void TestWebRules::tokenFileWithoutTokenIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarn-web.token"));
    QFile file(path);
    // Created with the owner's rights alone, so the content is the only reason left for a refusal.
    QVERIFY(file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    file.write("not a token\n");
    file.close();
    QString error;
    // An empty result means failure. The file is not replaced by a new token, and the error names
    // its path so it can be found.
    QVERIFY(TokenFile::loadOrCreate(path, &error).isEmpty());
    QVERIFY(error.contains(path));
}

namespace {

// A GET whose head, with its line ends, is exactly `size` bytes long.
QByteArray getOfSize(qsizetype size)
{
    // The fixed parts take 40 and 4 bytes, so a size of 8192 leaves 8148 bytes of padding. Sizes
    // below 44 cannot be met.
    const QByteArray start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'a') + end;
}

// The declared length and the body agree. Rows that need a body cut short trim the result
// afterwards.
QByteArray postOf(qsizetype bodySize)
{
    return "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(bodySize) + "\r\n\r\n" +
           QByteArray(bodySize, 'b');
}

// Writes each chunk as its size in hexadecimal, a line end, the data and another line end: 40000
// becomes 9c40. A size of 0 would end the body early, and a trailer must bring its own line end.
QByteArray chunked(const QList<qsizetype> &chunks, const QByteArray &trailer = {})
{
    QByteArray out = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const qsizetype size : chunks)
        out += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'c') + "\r\n";
    return out + "0\r\n" + trailer + "\r\n";
}

} // namespace

// For each input the table gives the stage at the end, the number of complete requests and the
// status of a refusal, where 0 means none. The limits at work are 8192 bytes for a head and 65536
// for a body.
void TestWebRules::framing_data()
{
    using Stage = RequestFramer::Stage;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("status"); // of a refusal

    const QByteArray get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8734\r\n\r\n";
    QTest::newRow("a GET") << get << Stage::BetweenRequests << 1 << 0;
    // The first 20 bytes end after "Host", in the middle of a header name: more is awaited and
    // nothing is refused.
    QTest::newRow("half a GET") << get.left(20) << Stage::Head << 0 << 0;
    // One read may hold several requests, and an empty line between them is skipped rather than
    // taken for an empty head.
    QTest::newRow("two GETs at once, blank lines between")
        << get + "\r\n" + get << Stage::BetweenRequests << 2 << 0;
    QTest::newRow("LF line ends") << QByteArray("GET / HTTP/1.0\nHost: x\n\n") << Stage::BetweenRequests << 1
                                  << 0;
    QTest::newRow("head at the limit") << getOfSize(8192) << Stage::BetweenRequests << 1 << 0;
    // Complete and well formed, but 8193 bytes long: the limit counts the line ends too.
    QTest::newRow("head one byte over") << getOfSize(8193) << Stage::Refused << 0 << 431;
    // There is no line end at all, so the limit has to apply while the head is still arriving and
    // not once its end is found.
    QTest::newRow("endless head") << QByteArray("GET /") + QByteArray(20000, 'a') << Stage::Refused << 0
                                  << 431;
    QTest::newRow("body at the limit") << postOf(65536) << Stage::BetweenRequests << 1 << 0;
    // With 65535 of 65536 bytes in, the request does not count as completed.
    QTest::newRow("body under way") << postOf(65536).chopped(1) << Stage::Body << 0 << 0;
    // The head takes 51 bytes, so only 29 bytes of body are present. The declared length is enough
    // to refuse, before the rest is received.
    QTest::newRow("body one byte over") << postOf(65537).left(80) << Stage::Refused << 0 << 413;
    QTest::newRow("1.5 GB declared") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1500000000\r\n\r\n")
                                     << Stage::Refused << 0 << 413;
    // Too many digits for a 64-bit integer. It must be reported as too large, not overflow into a
    // small length or pass for a malformed one.
    QTest::newRow("a length past any number")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n") << Stage::Refused
        << 0 << 413;
    // The limit covers the sum of the chunks: 40000 + 25536 is exactly 65536, and one byte more in
    // the next row is refused although each chunk alone would fit.
    QTest::newRow("chunked at the limit") << chunked({40000, 25536}) << Stage::BetweenRequests << 1 << 0;
    QTest::newRow("chunked one byte over") << chunked({40000, 25537}) << Stage::Refused << 0 << 413;
    QTest::newRow("chunked with a trailer")
        << chunked({10}, "X-Sum: 1\r\n") << Stage::BetweenRequests << 1 << 0;
    // The size line alone is refused, with no data behind it. A size this large would not fit in
    // 32 bits.
    QTest::newRow("a chunk of 2^48 bytes")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\n")
        << Stage::Refused << 0 << 413;
    // Chunk sizes are bare hexadecimal digits, so a 0x prefix is malformed even though many number
    // parsers accept it.
    QTest::newRow("chunk size not hex")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x10\r\n") << Stage::Refused << 0
        << 400;
    // After the two announced bytes, c stands where the line end is due.
    QTest::newRow("chunk longer than its size")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n") << Stage::Refused
        << 0 << 400;
    // Two statements of where the body ends could be read differently by two programs on the same
    // connection, so the request is refused rather than one of them picked.
    QTest::newRow("length and chunked")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n")
        << Stage::Refused << 0 << 400;
    QTest::newRow("two lengths") << QByteArray(
                                        "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
                                 << Stage::Refused << 0 << 400;
    // Even with chunked in last place, a further coding in the list is refused.
    QTest::newRow("gzip coding") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
                                 << Stage::Refused << 0 << 400;
    // A line that starts with a blank continues the header above it in old HTTP. It is refused,
    // not joined.
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n more\r\n\r\n")
                                   << Stage::Refused << 0 << 400;
    QTest::newRow("blank before the colon")
        << QByteArray("GET / HTTP/1.1\r\nHost : h\r\n\r\n") << Stage::Refused << 0 << 400;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << Stage::Refused << 0 << 400;
    // Well formed, hence 405 for the method and not 400.
    QTest::newRow("CONNECT") << QByteArray("CONNECT a:443 HTTP/1.1\r\n\r\n") << Stage::Refused << 0 << 405;
    // What follows the head belongs to the WebSocket. Those 100 bytes must not be read as another
    // request, so the count stays at 1 and nothing is refused.
    QTest::newRow("WebSocket handshake")
        << QByteArray(
               "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n") +
               QByteArray(100, '\x81')
        << Stage::Upgraded << 1 << 0;
}

// Each case fed whole, then byte by byte: where a read ends must not change the verdict.
void TestWebRules::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(RequestFramer::Stage, stage);
    QFETCH(int, completed);
    QFETCH(int, status);

    for (const bool byteByByte : {false, true}) {
        RequestFramer framer{RequestFramer::Limits()};
        if (byteByByte) {
            // In this run the bytes behind a refusal still arrive one at a time, as with the 20000
            // of the endless head, so a refusal must also outlast further input.
            for (qsizetype i = 0; i < bytes.size(); ++i)
                framer.feed(QByteArrayView(bytes).sliced(i, 1));
        } else {
            framer.feed(bytes);
        }
        QCOMPARE(framer.stage(), stage);
        QCOMPARE(framer.completed(), completed);
        QCOMPARE(framer.refusal().status, status);
        // The reason is checked only for refusals; its wording is left open.
        if (status != 0)
            QVERIFY(!framer.refusal().why.isEmpty());
    }
}

// Starts a QCoreApplication instead of a GUI one, so the tests need no display. The moc output is
// included below because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestWebRules)
#include "tst_webrules.moc"
