// SPDX-License-Identifier: GPL-3.0-or-later
// tarn-web against clients that send too much, too slowly or too often: the real program on
// loopback, with a private session bus, spoken to over raw sockets, Qt's HTTP client and Qt's
// WebSocket client. Loopback is all of 127.0.0.0/8, so "other machines" are other 127 addresses.
#include "PrivateBus.h"
#include "ProcStats.h"
#include "Program.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWait = 20000;
// tarn-web's own limits, as a user gets them.
constexpr int kHeadTimeoutMs = 5000;
constexpr int kIdleTimeoutMs = 15000;
constexpr int kPerAddress = 128;

// A plain blocking-free socket of the C library, for floods Qt's sockets would make slow to write.
class RawSocket
{
public:
    RawSocket(const char *from, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            (::connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS))
            close();
    }
    ~RawSocket() { close(); }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    int fd() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Waits until `fd` can be written (connected) or read; false when `timeoutMs` ran out.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Whether the server has closed the connection: the end of the stream, or a reset.
bool closedByServer(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

} // namespace

class TestWebGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void aLargeBodyIsRefusedBeforeItIsRead_data();
    void aLargeBodyIsRefusedBeforeItIsRead();
    void eachLimitsEdge_data();
    void eachLimitsEdge();
    void connectionsPerAddressAreCapped();
    void idleConnectionsAreClosedOnTimeWhilePagesWork();

private:
    // Sends `request` from `from` and reads until the answer is whole or the server closes.
    QByteArray exchange(const QByteArray &request, const QHostAddress &from = QHostAddress::LocalHost);
    qint64 residentKiB() const { return ProcStats::statusKiB(m_web.pid(), "VmRSS"); }

    std::unique_ptr<PrivateBus> m_bus;
    QTemporaryDir m_config;
    Program m_web{u"tarn-web"_s};
    quint16 m_port = 0;
};

void TestWebGuard::initTestCase()
{
    // The flood below holds thousands of sockets open at once.
    rlimit files{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
    QVERIFY2(files.rlim_cur >= 8192, "the flood needs 8192 open files");

    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    QVERIFY(m_config.isValid());
    QProcessEnvironment env = m_bus->processEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, m_config.path());
    QVERIFY(m_web.start(TARN_BUILD_DIR "/tarn-web/tarn-web", {u"--listen"_s, u"127.0.0.1:0"_s}, env));
    static const QRegularExpression listening(u"listening on http://127\\.0\\.0\\.1:(\\d+)/"_s);
    QTRY_VERIFY_WITH_TIMEOUT(listening.match(m_web.log()).hasMatch(), kWait);
    m_port = quint16(listening.match(m_web.log()).captured(1).toUInt());
}

void TestWebGuard::cleanupTestCase()
{
    QVERIFY(m_web.terminate());
}

QByteArray TestWebGuard::exchange(const QByteArray &request, const QHostAddress &from)
{
    QTcpSocket socket;
    if (from != QHostAddress::LocalHost)
        socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(kWait))
        return "not connected: " + socket.errorString().toUtf8();
    socket.write(request);
    QByteArray got;
    const auto whole = [&] {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        static const QRegularExpression length(u"(?i)\r\ncontent-length: *(\\d+)"_s);
        const auto match = length.match(QString::fromLatin1(got.left(end)));
        return !match.hasMatch() || got.size() >= end + 4 + match.captured(1).toLongLong();
    };
    QElapsedTimer clock;
    clock.start();
    while (!whole() && socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < kWait) {
        socket.waitForReadyRead(100);
        got += socket.readAll();
    }
    return got + socket.readAll();
}

void TestWebGuard::aLargeBodyIsRefusedBeforeItIsRead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("declared") << QByteArray(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1500000000\r\n\r\n");
    QTest::newRow("chunked") << QByteArray(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n59682f00\r\n");
}

// 1.5 GB sent for as long as the server takes it: it answers 413 and closes, and its memory stays
// where it was.
void TestWebGuard::aLargeBodyIsRefusedBeforeItIsRead()
{
    QFETCH(QByteArray, head);
    QVERIFY(exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200"));
    const qint64 before = residentKiB();
    QVERIFY(before > 0);

    RawSocket client("127.0.0.1", m_port);
    QVERIFY(client.open() && waitFor(client.fd(), POLLOUT, kWait));
    QCOMPARE(::send(client.fd(), head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
    const QByteArray block(1 << 20, 'x');
    qint64 sent = 0;
    QByteArray answer;
    bool closed = false;
    QElapsedTimer clock;
    clock.start();
    while (sent < 1'500'000'000 && !closed && clock.elapsed() < 60000) {
        pollfd p{client.fd(), POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 1000) != 1)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buffer, n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closed = true;
        }
        if (!closed && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(client.fd(), block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                closed = true;
        }
    }
    QVERIFY2(closed, qPrintable(u"still open after %1 bytes"_s.arg(sent)));
    QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.constData());
    const qint64 after = residentKiB();
    qInfo("sent %lld bytes; resident %lld KiB before, %lld KiB after", sent, before, after);
    QVERIFY2(after - before < 16 * 1024, qPrintable(u"grew by %1 KiB"_s.arg(after - before)));
}

void TestWebGuard::eachLimitsEdge_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");

    const auto getOfSize = [](qsizetype size) {
        const QByteArray start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        return start + QByteArray(size - start.size() - 4, 'a') + "\r\n\r\n";
    };
    const auto post = [](qsizetype size) {
        return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(size) +
               "\r\n\r\n" + QByteArray(size, 'b');
    };
    const auto chunked = [](qsizetype size) {
        return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'c') + "\r\n0\r\n\r\n";
    };
    // A body the page's server takes gets its answer: POST is not served (405).
    QTest::newRow("head of 8 KiB") << getOfSize(8192) << QByteArray("200");
    QTest::newRow("head one byte over") << getOfSize(8193) << QByteArray("431");
    QTest::newRow("body of 64 KiB") << post(65536) << QByteArray("405");
    QTest::newRow("body one byte over") << post(65537) << QByteArray("413");
    QTest::newRow("chunked 64 KiB") << chunked(65536) << QByteArray("405");
    QTest::newRow("chunked one byte over") << chunked(65537) << QByteArray("413");
    QTest::newRow("two framings")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QByteArray("400");
}

void TestWebGuard::eachLimitsEdge()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    const QByteArray answer = exchange(request);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status + ' '), answer.left(200).constData());
}

void TestWebGuard::connectionsPerAddressAreCapped()
{
    const QHostAddress crowd(u"127.0.0.9"_s);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < kPerAddress; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(crowd);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        held.push_back(std::move(socket));
    }
    // Every one of them is served, and kept alive.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(held.begin(), held.end(),
                    [](const auto &socket) { return socket->peek(12) == "HTTP/1.1 200"; }),
        kWait);

    const QByteArray over = exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", crowd);
    QVERIFY2(!over.startsWith("HTTP/1.1 200"), over.constData());
    QTRY_VERIFY_WITH_TIMEOUT(m_web.log().contains(u"refused a connection from 127.0.0.9"_s), kWait);
    // Another address is served meanwhile.
    QVERIFY(exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200"));
    // One gone makes room for one more, once the server has seen it go.
    held.front()->abort();
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!answer.startsWith("HTTP/1.1 200") && clock.elapsed() < kWait) {
        QTest::qWait(50);
        answer = exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", crowd);
    }
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
}

// Thousands of connections from a hundred addresses, each with half a request line, while a page
// loads and a page's WebSocket stays open; then a connection a browser keeps alive after its
// request, while the WebSocket stays quiet for longer than that connection may.
void TestWebGuard::idleConnectionsAreClosedOnTimeWhilePagesWork()
{
    QWebSocket page;
    QSignalSpy pushes(&page, &QWebSocket::textMessageReceived);
    page.open(QUrl(u"ws://127.0.0.1:%1/ws"_s.arg(m_port)));
    QTRY_VERIFY_WITH_TIMEOUT(pushes.count() >= 1, kWait);

    QElapsedTimer sinceFlood;
    sinceFlood.start();
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int address = 1; address <= 100; ++address) {
        const QByteArray from = "127.0.1." + QByteArray::number(address);
        for (int i = 0; i < 30; ++i)
            flood.push_back(std::make_unique<RawSocket>(from.constData(), m_port));
        // A batch at a time, each connected before the next: the flood is of connections the
        // server took, not of handshakes the kernel dropped.
        for (auto it = flood.end() - 30; it != flood.end(); ++it) {
            QVERIFY((*it)->open());
            QVERIFY(waitFor((*it)->fd(), POLLOUT, kWait));
            // One that made room for a newer one may be gone already.
            ::send((*it)->fd(), "GET / HT", 8, MSG_NOSIGNAL);
        }
    }

    // Meanwhile a page loads whole.
    QNetworkAccessManager browser;
    std::unique_ptr<QNetworkReply> load(
        browser.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/"_s.arg(m_port)))));
    QTRY_VERIFY_WITH_TIMEOUT(load->isFinished(), kWait);
    QCOMPARE(load->error(), QNetworkReply::NoError);
    QVERIFY(load->readAll().contains("<html"));

    // Every one of them is closed, within the head's time plus what a busy machine adds.
    std::vector<bool> closed(flood.size(), false);
    qsizetype open = qsizetype(flood.size());
    while (open > 0 && sinceFlood.elapsed() < kHeadTimeoutMs + 30000) {
        for (size_t i = 0; i < flood.size(); ++i) {
            if (!closed[i] && closedByServer(flood[i]->fd())) {
                closed[i] = true;
                --open;
            }
        }
        QTest::qWait(50);
    }
    QVERIFY2(open == 0, qPrintable(u"%1 of %2 still open"_s.arg(open).arg(flood.size())));
    flood.clear();

    // A connection kept alive after its request goes when it has been idle long enough, and not
    // before. (During the flood it would have made room for a newer connection.)
    QTcpSocket keptAlive;
    keptAlive.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(keptAlive.waitForConnected(kWait));
    keptAlive.write("GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(keptAlive.peek(12).startsWith("HTTP/1.1 200"), kWait);
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    QTRY_VERIFY_WITH_TIMEOUT(keptAlive.state() == QAbstractSocket::UnconnectedState, kIdleTimeoutMs + 30000);
    QVERIFY2(sinceAnswer.elapsed() >= kIdleTimeoutMs * 9 / 10,
             qPrintable(u"closed after %1 ms"_s.arg(sinceAnswer.elapsed())));

    // The page's WebSocket, quiet all along, is still served.
    QCOMPARE(page.state(), QAbstractSocket::ConnectedState);
    const qsizetype before = pushes.count();
    page.sendTextMessage(u"not a command"_s);
    QTRY_VERIFY_WITH_TIMEOUT(pushes.count() > before, kWait);
    QVERIFY(pushes.last().at(0).toString().contains(u"error"_s));
    page.close();
}

QTEST_GUILESS_MAIN(TestWebGuard)
#include "tst_webguard.moc"
