// SPDX-License-Identifier: GPL-3.0-or-later
// Where the operator left the window is where the next start opens it: saved by a relay click,
// read back by a fresh window. Checked on the file and on the window only, not on how the panel
// holds the position in between.
#include "PanelTest.h"
#include "Pty.h"

#include <QPoint>
#include <QPushButton>
#include <memory>

using namespace PanelTest;

namespace {

// A coordinate as the file holds it: twips in decimal, with no decimal point when whole.
QString twipsText(int px, int dpi)
{
    return QString::number(double(float(px * 1440.0 / dpi)), 'g', 7);
}

} // namespace

class TestWindowPosition : public QObject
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
        writeIni(portsSection({{1, m_pty->slavePath()}}));
    }

    void cleanup()
    {
        m_boxes.reset();
        m_pty.reset();
    }

    void relayClickSavesThePositionTheNextStartOpensAt_data()
    {
        QTest::addColumn<QPoint>("place");
        // Left and top always differ, so a left edge stored or read as the top shows.
        QTest::newRow("right of the diagonal") << QPoint(300, 150);
        QTest::newRow("below the diagonal") << QPoint(40, 620);
        // The smallest difference there is: one pixel, 15 twips at 96 dpi. At 100 dpi it is 14.4, so
        // the file holds a fraction that the next start has to round back to the same pixel.
        QTest::newRow("one pixel apart") << QPoint(201, 200);
        QTest::newRow("top left corner, one pixel down") << QPoint(0, 1);
        QTest::newRow("far to the right, as on a second screen") << QPoint(2500, 1000);
    }

    void relayClickSavesThePositionTheNextStartOpensAt()
    {
        QFETCH(QPoint, place);
        {
            frmMonitor monitor;
            QVERIFY(showAndStart(monitor));
            QVERIFY(monitor.pos() != place);
            monitor.move(place);
            QCOMPARE(monitor.pos(), place);

            click(monitor.relayButton(1));
            // The relay switched, so the click went through to its save.
            QCOMPARE(m_pty->readExactly(1), QByteArray("\x01"));
            const auto stored = startUpLines();
            QCOMPARE(stored.value(QStringLiteral("Position-Left")),
                     twipsText(place.x(), monitor.logicalDpiX()));
            QCOMPARE(stored.value(QStringLiteral("Position-Top")),
                     twipsText(place.y(), monitor.logicalDpiY()));
        }

        frmMonitor next;
        QVERIFY(showAndStart(next));
        QCOMPARE(next.pos(), place);
        QVERIFY(!next.onLamp(1)->isHidden());
        QVERIFY2(m_boxes->texts().isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    }
};

TARN_PANEL_TEST_MAIN(TestWindowPosition)
#include "tst_windowposition.moc"
