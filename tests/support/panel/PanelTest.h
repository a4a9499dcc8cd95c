// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the panel's tests: a settings folder of the test's own, the raw
// settings file, message boxes answered without a person, and a started panel.

#include "MessageBox.h"
#include "SettingsStore.h"
#include "frmMonitor.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace PanelTest {

inline QString iniPath()
{
    return SettingsStore().fileName();
}

inline void removeIni()
{
    QFile::remove(iniPath());
}

inline void writeIni(const QString &text)
{
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    const QDateTime before = QFileInfo(iniPath()).lastModified();
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(text.toUtf8()) == text.toUtf8().size());
    QVERIFY(file.flush());
    // QSettings takes a file of unchanged size and time for the one it read last. A person's edit
    // always moves the time on; a rewrite of the same length within the same millisecond, as a
    // test makes it, would not, and the store would go on with the old text.
    if (before.isValid())
        QVERIFY(file.setFileTime(qMax(QDateTime::currentDateTime(), before.addSecs(1)),
                                 QFileDevice::FileModificationTime));
}

inline QString readIni()
{
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// key=value lines of [StartUp], read naively: what an editor would see.
inline QMap<QString, QString> startUpLines()
{
    QMap<QString, QString> values;
    bool inStartUp = false;
    const QStringList lines = readIni().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('['))) {
            inStartUp = line == QLatin1String("[StartUp]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inStartUp && eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Section [Ports] mapping port numbers to devices, followed by [StartUp].
inline QString portsSection(const QMap<int, QString> &devices)
{
    QString text = QStringLiteral("[Ports]\n");
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        text += QStringLiteral("COM%1=%2\n").arg(it.key()).arg(it.value());
    return text;
}

class MessageCatcher
{
public:
    MessageCatcher()
    {
        MessageBox::setHandler([this](QWidget *, const QString &text) { m_texts << text; });
    }
    ~MessageCatcher() { MessageBox::setHandler({}); }
    QStringList texts() const { return m_texts; }
    void clear() { m_texts.clear(); }

private:
    QStringList m_texts;
};

// While it lives, no file of this process can grow: writes fail as on a
// full disk, whatever the permissions (root ignores those).
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit none = m_saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
};

// Shows the window and waits until its start-up run has finished.
inline bool showAndStart(frmMonitor &monitor)
{
    QSignalSpy started(&monitor, &frmMonitor::startupFinished);
    monitor.show();
    return started.wait(5000);
}

inline void click(QWidget *widget)
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
}

} // namespace PanelTest

// Like QTEST_MAIN, with XDG_CONFIG_HOME in a fresh folder before anything
// can look at it.
#define TARN_PANEL_TEST_MAIN(TestClass)                                                                      \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        QTemporaryDir config;                                                                                \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));                                        \
        QApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
