// SPDX-License-Identifier: GPL-3.0-or-later
// No text of the panel's windows is cut off: every label, button, radio button, check box, tab and
// group-box title shows all of its text inside its control, and every control lies inside the one
// that holds it, with the fonts of a Debian desktop. CTest runs this once per scale factor
// (QT_SCALE_FACTOR), since the factor is fixed before the application exists. Controls are found
// by kind, not by name, so a control or a tab added later is checked too.
#include "PanelTest.h"

#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <functional>

using namespace PanelTest;

namespace {

// What a Debian desktop without settings of its own gives a program as its font.
const QString DesktopFamily = QStringLiteral("DejaVu Sans");
const qreal DesktopPointSize = 9;

// The style option a widget paints itself with; its initStyleOption() is protected.
template <typename Widget, typename Option, typename... Index>
Option styleOptionOf(const Widget *widget, Index... index)
{
    struct Access : Widget
    {
        static auto member() { return &Access::initStyleOption; }
    };
    Option option;
    (widget->*Access::member())(&option, index...);
    return option;
}

QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// How far each edge of inner lies outside outer, as "right 5 px, bottom 2 px"; empty when inside.
QString overhang(const QRect &outer, const QRect &inner)
{
    QStringList sides;
    const auto side = [&](const char *name, int px) {
        if (px > 0)
            sides << QStringLiteral("%1 %2 px").arg(QLatin1String(name)).arg(px);
    };
    side("left", outer.left() - inner.left());
    side("top", outer.top() - inner.top());
    side("right", inner.right() - outer.right());
    side("bottom", inner.bottom() - outer.bottom());
    return sides.join(QStringLiteral(", "));
}

class Findings
{
public:
    explicit Findings(QString where) : m_where(std::move(where)) {}

    // The text as drawn in room with flags, in font, must fit room.
    void textFits(const QWidget *control, const QString &text, const QFont &font, const QRect &room,
                  int flags)
    {
        const QRect drawn = QFontMetrics(font).boundingRect(room, flags, text);
        const int wide = drawn.width() - room.width(), high = drawn.height() - room.height();
        if (wide > 0 || high > 0)
            add(control, text,
                QStringLiteral("needs %1x%2 px in %3x%4: %5 px of width, %6 px of height missing")
                    .arg(drawn.width())
                    .arg(drawn.height())
                    .arg(room.width())
                    .arg(room.height())
                    .arg(qMax(wide, 0))
                    .arg(qMax(high, 0)));
        notCovered(control, text, drawn & control->rect());
    }

    // Text under a control drawn over it is cut off as well: a later sibling, or a child of the
    // control itself. A control laid whole over another stands in for it (a lit button over its
    // plain one) and hides nothing the operator should see.
    void notCovered(const QWidget *control, const QString &text, const QRect &textRect)
    {
        QList<const QWidget *> above;
        for (const QObject *child : control->children())
            above << qobject_cast<const QWidget *>(child);
        const QWidget *parent = control->parentWidget();
        if (parent && !control->isWindow()) {
            const QObjectList &siblings = parent->children();
            for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(control)) + 1; i < siblings.size();
                 ++i) {
                const auto *sibling = qobject_cast<const QWidget *>(siblings.at(i));
                if (sibling && !sibling->geometry().contains(control->geometry()))
                    above << sibling;
            }
        }
        for (const QWidget *over : std::as_const(above)) {
            if (!over || over->isWindow() || !over->isVisibleTo(control->window()))
                continue;
            const QRect hidden =
                QRect(over->mapTo(control->window(), QPoint()), over->size()) &
                QRect(control->mapTo(control->window(), textRect.topLeft()), textRect.size());
            if (!hidden.isEmpty())
                add(control, text,
                    QStringLiteral("is covered by %1 over %2x%3 px")
                        .arg(nameOf(over))
                        .arg(hidden.width())
                        .arg(hidden.height()));
        }
    }

    void add(const QWidget *control, const QString &text, const QString &what)
    {
        m_lines << QStringLiteral("%1: %2 \"%3\" %4").arg(m_where, nameOf(control), text, what);
    }

    QStringList lines() const { return m_lines; }

private:
    QString m_where;
    QStringList m_lines;
};

void checkLabel(const QLabel *label, Findings &findings)
{
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
        return;
    const int m = label->margin();
    const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment()));
    if (label->wordWrap())
        flags |= Qt::TextWordWrap;
    if (label->buddy())
        flags |= Qt::TextShowMnemonic;
    findings.textFits(label, label->text(), label->font(), room, flags);
}

void checkButton(const QAbstractButton *button, Findings &findings)
{
    if (button->text().isEmpty())
        return;
    QRect room;
    int flags = Qt::TextShowMnemonic;
    if (const auto *push = qobject_cast<const QPushButton *>(button)) {
        const auto option = styleOptionOf<QPushButton, QStyleOptionButton>(push);
        room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        if (!option.icon.isNull())
            room.setLeft(room.left() + option.iconSize.width() + 4);
        flags |= Qt::AlignCenter;
    } else if (const auto *radio = qobject_cast<const QRadioButton *>(button)) {
        const auto option = styleOptionOf<QRadioButton, QStyleOptionButton>(radio);
        room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
        flags |= int(QStyle::visualAlignment(radio->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter));
    } else if (const auto *check = qobject_cast<const QCheckBox *>(button)) {
        const auto option = styleOptionOf<QCheckBox, QStyleOptionButton>(check);
        room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        flags |= int(QStyle::visualAlignment(check->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter));
    } else {
        room = button->contentsRect();
        flags |= Qt::AlignCenter;
    }
    // Whatever the style gives beyond the button's own rect is not on screen.
    findings.textFits(button, button->text(), button->font(), room & button->rect(), flags);
}

void checkTabs(const QTabBar *bar, Findings &findings)
{
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        const auto option = styleOptionOf<QTabBar, QStyleOptionTab>(bar, i);
        const QString where = overhang(bar->rect(), option.rect);
        if (!where.isEmpty())
            findings.add(bar, bar->tabText(i), QStringLiteral("tab reaches past its bar: ") + where);
        const QRect room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
        // The bar's own text, not the option's: that one may be elided already.
        findings.textFits(bar, bar->tabText(i), bar->font(), room & bar->rect(),
                          Qt::AlignCenter | Qt::TextShowMnemonic);
    }
}

void checkGroupTitle(const QGroupBox *box, Findings &findings)
{
    if (box->title().isEmpty())
        return;
    const auto option = styleOptionOf<QGroupBox, QStyleOptionGroupBox>(box);
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const QString where = overhang(box->rect(), label);
    if (!where.isEmpty())
        findings.add(box, box->title(), QStringLiteral("title reaches past its frame: ") + where);
    findings.textFits(box, box->title(), box->font(), label & box->rect(),
                      int(box->alignment()) | Qt::AlignVCenter | Qt::TextShowMnemonic);
}

// Controls that hide, resize or lay out their text in ways of their own are looked at as a whole:
// a QLabel inside a button, say, would be checked as a label.
void checkTexts(QWidget *window, Findings &findings)
{
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(window) || widget->window() != window)
            continue;
        if (const auto *label = qobject_cast<QLabel *>(widget))
            checkLabel(label, findings);
        else if (const auto *button = qobject_cast<QAbstractButton *>(widget))
            checkButton(button, findings);
        else if (const auto *bar = qobject_cast<QTabBar *>(widget))
            checkTabs(bar, findings);
        else if (const auto *box = qobject_cast<QGroupBox *>(widget))
            checkGroupTitle(box, findings);
    }
}

void checkPlaces(QWidget *window, Findings &findings)
{
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(window) || widget->window() != window || widget->isWindow())
            continue;
        const QWidget *parent = widget->parentWidget();
        const QString where = overhang(parent->rect(), widget->geometry());
        if (!where.isEmpty())
            findings.add(widget, rectText(widget->geometry()),
                         QStringLiteral("reaches past %1 (%2): %3")
                             .arg(nameOf(parent), rectText(parent->rect()), where));
        // The frame drawn around the pages, not only the tab control, lies inside the window.
        if (const auto *tabs = qobject_cast<QTabWidget *>(widget)) {
            const auto option = styleOptionOf<QTabWidget, QStyleOptionTabWidgetFrame>(tabs);
            const QRect pane = tabs->style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, tabs);
            const QRect inWindow(tabs->mapTo(window, pane.topLeft()), pane.size());
            const QString out = overhang(window->rect(), inWindow);
            if (!out.isEmpty())
                findings.add(widget, rectText(inWindow),
                             QStringLiteral("frame reaches past the window: ") + out);
        }
    }
}

// The window once, or once with each page of each of its tab controls in front.
void forEachView(QWidget *window, const std::function<void(const QString &view)> &check)
{
    const QList<QTabWidget *> tabControls = window->findChildren<QTabWidget *>();
    if (tabControls.isEmpty()) {
        check(window->objectName());
        return;
    }
    for (QTabWidget *tabs : tabControls) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
            check(QStringLiteral("%1, %2 on \"%3\"")
                      .arg(window->objectName(), nameOf(tabs), tabs->tabText(i).remove(QLatin1Char('&'))));
        }
    }
}

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT

    std::unique_ptr<MessageCatcher> m_boxes;
    std::unique_ptr<frmMonitor> m_monitor;

    // The window as the operator opens it: the main window, or a dialog through its menu item.
    QWidget *open(const QString &menuItem, const QString &windowName)
    {
        m_monitor = std::make_unique<frmMonitor>();
        if (!showAndStart(*m_monitor))
            return nullptr;
        QWidget *window = m_monitor.get();
        if (!menuItem.isEmpty()) {
            auto *action = m_monitor->findChild<QAction *>(menuItem);
            if (!action)
                return nullptr;
            action->trigger();
            window = nullptr;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->objectName() == windowName && top->isVisible())
                    window = top;
            }
        }
        if (!window || !QTest::qWaitForWindowExposed(window))
            return nullptr;
        return window;
    }

    void windows_data()
    {
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<QString>("windowName");
        QTest::newRow("main window") << QString() << QStringLiteral("frmMonitor");
        QTest::newRow("Setup, every tab") << QStringLiteral("mnuSetup") << QStringLiteral("frmSetup");
        QTest::newRow("About") << QStringLiteral("mnuAbout") << QStringLiteral("frmAbout");
    }

    void checkEveryView(const std::function<void(QWidget *, Findings &)> &check)
    {
        QFETCH(QString, menuItem);
        QFETCH(QString, windowName);
        QWidget *window = open(menuItem, windowName);
        QVERIFY2(window, qPrintable(windowName + QStringLiteral(" did not open")));
        QStringList problems;
        forEachView(window, [&](const QString &view) {
            Findings findings(QStringLiteral("%1 at scale %2").arg(view).arg(window->devicePixelRatioF()));
            check(window, findings);
            problems << findings.lines();
        });
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
    }

private slots:
    void initTestCase()
    {
        const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
        qInfo("scale factor %s, desktop font %s", factor.isEmpty() ? "unset" : factor.constData(),
              qPrintable(QFontInfo(QApplication::font()).family()));
        QCOMPARE(QFontInfo(QApplication::font()).family(), DesktopFamily);
        if (!factor.isEmpty()) {
            QWidget probe;
            probe.show();
            QVERIFY(QTest::qWaitForWindowExposed(&probe));
            QCOMPARE(probe.devicePixelRatioF(), factor.toDouble());
        }
    }

    void init()
    {
        removeIni();
        m_boxes = std::make_unique<MessageCatcher>();
    }

    void cleanup()
    {
        // Setup and About go with the main window.
        m_monitor.reset();
        m_boxes.reset();
    }

    void everyTextFitsItsControl_data() { windows_data(); }
    void everyTextFitsItsControl() { checkEveryView(checkTexts); }

    void everyControlLiesInsideItsParent_data() { windows_data(); }
    void everyControlLiesInsideItsParent() { checkEveryView(checkPlaces); }
};

// The desktop's font is set before any window exists, as a desktop session would have it.
int main(int argc, char *argv[])
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QFont desktop(DesktopFamily);
    desktop.setPointSizeF(DesktopPointSize);
    QApplication::setFont(desktop);
    TestLayout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_layout.moc"
