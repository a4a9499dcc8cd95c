// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the build into a temporary prefix and checks what a user gets.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The build passes the program names as one comma-separated string. Skipping empty parts makes an
// empty string an empty list; otherwise it would hold one empty name and files_data() would add a
// row for "bin/" itself. The list decides which rows exist and which tests are skipped.
const QStringList Programs =
    QStringLiteral(TARN_INSTALLED_PROGRAMS).split(QLatin1Char(','), Qt::SkipEmptyParts);

// Reads one key of a freedesktop key file group by hand: QSettings would
// take the semicolon lists apart.
QString keyFileValue(const QString &file, const QString &group, const QString &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // Each line that opens with a bracket sets this flag afresh, so a key of the same name in a
    // later group is not picked up. The equals sign must follow the key directly: asking for Name
    // passes over "Name[de]=...". For Exec, mid(5) returns all after the first equals sign,
    // further ones included.
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = (line == QLatin1Char('[') + group + QLatin1Char(']'));
        else if (inGroup && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    // A missing file, group or key all end in a null string, which the callers' comparisons with
    // non-empty text report as a failure.
    return QString();
}

} // namespace

// QtTest runs initTestCase() first and skips the rest if it fails, so the tests can count on a
// finished installation under m_root. They share that one tree, and a test that adds to it has to
// tidy up after itself.
class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        // The temporary folder may be reached through a symbolic link. Later comparisons set paths
        // built from m_root against paths with links resolved, such as the target of
        // /proc/PID/exe, so the root is resolved once here.
        m_root.setPath(QFileInfo(m_prefix.path()).canonicalFilePath());
        QProcess install;
        // With both channels merged, the readAll() in the failure message below also holds what
        // the install wrote to standard error.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(TARN_CMAKE),
                      {QStringLiteral("--install"), QStringLiteral(TARN_BUILD_DIR),
                       QStringLiteral("--prefix"), m_root.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());
    }

    void files_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        for (const QString &program : Programs) {
            QTest::newRow(qPrintable(program)) << QStringLiteral("bin/") + program << true;
            // Only %1 is a placeholder and the ".1" after it is literal: Rigbus gives
            // share/man/man1/Rigbus.1.gz.
            const QString page = QStringLiteral("share/man/man1/%1.1.gz").arg(program);
            QTest::newRow(qPrintable(page)) << page << false;
        }
        // Adds a row for a file that must not be executable; the path doubles as the row's name.
        const auto data = [](const char *path) { QTest::newRow(path) << QString::fromLatin1(path) << false; };
        data("share/tarn-relays/Tarn_Relays.html");
        data("share/icons/hicolor/scalable/apps/tarn-relays.svg");
        for (int size : {16, 32, 48, 64, 128, 256}) {
            // One arg() call fills both places, so 16 gives 16x16. The named array keeps the
            // characters alive while data() uses the bare pointer.
            const QByteArray path =
                QStringLiteral("share/icons/hicolor/%1x%1/apps/tarn-relays.png").arg(size).toLatin1();
            data(path.constData());
        }
        if (Programs.contains(QStringLiteral("Tarn_Relays"))) {
            data("share/applications/tarn-relays.desktop");
            data("share/dbus-1/interfaces/org.tarn.Relays.Panel.xml");
        }
        if (Programs.contains(QStringLiteral("Rigbus"))) {
            data("share/dbus-1/services/org.rigbus.Rigbus.service");
            data("share/dbus-1/interfaces/org.rigbus.Rigbus.xml");
        }
        if (Programs.contains(QStringLiteral("tarn-web")))
            data("lib/systemd/user/tarn-web.service");
        if (Programs.contains(QStringLiteral("rigbus-udp")))
            data("lib/systemd/user/rigbus-udp.service");
        data("share/doc/tarn-relays/README.md");
        data("share/doc/tarn-relays/docs/user-guide.md");
        data("share/doc/tarn-relays/docs/station.svg");
        data("share/doc/tarn-relays/copyright");
        data("share/doc/tarn-relays/changelog.Debian.gz");
        data("share/doc/tarn-relays/examples/99-tarn-relays.rules");
        data("share/metainfo/org.tarn.Relays.metainfo.xml");
    }
    void files()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(m_root.filePath(path));
        QVERIFY2(info.isFile(), qPrintable(info.filePath()));
        QVERIFY(info.size() > 0);
        // Compared both ways: a program without its execute permission fails, and so does a data
        // file that has one.
        QCOMPARE(info.isExecutable(), executable);
    }

    void iconsAreTheirSize()
    {
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const QString path =
                m_root.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/tarn-relays.png").arg(size));
            QFile png(path);
            QVERIFY(png.open(QIODevice::ReadOnly));
            // PNG header: width and height, big-endian, at bytes 16 and 20.
            const QByteArray head = png.read(24);
            // Must come before the reads below: be32(20) reaches up to byte 23.
            QCOMPARE(head.size(), 24);
            // The casts to quint8 matter where char is signed: the 128 in the bytes 00 00 00 80
            // would otherwise be extended to a negative number. For 256 the bytes are 00 00 01 00,
            // and the third one shifted by 8 gives 256.
            const auto be32 = [&](int at) {
                return (quint8(head[at]) << 24) | (quint8(head[at + 1]) << 16) | (quint8(head[at + 2]) << 8) |
                       quint8(head[at + 3]);
            };
            QCOMPARE(int(be32(16)), size);
            QCOMPARE(int(be32(20)), size);
        }
    }

    void desktopEntryStartsTheInstalledPanel()
    {
        if (!Programs.contains(QStringLiteral("Tarn_Relays")))
            QSKIP("the panel is not part of this build");
        const QString entry = m_root.filePath(QStringLiteral("share/applications/tarn-relays.desktop"));
        const QString group = QStringLiteral("Desktop Entry");
        QCOMPARE(keyFileValue(entry, group, QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keyFileValue(entry, group, QStringLiteral("Name")), QStringLiteral("Tarn-Relays"));
        // The prefix is a temporary folder made for this run, so the entry can only match if its
        // path follows the prefix given to the install.
        QCOMPARE(keyFileValue(entry, group, QStringLiteral("Exec")),
                 m_root.filePath(QStringLiteral("bin/Tarn_Relays")));
        QCOMPARE(keyFileValue(entry, group, QStringLiteral("Icon")), QStringLiteral("tarn-relays"));
    }

    // The installed help document is where a program in the installed bin
    // folder looks for it.
    void installedPanelFindsItsHelp()
    {
        // The probe is copied into the installed bin folder because the answer depends on where
        // the running program lies.
        const QString probe = m_root.filePath(QStringLiteral("bin/tarn-helpfile-probe"));
        QVERIFY(QFile::copy(QStringLiteral(TARN_HELP_PROBE), probe));
        QProcess run;
        run.start(probe, {});
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed(),
                 m_root.filePath(QStringLiteral("share/tarn-relays/Tarn_Relays.html")));
        // Leaves the bin folder as the install made it.
        QVERIFY(QFile::remove(probe));
    }

    // A private bus that knows only the installed activation file starts the
    // installed Rigbus on the first request for its name.
    void busActivatesTheInstalledRigbus()
    {
        if (!Programs.contains(QStringLiteral("Rigbus")))
            QSKIP("Rigbus is not part of this build");
        const QString services = m_root.filePath(QStringLiteral("share/dbus-1/services"));
        QCOMPARE(keyFileValue(services + QStringLiteral("/org.rigbus.Rigbus.service"),
                              QStringLiteral("D-BUS Service"), QStringLiteral("Exec")),
                 m_root.filePath(QStringLiteral("bin/Rigbus")));

        QTemporaryDir busDir;
        QVERIFY(busDir.isValid());
        const QString address = QStringLiteral("unix:path=") + busDir.filePath(QStringLiteral("bus"));
        const QString config = busDir.filePath(QStringLiteral("bus.conf"));
        {
            // The inner block closes the file, which writes out buffered data, before the daemon
            // reads it.
            QFile conf(config);
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(
                QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>%1</listen><servicedir>%2</servicedir>\n"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                    "</busconfig>\n")
                    .arg(address.toHtmlEscaped(), services.toHtmlEscaped())
                    .toUtf8());
        }
        QProcess daemon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Programs the daemon activates inherit its environment; this address leads them to the
        // private bus instead of the user's session bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        daemon.setProcessEnvironment(env);
        // Without forking, the daemon stays the direct child of this QProcess, so terminate() and
        // waitForFinished() below act on the bus itself.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        QVERIFY(daemon.waitForStarted());
        QVERIFY(daemon.waitForReadyRead(30000)); // the address line: the bus is listening

        qint64 pid = 0;
        {
            // The connection object has to be gone before disconnectFromBus(): that call only
            // drops the name, and the link stays open while an object still refers to it.
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("install-test"));
            QVERIFY(bus.isConnected());
            const QDBusReply<void> start = bus.interface()->startService(QStringLiteral("org.rigbus.Rigbus"));
            QVERIFY2(start.isValid(), qPrintable(start.error().message()));
            const QDBusReply<uint> owner = bus.interface()->servicePid(QStringLiteral("org.rigbus.Rigbus"));
            QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
            pid = owner.value();
            // The bus names the process that owns the name, and its resolved executable proves
            // that the installed copy was started, not another Rigbus on the machine.
            QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath(),
                     m_root.filePath(QStringLiteral("bin/Rigbus")));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("install-test"));

        // The server may already have gone on its own once nobody held it.
        if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            ::kill(pid_t(pid), SIGTERM);
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(30000));
    }

private:
    // Removes the whole installed tree when the test object is destroyed.
    QTemporaryDir m_prefix;
    QDir m_root;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
