// SPDX-License-Identifier: GPL-3.0-or-later
// The window stays where it was put, under a real X server with a real window
// manager: there the window has a frame, which the window manager tells only
// after the window is mapped. Start and close, three times over, leave the
// stored position as it was.
#include "PanelTest.h"
#include "Pty.h"
#include "Twips.h"
#include "XSession.h"

#include <cstdio>
#include <memory>

using namespace PanelTest;

class TestWindowFrame : public QObject
{
    Q_OBJECT

    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<MessageCatcher> m_boxes;

private slots:
    void init()
    {
        removeIni();
        m_pty = std::make_unique<Pty>();
        QVERIFY(m_pty->isValid());
        m_boxes = std::make_unique<MessageCatcher>();
    }

    void cleanup()
    {
        m_boxes.reset();
        m_pty.reset();
    }

    void startAndCloseKeepThePosition_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<bool>("standsThere"); // openbox lets the window stand there
        QTest::newRow("on screen") << QStringLiteral("3000") << QStringLiteral("3000") << true;
        QTest::newRow("partly off to the left and top")
            << QStringLiteral("-900") << QStringLiteral("-450") << true;
        QTest::newRow("partly off to the right and below")
            << QStringLiteral("22500") << QStringLiteral("16500") << true;
        // The screen is 1600 x 1200 pixels, 24000 x 18000 twips at 96 dpi; openbox keeps a tenth of a
        // window on it.
        QTest::newRow("wholly off to the right and below")
            << QStringLiteral("45000") << QStringLiteral("36000") << false;
        QTest::newRow("wholly off to the left and above")
            << QStringLiteral("-30000") << QStringLiteral("-22500") << false;
        QTest::newRow("wholly off to the right, above")
            << QStringLiteral("60000") << QStringLiteral("-15000") << false;
    }

    void startAndCloseKeepThePosition()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(bool, standsThere);
        writeIni(portsSection({{1, m_pty->slavePath()}}) +
                 QStringLiteral("[StartUp]\nPosition-Left=%1\nPosition-Top=%2\n").arg(left, top));
        for (int cycle = 1; cycle <= 3; ++cycle) {
            const QByteArray when = "after start and close number " + QByteArray::number(cycle);
            {
                frmMonitor monitor;
                QVERIFY(showAndStart(monitor));
                const QPoint asked(Twips::toPx(left.toDouble(), monitor.logicalDpiX()),
                                   Twips::toPx(top.toDouble(), monitor.logicalDpiY()));
                // Framed by the window manager, the frame where start-up put it, or kept on the
                // screen by the window manager.
                QVERIFY2(QTest::qWaitForWindowExposed(&monitor), when.constData());
                QTRY_VERIFY2(monitor.frameGeometry().size() != monitor.geometry().size(), when.constData());
                if (standsThere)
                    QTRY_COMPARE(monitor.pos(), asked);
                else
                    QVERIFY2(monitor.pos() != asked, "openbox let a window stand wholly off the screen");
                monitor.close();
            }
            const auto stored = startUpLines();
            QVERIFY2(stored.value(QStringLiteral("Position-Left")) == left,
                     (when + ": " + stored.value(QStringLiteral("Position-Left")).toUtf8()).constData());
            QVERIFY2(stored.value(QStringLiteral("Position-Top")) == top,
                     (when + ": " + stored.value(QStringLiteral("Position-Top")).toUtf8()).constData());
        }
        QVERIFY2(m_boxes->texts().isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    }

    void movedByTheOperatorIsSaved_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::newRow("from on screen") << QStringLiteral("3000") << QStringLiteral("3000");
        QTest::newRow("from wholly off the screen") << QStringLiteral("-30000") << QStringLiteral("-22500");
    }

    // Where the window manager put the window is not saved, but where the operator puts it is,
    // wherever it came from.
    void movedByTheOperatorIsSaved()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        writeIni(portsSection({{1, m_pty->slavePath()}}) +
                 QStringLiteral("[StartUp]\nPosition-Left=%1\nPosition-Top=%2\n").arg(left, top));
        const QPoint moved(300, 150);
        {
            frmMonitor monitor;
            QVERIFY(showAndStart(monitor));
            QVERIFY(QTest::qWaitForWindowExposed(&monitor));
            QTRY_VERIFY(monitor.frameGeometry().size() != monitor.geometry().size());
            QVERIFY(monitor.pos() != moved);
            // Through the window manager, as a drag goes.
            monitor.windowHandle()->setFramePosition(moved);
            QTRY_COMPARE(monitor.pos(), moved);
            monitor.close();
        }
        const auto stored = startUpLines();
        QCOMPARE(stored.value(QStringLiteral("Position-Left")), QStringLiteral("4500"));
        QCOMPARE(stored.value(QStringLiteral("Position-Top")), QStringLiteral("2250"));
        QVERIFY2(m_boxes->texts().isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    }
};

// The X server and its window manager come first: the application connects to them as it is made.
int main(int argc, char *argv[])
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    XSession x;
    if (!x.start()) {
        fprintf(stderr, "tst_windowframe: %s\n", qPrintable(x.errorString()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestWindowFrame test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowframe.moc"
