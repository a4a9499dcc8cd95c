// SPDX-License-Identifier: GPL-3.0-or-later
// The Setup dialog shows one complete value and hands one back at each change, saying which part the
// operator changed: the real dialog, clicked and typed into offscreen.
#include "frmSetup.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <StationPage.h>

using namespace Qt::Literals::StringLiterals;
using Part = SetupChoices::Part;

// Drives the real Setup dialog and checks the value it hands out. Each test loads the same sample
// with showSettings(), then reads settings() or the arguments of the changed signal: first the
// complete SetupChoices, then the part that was changed. The comparison covers the whole value, so
// an action that disturbs another field fails too. The part type is declared to Qt's meta-type
// system because it travels through test columns and QVariants.
Q_DECLARE_METATYPE(SetupChoices::Part)

namespace {

SetupChoices sample()
{
    SetupChoices choices;
    // Relays count from 1 and the array from 0, so relay 4 has its label in labels[3].
    for (int k = 1; k <= RelayProtocol::ManualRelays; ++k)
        choices.labels[size_t(k - 1)] = u"Relay %1"_s.arg(k);
    choices.portNumber = 3;
    choices.lineSettings = u"9600,N,8,1"_s;
    // Starts as false, so that one click on the box in the hold test must turn it to true.
    choices.holdBandWhileTransmitting = false;
    choices.bandMap = {{u"20 m"_s, 14.0, 14.35, u"1010"_s, 5}, {u"40 m"_s, 7.0, 7.2, u"1100"_s, 3}};
    return choices;
}

// Compares field by field; a field added to SetupChoices goes unchecked here until it is added to
// this list.
bool same(const SetupChoices &a, const SetupChoices &b)
{
    return a.labels == b.labels && a.portNumber == b.portNumber && a.lineSettings == b.lineSettings &&
           a.holdBandWhileTransmitting == b.holdBandWhileTransmitting && a.bandMap == b.bandMap;
}

} // namespace

class TestSetupValue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<SetupChoices>("SetupChoices"); }
    void whatIsShownIsWhatComesBack();
    void eachChangeHandsBackTheWholeValue_data();
    void eachChangeHandsBackTheWholeValue();
};

void TestSetupValue::whatIsShownIsWhatComesBack()
{
    frmSetup setup;
    QSignalSpy changes(&setup, &frmSetup::changed);
    setup.showSettings(sample());
    QVERIFY(same(setup.settings(), sample()));
    // The labels go on once, as typing would, and nothing else is taken for the operator's.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().at(1).value<Part>(), Part::Labels);
}

void TestSetupValue::eachChangeHandsBackTheWholeValue_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<Part>("part");

    QTest::newRow("a label typed") << u"type"_s << Part::Labels;
    QTest::newRow("Apply") << u"apply"_s << Part::Port;
    QTest::newRow("hold band switched") << u"hold"_s << Part::HoldBand;
    QTest::newRow("band map saved") << u"save"_s << Part::BandMap;
}

void TestSetupValue::eachChangeHandsBackTheWholeValue()
{
    QFETCH(QString, action);
    QFETCH(Part, part);

    frmSetup setup;
    setup.showSettings(sample());
    setup.show();
    // Focus, typing and clicks need a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&setup));
    // Attached after showSettings(), whose own Labels signal would otherwise be recorded as if the
    // operator had typed.
    QSignalSpy changes(&setup, &frmSetup::changed);
    SetupChoices expected = sample();

    if (action == u"type"_s) {
        QLineEdit *box = setup.labelBox(4);
        box->setFocus();
        // Selecting the old text makes the typed word replace "Relay 4" and not extend it.
        box->selectAll();
        QTest::keyClicks(box, u"Beam"_s);
        expected.labels[3] = u"Beam"_s;
    } else if (action == u"apply"_s) {
        // Choosing the option and then pressing the button moves the port from the sample's 3 to
        // 2.
        QTest::mouseClick(setup.findChild<QRadioButton *>(u"Option1(1)"_s), Qt::LeftButton);
        QTest::mouseClick(setup.findChild<QPushButton *>(u"Command2"_s), Qt::LeftButton);
        expected.portNumber = 2;
    } else if (action == u"hold"_s) {
        setup.stationPage()->holdBandBox()->click();
        expected.holdBandWhileTransmitting = true;
    } else {
        // Nothing was edited, so the expected value stays the sample; what counts is the signal
        // and its part.
        QTest::mouseClick(setup.findChild<QPushButton *>(u"BandMapSave"_s), Qt::LeftButton);
    }

    // Checked first because last() must not be called on an empty list.
    QVERIFY(!changes.isEmpty());
    // Typing may send a signal per key, so only the last one has to hold the finished word.
    const auto last = changes.last();
    QCOMPARE(last.at(1).value<Part>(), part);
    const auto value = last.at(0).value<SetupChoices>();
    QVERIFY(same(value, expected));
}

QTEST_MAIN(TestSetupValue)
#include "tst_setupvalue.moc"
