// SPDX-License-Identifier: GPL-3.0-or-later
// What rigbus-udp reads from a logger's RadioInfo and what it sends, without a socket or a bus.
#include <IpEndpoint.h>
#include <QTest>
#include <QXmlStreamReader>
#include <RadioInfo.h>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using RadioInfoCodec::Fault;

// Table-driven checks of the functions that turn RadioInfo XML into a struct and back, and of the
// parser for address:port texts. Datagram rows go through RadioInfoCodec::parse, which gives
// either a struct or a fault with a reason; recordFields turns that struct into typed bus fields.
// In the other direction, format turns a record map into XML, which the elements helper splits
// into name and text pairs so that order and content can be compared. One test joins both
// directions and expects the record it started from. The rows share no state, so their order
// doesn't matter.
Q_DECLARE_METATYPE(RadioInfoCodec::Fault)

namespace {

// The elements of a datagram in their order, each with its text.
QList<std::pair<QString, QString>> elements(const QByteArray &datagram, QString *root)
{
    // Reads the XML with Qt's own parser and not with RadioInfoCodec::parse, so a mistake made
    // alike in format and parse can't hide here. Entities come out decoded: a station written with
    // &amp; is compared as a plain &.
    QList<std::pair<QString, QString>> fields;
    QXmlStreamReader xml(datagram);
    // Steps into the root element. If there is none, root keeps the value the caller gave it, and
    // the comparison of the root name then fails.
    if (xml.readNextStartElement())
        *root = xml.name().toString();
    // Each turn starts at a child of the root. readElementText reads through that child's end tag,
    // so the next call finds its sibling, and the loop ends at the root's end tag or at an error.
    // A child with elements of its own is an error to readElementText.
    while (xml.readNextStartElement())
        fields.append({xml.name().toString(), xml.readElementText()});
    // A parse error becomes one more pair, so the comparison of the lists fails and shows the
    // parser's message instead of quietly comparing a shortened list.
    if (xml.hasError())
        fields.append({u"ERROR"_s, xml.errorString()});
    return fields;
}

} // namespace

class TestUdpCodec : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it runs the one ending in _data first, then the test itself
    // once for each row. Renaming one of a pair without the other breaks the link.
    void readsWhatLoggersSend_data();
    void readsWhatLoggersSend();
    void badDatagramsAreRefused_data();
    void badDatagramsAreRefused();
    void recordFieldsOfADatagram_data();
    void recordFieldsOfADatagram();
    void modesBothWays_data();
    void modesBothWays();
    void formatsEveryFieldInItsUnit_data();
    void formatsEveryFieldInItsUnit();
    void formattedDatagramReadsBack();
    void endpoints_data();
    void endpoints();
};

void TestUdpCodec::readsWhatLoggersSend_data()
{
    // The values streamed into a row must follow the order and the exact types of these columns.
    // That is why the rows write 0.0 and not 0 for a double, and QString() for an absent mode.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("radioNr");
    QTest::addColumn<double>("freqMhz");
    QTest::addColumn<double>("txFreqMhz"); // 0: none
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("flags"); // T/S/C for transmitting, split, connected: 1, 0 or - (absent)
    QTest::addColumn<int>("active");    // 0: absent

    // Freq counts in tens of Hz, so MHz is the number divided by 100000: 352211 is 3522110 Hz, or
    // 3.52211 MHz. The flags read 001 because IsTransmitting and IsSplit are False and IsConnected
    // is True.
    QTest::newRow("as published") << QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<RadioInfo>
  <app>N1MM</app>
  <StationName>CONTEST-PC</StationName>
  <RadioNr>1</RadioNr>
  <Freq>352211</Freq>
  <TXFreq>352211</TXFreq>
  <Mode>CW</Mode>
  <IsRunning>False</IsRunning>
  <Antenna>2</Antenna>
  <FocusRadioNr>1</FocusRadioNr>
  <IsStereo>False</IsStereo>
  <IsSplit>False</IsSplit>
  <ActiveRadioNr>1</ActiveRadioNr>
  <IsTransmitting>False</IsTransmitting>
  <IsConnected>True</IsConnected>
</RadioInfo>)") << 1 << 3.52211 << 3.52211
                                  << u"CW"_s << u"001"_s << 1;
    QTest::newRow("lower-case booleans, radio 2 transmitting")
        << QByteArray(
               "<RadioInfo><RadioNr>2</RadioNr><Freq>1402500</Freq><IsTransmitting>true</IsTransmitting>"
               "<IsSplit>false</IsSplit><IsConnected>true</IsConnected><ActiveRadioNr>2</ActiveRadioNr>"
               "</RadioInfo>")
        << 2 << 14.025 << 0.0 << QString() << u"101"_s << 2;
    // The flags -1- tell an absent boolean from a false one: only IsSplit is in the datagram. Freq
    // comes after TXFreq here, so the result must not hang on the order of the elements.
    QTest::newRow("split, fields in another order")
        << QByteArray("<RadioInfo><IsSplit>True</IsSplit><TXFreq>1420500</TXFreq><Mode>USB</Mode>"
                      "<Freq>1419500</Freq><RadioNr>1</RadioNr></RadioInfo>")
        << 1 << 14.195 << 14.205 << u"USB"_s << u"-1-"_s << 0;
    // The Freq inside Future must not be taken for the radio's. As the last of a repeated field
    // counts, reading it would turn 7.05 MHz into 0.00001 MHz.
    QTest::newRow("unknown fields, nested and with attributes, are passed over")
        << QByteArray("<RadioInfo><Rotors><Rotor nr=\"1\">270</Rotor></Rotors><Freq>705000</Freq>"
                      "<Future kind=\"x\"><Freq>1</Freq></Future><Mode>LSB</Mode></RadioInfo>")
        << 1 << 7.05 << 0.0 << u"LSB"_s << u"---"_s << 0;
    // A TXFreq of 0 is accepted and means no transmit frequency, while a Freq of 0 makes the whole
    // datagram fail, as the refused rows show.
    QTest::newRow("no RadioNr is radio 1; TXFreq 0 is none")
        << QByteArray("<RadioInfo><Freq>2807400</Freq><TXFreq>0</TXFreq></RadioInfo>") << 1 << 28.074 << 0.0
        << QString() << u"---"_s << 0;
    QTest::newRow("blanks around values, mixed-case booleans")
        << QByteArray("<RadioInfo>\n <Freq> 5007000 </Freq>\n <IsTransmitting> TRUE </IsTransmitting>\n"
                      " <IsConnected>fAlSe</IsConnected>\n</RadioInfo>\n")
        << 1 << 50.07 << 0.0 << QString() << u"1-0"_s << 0;
    QTest::newRow("the last of a repeated field counts")
        << QByteArray("<RadioInfo><Freq>352211</Freq><Freq>352300</Freq></RadioInfo>") << 1 << 3.523 << 0.0
        << QString() << u"---"_s << 0;
    // Half a unit is 5 Hz: 1407400.5 becomes 14.074005 MHz. Reading the number as an integer would
    // fail here.
    QTest::newRow("a fraction of ten Hz") << QByteArray("<RadioInfo><Freq>1407400.5</Freq></RadioInfo>") << 1
                                          << 14.074005 << 0.0 << QString() << u"---"_s << 0;
    QTest::newRow("microwaves") << QByteArray("<RadioInfo><Freq>1029600000</Freq></RadioInfo>") << 1
                                << 10296.0 << 0.0 << QString() << u"---"_s << 0;
}

void TestUdpCodec::readsWhatLoggersSend()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, radioNr);
    QFETCH(double, freqMhz);
    QFETCH(double, txFreqMhz);
    QFETCH(QString, mode);
    QFETCH(QString, flags);
    QFETCH(int, active);

    Fault fault = Fault::OtherXml;
    QString why;
    // parse gives an empty result on refusal. The reason it leaves in why becomes the failure
    // message, so a row that breaks tells what the codec objected to.
    const auto info = RadioInfoCodec::parse(datagram, &fault, &why);
    QVERIFY2(info, qPrintable(why));
    QCOMPARE(info->radioNr, radioNr);
    // QCOMPARE compares doubles with a small relative tolerance, so the division from tens of Hz
    // need not match the decimal literal to the last bit.
    QCOMPARE(info->freqMhz, freqMhz);
    QCOMPARE(info->txFreqMhz.value_or(0), txFreqMhz);
    QCOMPARE(info->mode, mode);
    // Three states need three letters: value_or(false) would make an absent boolean look like a
    // false one.
    const auto flag = [](const std::optional<bool> &value) {
        return value ? (*value ? u"1"_s : u"0"_s) : u"-"_s;
    };
    QCOMPARE(flag(info->transmitting) + flag(info->split) + flag(info->connected), flags);
    QCOMPARE(info->activeRadioNr.value_or(0), active);
}

void TestUdpCodec::badDatagramsAreRefused_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Fault>("fault");
    // Matching a part keeps the rows independent of the XML parser's own wording. For broken XML
    // the part is "(line ", which shows that the reason gives the position.
    QTest::addColumn<QString>("why"); // a part of the reason

    // Accepted on its own, so the rows built from it fail for what is put around it and not for
    // its content.
    const QByteArray good = "<RadioInfo><Freq>352211</Freq></RadioInfo>";
    QTest::newRow("empty") << QByteArray() << Fault::NotXml << u"(line "_s;
    QTest::newRow("plain text") << QByteArray("hello") << Fault::NotXml << u"(line "_s;
    QTest::newRow("cut short") << QByteArray("<RadioInfo><Freq>352211</Freq>") << Fault::NotXml
                               << u"(line "_s;
    QTest::newRow("crossed tags") << QByteArray("<RadioInfo><Freq>352211</RadioInfo></Freq>") << Fault::NotXml
                                  << u"(line "_s;
    // The first document is complete and valid, so parse has to read on past its closing tag to
    // notice the second one.
    QTest::newRow("two documents") << good + good << Fault::NotXml << u"(line "_s;
    QTest::newRow("bad bytes") << QByteArray("<RadioInfo><Freq>3\xff\xfe</Freq></RadioInfo>") << Fault::NotXml
                               << u"(line "_s;
    QTest::newRow("undefined entity")
        << QByteArray("<RadioInfo><Freq>&boom;</Freq></RadioInfo>") << Fault::NotXml << u"(line "_s;
    // The padding alone is 8192 bytes and the tags with the frequency add 53, which makes 8245.
    // The XML is well formed and Freq is good, so size is the one ground for refusal.
    QByteArray big = "<RadioInfo><Freq>352211</Freq><Pad>" + QByteArray(8192, 'x') + "</Pad></RadioInfo>";
    QTest::newRow("over 8 KiB") << big << Fault::TooLarge << u"more than the 8192"_s;
    QTest::newRow("no Freq") << QByteArray("<RadioInfo><TXFreq>352211</TXFreq><Mode>CW</Mode></RadioInfo>")
                             << Fault::NoFreq << u"without Freq"_s;
    // An element without text counts as a missing Freq, not as a bad number, so the fault is
    // NoFreq.
    QTest::newRow("empty Freq") << QByteArray("<RadioInfo><Freq></Freq></RadioInfo>") << Fault::NoFreq
                                << u"without Freq"_s;
    QTest::newRow("empty RadioInfo") << QByteArray("<RadioInfo/>") << Fault::NoFreq << u"without Freq"_s;
    QTest::newRow("negative") << QByteArray("<RadioInfo><Freq>-352211</Freq></RadioInfo>") << Fault::BadFreq
                              << u"-352211"_s;
    QTest::newRow("zero") << QByteArray("<RadioInfo><Freq>0</Freq></RadioInfo>") << Fault::BadFreq
                          << u"no radio's frequency"_s;
    // Conversion from text to double can accept words for NaN and infinity. NaN is neither below
    // nor above a limit, so a check that merely looks for values out of range would let it
    // through.
    QTest::newRow("NaN") << QByteArray("<RadioInfo><Freq>NaN</Freq></RadioInfo>") << Fault::BadFreq
                         << u"Freq"_s;
    QTest::newRow("infinite") << QByteArray("<RadioInfo><Freq>inf</Freq></RadioInfo>") << Fault::BadFreq
                              << u"Freq"_s;
    // This is about 1000000000 MHz, positive and finite, so it takes an upper limit to refuse it.
    // That limit has to lie above the 10296 MHz accepted among the good rows.
    QTest::newRow("absurd") << QByteArray("<RadioInfo><Freq>99999999999999</Freq></RadioInfo>")
                            << Fault::BadFreq << u"no radio's frequency"_s;
    QTest::newRow("a word") << QByteArray("<RadioInfo><Freq>fourteen</Freq></RadioInfo>") << Fault::BadFreq
                            << u"is no number"_s;
    QTest::newRow("group separators")
        << QByteArray("<RadioInfo><Freq>1,407,400</Freq></RadioInfo>") << Fault::BadFreq << u"is no number"_s;
    // Freq is good here, so a bad TXFreq is enough to refuse the datagram. The reason has to say
    // TXFreq, as a bare Freq would match either field.
    QTest::newRow("negative TXFreq") << QByteArray(
                                            "<RadioInfo><Freq>352211</Freq><TXFreq>-1</TXFreq></RadioInfo>")
                                     << Fault::BadFreq << u"TXFreq"_s;
    QTest::newRow("NaN TXFreq") << QByteArray(
                                       "<RadioInfo><Freq>352211</Freq><TXFreq>nan</TXFreq></RadioInfo>")
                                << Fault::BadFreq << u"TXFreq"_s;
    // Case is free in booleans, but other words are refused and not read as false. The reason
    // quotes the field's name and its text.
    QTest::newRow("boolean neither") << QByteArray("<RadioInfo><Freq>352211</Freq><IsSplit>maybe</IsSplit>"
                                                   "</RadioInfo>")
                                     << Fault::BadValue << u"IsSplit \"maybe\""_s;
    QTest::newRow("radio a word") << QByteArray(
                                         "<RadioInfo><RadioNr>two</RadioNr><Freq>352211</Freq></RadioInfo>")
                                  << Fault::BadValue << u"RadioNr"_s;
    QTest::newRow("contact, not radio") << QByteArray("<contactinfo><call>DL1ABC</call></contactinfo>")
                                        << Fault::OtherXml << u"no RadioInfo"_s;
    // RadioInfo has to be the root: a valid one inside another element is not searched for.
    QTest::newRow("RadioInfo nested elsewhere")
        << QByteArray("<AppInfo>" + good + "</AppInfo>") << Fault::OtherXml << u"no RadioInfo"_s;
    // Broken XML says so first, whatever else is wrong.
    QTest::newRow("broken and without Freq")
        << QByteArray("<RadioInfo><Mode>CW</Mode>") << Fault::NotXml << u"(line "_s;
}

void TestUdpCodec::badDatagramsAreRefused()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Fault, fault);
    QFETCH(QString, why);

    Fault got = Fault::OtherXml;
    QString reason;
    // The result must be empty, and the fault and the reason have to be filled in as well, as
    // callers can tell the cases apart only by these.
    QVERIFY(!RadioInfoCodec::parse(datagram, &got, &reason));
    QCOMPARE(got, fault);
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

void TestUdpCodec::recordFieldsOfADatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVariantMap>("fields");

    // IsTransmitting, IsSplit and IsConnected become PTT, Split and CAT as 1 or 0. Band has no
    // element of its own in the datagram; it is worked out from Freq, here 2 for 3.52211 MHz.
    QTest::newRow("everything") << QByteArray(
                                       "<RadioInfo><Freq>352211</Freq><TXFreq>352511</TXFreq><Mode>CW</Mode>"
                                       "<IsTransmitting>True</IsTransmitting><IsSplit>True</IsSplit>"
                                       "<IsConnected>True</IsConnected></RadioInfo>")
                                << QVariantMap{{u"Freq"_s, 3.52211},
                                               {u"Band"_s, QVariant::fromValue(qint32(2))},
                                               {u"TXFreq"_s, 3.52511},
                                               {u"Mode"_s, QVariant::fromValue(qint32(2))},
                                               {u"PTT"_s, QVariant::fromValue(qint32(1))},
                                               {u"Split"_s, QVariant::fromValue(qint32(1))},
                                               {u"CAT"_s, QVariant::fromValue(qint32(1))}};
    // A false boolean yields an entry of 0, unlike an absent one, which yields no entry. Without
    // that difference a logger could not switch PTT off.
    QTest::newRow("off") << QByteArray("<RadioInfo><Freq>1407400</Freq><Mode>usb</Mode>"
                                       "<IsTransmitting>false</IsTransmitting><IsSplit>false</IsSplit>"
                                       "<IsConnected>false</IsConnected></RadioInfo>")
                         << QVariantMap{{u"Freq"_s, 14.074},
                                        {u"Band"_s, QVariant::fromValue(qint32(5))},
                                        {u"Mode"_s, QVariant::fromValue(qint32(1))},
                                        {u"PTT"_s, QVariant::fromValue(qint32(0))},
                                        {u"Split"_s, QVariant::fromValue(qint32(0))},
                                        {u"CAT"_s, QVariant::fromValue(qint32(0))}};
    QTest::newRow("only Freq: the rest stays")
        << QByteArray("<RadioInfo><Freq>705000</Freq></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 7.05}, {u"Band"_s, QVariant::fromValue(qint32(3))}};
    // Band is present with 0 and not left out, so that applying the map replaces the band of the
    // former frequency.
    QTest::newRow("off the bands: Band 0")
        << QByteArray("<RadioInfo><Freq>14460000</Freq></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 144.6}, {u"Band"_s, QVariant::fromValue(qint32(0))}};
    // An unknown word leaves Mode out of the map but does not refuse the datagram: Freq and Band
    // still come through.
    QTest::newRow("a mode without a code stays")
        << QByteArray("<RadioInfo><Freq>705000</Freq><Mode>HELL</Mode></RadioInfo>")
        << QVariantMap{{u"Freq"_s, 7.05}, {u"Band"_s, QVariant::fromValue(qint32(3))}};
}

void TestUdpCodec::recordFieldsOfADatagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QVariantMap, fields);

    // Both out parameters may be null when the caller doesn't need the cause.
    const auto info = RadioInfoCodec::parse(datagram, nullptr, nullptr);
    QVERIFY(info);
    const QVariantMap got = RadioInfoCodec::recordFields(*info);
    QCOMPARE(got, fields);
    // Typed for the bus: Long as qint32, Double as double.
    for (auto it = got.constBegin(); it != got.constEnd(); ++it) {
        // The comparison of the maps doesn't settle the types, since QVariant can hold an int and
        // a double of the same value for equal. The metatype is therefore checked for each entry.
        const bool isDouble = it.key() == u"Freq"_s || it.key() == u"TXFreq"_s;
        QCOMPARE(it->metaType(), isDouble ? QMetaType::fromType<double>() : QMetaType::fromType<qint32>());
    }
}

void TestUdpCodec::modesBothWays_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("code"); // -1: none
    QTest::addColumn<QString>("back");

    QTest::newRow("LSB") << u"LSB"_s << 0 << u"LSB"_s;
    QTest::newRow("USB") << u"USB"_s << 1 << u"USB"_s;
    QTest::newRow("CW") << u"CW"_s << 2 << u"CW"_s;
    QTest::newRow("cw") << u"cw"_s << 2 << u"CW"_s;
    QTest::newRow("AM") << u"AM"_s << 4 << u"AM"_s;
    QTest::newRow("FM") << u"FM"_s << 6 << u"FM"_s;
    QTest::newRow("RTTY") << u"RTTY"_s << 8 << u"RTTY"_s;
    QTest::newRow("RTTY-R") << u"RTTY-R"_s << 9 << u"RTTY-R"_s;
    QTest::newRow("PKTLSB") << u"PKTLSB"_s << 10 << u"PKTLSB"_s;
    QTest::newRow("PKTFM") << u"PKTFM"_s << 11 << u"PKTFM"_s;
    // The way back is not an inverse: FT8 and PSK31 share code 1 with USB, so the word that
    // returns is USB.
    QTest::newRow("FT8 on the upper sideband") << u"FT8"_s << 1 << u"USB"_s;
    QTest::newRow("PSK31") << u"PSK31"_s << 1 << u"USB"_s;
    QTest::newRow("unknown") << u"HELL"_s << -1 << QString();
    QTest::newRow("empty") << QString() << -1 << QString();
}

void TestUdpCodec::modesBothWays()
{
    QFETCH(QString, word);
    QFETCH(int, code);
    QFETCH(QString, back);

    QCOMPARE(RadioInfoCodec::rblModeFor(word).value_or(-1), code);
    // Without a code there is nothing to turn back into a word, so rows with -1 end after the
    // first comparison.
    if (code >= 0)
        QCOMPARE(RadioInfoCodec::modeFor(code), back);
}

void TestUdpCodec::formatsEveryFieldInItsUnit_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QStringList>("expected"); // name=text, in the order they are written

    // Builds a record without Band, so the expected texts can't depend on that field.
    const auto record = [](double freq, double tx, int mode, int ptt, int split, int cat) {
        return QVariantMap{{u"Freq"_s, freq},
                           {u"TXFreq"_s, tx},
                           {u"Mode"_s, QVariant::fromValue(qint32(mode))},
                           {u"PTT"_s, QVariant::fromValue(qint32(ptt))},
                           {u"Split"_s, QVariant::fromValue(qint32(split))},
                           {u"CAT"_s, QVariant::fromValue(qint32(cat))}};
    };
    // The station's name holds & and <, which must be escaped in the XML. The expected text is
    // unescaped because elements returns decoded text.
    const QStringList head = {u"app=rigbus-udp"_s, u"InstanceId=77-abc"_s, u"StationName=shack & <co>"_s,
                              u"RadioNr=2"_s};
    const QStringList tail = {u"ActiveRadioNr=2"_s, u"FocusRadioNr=2"_s};
    // MHz times 100000 gives tens of Hz: 3.52511 becomes 352511. Mode 3 is written as CW although
    // the word CW reads back as 2, so two codes share this word.
    QTest::newRow("CW, split, transmitting")
        << record(3.52211, 3.52511, 3, 1, 1, 1)
        << head +
               QStringList{u"Freq=352211"_s, u"TXFreq=352511"_s, u"Mode=CW"_s, u"IsTransmitting=True"_s,
                           u"IsSplit=True"_s} +
               tail + QStringList{u"IsConnected=True"_s};
    // With Split 0 the record's TXFreq of 7.0 is ignored, and both elements carry 1407400.
    QTest::newRow("not split: TXFreq is Freq")
        << record(14.074, 7.0, 1, 0, 0, 1)
        << head +
               QStringList{u"Freq=1407400"_s, u"TXFreq=1407400"_s, u"Mode=USB"_s, u"IsTransmitting=False"_s,
                           u"IsSplit=False"_s} +
               tail + QStringList{u"IsConnected=True"_s};
    // A code without a word leaves the Mode element out instead of writing it empty. Freq is still
    // written as 0, a value that parse itself refuses.
    QTest::newRow("no CAT, a mode without a word")
        << record(0.0, 0.0, 42, 0, 0, 0)
        << head + QStringList{u"Freq=0"_s, u"TXFreq=0"_s, u"IsTransmitting=False"_s, u"IsSplit=False"_s} +
               tail + QStringList{u"IsConnected=False"_s};
    // 7.0740049 MHz is 707400.49 tens of Hz and is written as 707400. Split is on but TXFreq is 0,
    // so Freq stands in for it. A CAT of 2 counts as connected, just as 1 does.
    QTest::newRow("rounded to ten Hz") << record(7.0740049, 0, 0, 0, 1, 2)
                                       << head +
                                              QStringList{u"Freq=707400"_s, u"TXFreq=707400"_s, u"Mode=LSB"_s,
                                                          u"IsTransmitting=False"_s, u"IsSplit=True"_s} +
                                              tail + QStringList{u"IsConnected=True"_s};
}

void TestUdpCodec::formatsEveryFieldInItsUnit()
{
    QFETCH(QVariantMap, record);
    QFETCH(QStringList, expected);

    // The braces give the station, the instance and the radio number in this order. The first two
    // are both strings, so swapping them would still compile; the expected list would catch it.
    const QByteArray datagram = RadioInfoCodec::format(record, {u"shack & <co>"_s, u"77-abc"_s, 2});
    QVERIFY(datagram.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QString root;
    QStringList got;
    for (const auto &[name, text] : elements(datagram, &root))
        got << name + u'=' + text;
    QCOMPARE(root, u"RadioInfo"_s);
    QCOMPARE(got, expected);
    QVERIFY(datagram.size() < 1024);
}

void TestUdpCodec::formattedDatagramReadsBack()
{
    // The values are chosen to survive the round trip. Both frequencies are whole tens of Hz
    // (2102550 and 2103050), so rounding loses nothing; Split is 1, or TXFreq would come back as
    // Freq; and Mode 8 has a word of its own, while 3 would return as 2. Band 7 is what
    // recordFields derives from 21.0255.
    const QVariantMap record{{u"Freq"_s, 21.0255},
                             {u"Band"_s, QVariant::fromValue(qint32(7))},
                             {u"TXFreq"_s, 21.0305},
                             {u"Mode"_s, QVariant::fromValue(qint32(8))},
                             {u"PTT"_s, QVariant::fromValue(qint32(1))},
                             {u"Split"_s, QVariant::fromValue(qint32(1))},
                             {u"CAT"_s, QVariant::fromValue(qint32(1))}};
    const auto info =
        RadioInfoCodec::parse(RadioInfoCodec::format(record, {u"shack"_s, u"1-2"_s, 1}), nullptr, nullptr);
    QVERIFY(info);
    QCOMPARE(info->app, u"rigbus-udp"_s);
    QCOMPARE(info->instance, u"1-2"_s);
    QCOMPARE(info->station, u"shack"_s);
    QCOMPARE(RadioInfoCodec::recordFields(*info), record);
}

void TestUdpCodec::endpoints_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<int>("port");

    QTest::newRow("loopback") << u"127.0.0.1:12060"_s << u"127.0.0.1"_s << 12060;
    QTest::newRow("any") << u"0.0.0.0:12060"_s << u"0.0.0.0"_s << 12060;
    QTest::newRow("broadcast") << u"192.168.1.255:12060"_s << u"192.168.1.255"_s << 12060;
    // Port 0 is accepted, not taken for a missing port. Binding a socket to it lets the system
    // pick a free one.
    QTest::newRow("port 0") << u"127.0.0.1:0"_s << u"127.0.0.1"_s << 0;
    QTest::newRow("IPv6") << u"[::1]:12060"_s << u"::1"_s << 12060;
    // Brackets are required around IPv6 because the colon before the port looks like those within
    // the address. The next row shows that they are refused around IPv4.
    QTest::newRow("IPv6 without brackets") << u"::1:12060"_s << QString() << 0;
    QTest::newRow("IPv4 in brackets") << u"[127.0.0.1]:12060"_s << QString() << 0;
    QTest::newRow("no port") << u"127.0.0.1"_s << QString() << 0;
    // 65535 is the largest UDP port. Cutting 65536 down to 16 bits would give 0, which is an
    // accepted port, so the range has to be checked before narrowing.
    QTest::newRow("port too large") << u"127.0.0.1:65536"_s << QString() << 0;
    QTest::newRow("port a word") << u"127.0.0.1:udp"_s << QString() << 0;
    // An address must be numeric; a name is refused and not looked up.
    QTest::newRow("a host name") << u"logger.local:12060"_s << QString() << 0;
    QTest::newRow("empty address") << u":12060"_s << QString() << 0;
}

void TestUdpCodec::endpoints()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);

    QString why;
    const auto endpoint = parseIpEndpoint(text, &why);
    // Refused rows must also give a reason. The return keeps the checks below from reading an
    // endpoint that isn't there.
    if (address.isEmpty()) {
        QVERIFY(!endpoint);
        QVERIFY(!why.isEmpty());
        return;
    }
    QVERIFY2(endpoint, qPrintable(why));
    QCOMPARE(endpoint->address, QHostAddress(address));
    QCOMPARE(int(endpoint->port), port);
    // text() has to give back the input exactly, including the brackets around an IPv6 address.
    QCOMPARE(endpoint->text(), text);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUdpCodec)
#include "tst_udp_codec.moc"
