// SPDX-License-Identifier: GPL-3.0-or-later
// What rigbus-mqtt puts on the broker and what it accepts from it, without a broker.
#include <Codec.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <Schema.h>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

// Checks the text form of values, command arguments, topics and whole records against the codec's
// static functions, with nothing but byte arrays in between. Qt Test pairs each slot with the one
// named like it plus _data, and runs it once per row of that table. The accepting tests format,
// compare the exact bytes, then parse the bytes again and compare types as well as values, so both
// directions have to agree. The refusing tests look at the error text too, so that a refusal for
// another reason fails. Rows share no state, and their order does not matter.
class TestMqttCodec : public QObject
{
    Q_OBJECT

private slots:
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void badValuesAreRefused_data();
    void badValuesAreRefused();
    void arguments_data();
    void arguments();
    void topics_data();
    void topics();
    void record_data();
    void record();
    void wholeRecordInStorageOrder();
    void badRecordsAreRefused_data();
    void badRecordsAreRefused();
};

void TestMqttCodec::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("Long") << u"Band"_s << QVariant::fromValue(qint32(5)) << QByteArray("5");
    QTest::newRow("negative Long") << u"RPT"_s << QVariant::fromValue(qint32(-1)) << QByteArray("-1");
    // 2147483648 does not fit an int, so the lowest qint32 is written as -2147483647 - 1, which
    // stays within int arithmetic.
    QTest::newRow("Long at its limit")
        << u"lData1"_s << QVariant::fromValue(qint32(-2147483647 - 1)) << QByteArray("-2147483648");
    QTest::newRow("Double, shortest") << u"Freq"_s << QVariant::fromValue(7.074) << QByteArray("7.074");
    QTest::newRow("Double 0.1") << u"dData"_s << QVariant::fromValue(0.1) << QByteArray("0.1");
    QTest::newRow("Double, 17 digits")
        << u"dData"_s << QVariant::fromValue(1.0 / 3.0) << QByteArray("0.3333333333333333");
    // A whole Double goes out without a decimal point, so the text alone does not tell it from a
    // Long. The type has to come from the property: "14" under Freq must come back as the double
    // 14.0.
    QTest::newRow("Double, whole") << u"Freq"_s << QVariant::fromValue(14.0) << QByteArray("14");
    QTest::newRow("Double, tiny") << u"dData"_s << QVariant::fromValue(1e-300) << QByteArray("1e-300");
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\x9fe" would be one escape, not the byte 9f and a letter.
    QTest::newRow("Text, UTF-8") << u"sData"_s << QVariant::fromValue(u"Grüße 73 ✓"_s)
                                 << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                               "e 73 \xe2\x9c\x93");
    // Six characters and six spaces have to survive both directions; trimming on either side
    // breaks this row.
    QTest::newRow("fixed text keeps its spaces")
        << u"CallSign"_s << QVariant::fromValue(u"DL1ABC      "_s) << QByteArray("DL1ABC      ");
    // An empty payload is a valid Text, while the same payload for a Long is refused in
    // badValuesAreRefused_data().
    QTest::newRow("empty Text") << u"Transceiver"_s << QVariant::fromValue(QString()) << QByteArray();
}

void TestMqttCodec::valuesRoundTrip()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, text);

    QCOMPARE(MqttCodec::formatValue(value), text);
    QString error;
    const QVariant back = MqttCodec::parseValue(property, text, &error);
    QVERIFY2(back.isValid(), qPrintable(error));
    // The type is compared on its own because QVariant's == converts between numbers: a double 5.0
    // would pass for the qint32 5.
    QCOMPARE(back.metaType(), value.metaType());
    QCOMPARE(back, value);
}

void TestMqttCodec::badValuesAreRefused_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QByteArray>("payload");
    // Part of the message that parseValue() must give, not all of it; badValuesAreRefused()
    // searches for it.
    QTest::addColumn<QString>("reason");

    QTest::newRow("word for a Long") << u"Band"_s << QByteArray("five") << u"whole number"_s;
    QTest::newRow("decimal for a Long") << u"Band"_s << QByteArray("3.5") << u"whole number"_s;
    // One more than the largest qint32, 2147483647.
    QTest::newRow("Long too large") << u"Band"_s << QByteArray("2147483648") << u"whole number"_s;
    QTest::newRow("empty Long") << u"Band"_s << QByteArray() << u"whole number"_s;
    QTest::newRow("two dots") << u"Freq"_s << QByteArray("7.0.74") << u"decimal number"_s;
    QTest::newRow("comma decimal") << u"Freq"_s << QByteArray("7,074") << u"decimal number"_s;
    QTest::newRow("nan") << u"Freq"_s << QByteArray("nan") << u"decimal number"_s;
    QTest::newRow("inf") << u"Freq"_s << QByteArray("inf") << u"decimal number"_s;
    // The bytes ff and fe occur nowhere in valid UTF-8.
    QTest::newRow("not UTF-8") << u"sData"_s << QByteArray("\xff\xfe") << u"not UTF-8"_s;
    QTest::newRow("unknown property") << u"Frequency"_s << QByteArray("7") << u"no property Frequency"_s;
    QTest::newRow("case matters") << u"band"_s << QByteArray("7") << u"no property band"_s;
    // 1048576 plain letters for a Text property: the content is valid, so only the size can be the
    // reason.
    QTest::newRow("1 MB") << u"sData"_s << QByteArray(1024 * 1024, 'x') << u"too large"_s;
}

void TestMqttCodec::badValuesAreRefused()
{
    QFETCH(QString, property);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);

    QString error;
    QVERIFY(!MqttCodec::parseValue(property, payload, &error).isValid());
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestMqttCodec::arguments_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QVariantList>("expected"); // empty with a reason: refused
    QTest::addColumn<QString>("reason");

    QTest::newRow("SetFreq") << u"SetFreq"_s << QByteArray("[7.074]") << QVariantList{7.074} << QString();
    // JSON has a single number type, so the command's parameter decides: 14 must arrive as a
    // double here, while the numbers of SetRPT below must arrive as qint32.
    QTest::newRow("whole number for a Double")
        << u"SetFreq"_s << QByteArray("[14]") << QVariantList{14.0} << QString();
    QTest::newRow("SetRPT, negative")
        << u"SetRPT"_s << QByteArray(" [600, -1] ") << QVariantList{qint32(600), qint32(-1)} << QString();
    // In the raw string \" is JSON's escape, so the third argument arrives as cq "dx" with bare
    // quotes.
    QTest::newRow("SetSpot") << u"SetSpot"_s << QByteArray(R"([14.074,"DL1ABC","cq \"dx\""])")
                             << QVariantList{14.074, u"DL1ABC"_s, u"cq \"dx\""_s} << QString();
    QTest::newRow("SetData") << u"SetData"_s << QByteArray(R"([1,2,0.5,"x"])")
                             << QVariantList{qint32(1), qint32(2), 0.5, u"x"_s} << QString();
    QTest::newRow("no arguments, []") << u"SetAeqB"_s << QByteArray("[]") << QVariantList{} << QString();
    // For a command without arguments an empty payload means the same as []. For SetBand, further
    // down, it counts as zero arguments and is refused for their number.
    QTest::newRow("no arguments, empty") << u"Refresh"_s << QByteArray() << QVariantList{} << QString();

    QTest::newRow("unknown command") << u"SetFrequency"_s << QByteArray("[7]") << QVariantList{}
                                     << u"no command SetFrequency"_s;
    QTest::newRow("invalid JSON") << u"SetFreq"_s << QByteArray("[7.074") << QVariantList{}
                                  << u"JSON array"_s;
    QTest::newRow("object") << u"SetFreq"_s << QByteArray(R"({"MhzFreq":7})") << QVariantList{}
                            << u"JSON array"_s;
    QTest::newRow("bare number") << u"SetFreq"_s << QByteArray("7.074") << QVariantList{} << u"JSON array"_s;
    QTest::newRow("too few") << u"SetFreq"_s << QByteArray("[]") << QVariantList{} << u"takes 1 argument"_s;
    QTest::newRow("too many") << u"SetBand"_s << QByteArray("[1,2]") << QVariantList{}
                              << u"takes 1 argument"_s;
    QTest::newRow("empty for one argument")
        << u"SetBand"_s << QByteArray() << QVariantList{} << u"takes 1 argument"_s;
    QTest::newRow("string for a number")
        << u"SetFreq"_s << QByteArray(R"(["7.074"])") << QVariantList{} << u"must be a number"_s;
    QTest::newRow("fraction for a Long")
        << u"SetBand"_s << QByteArray("[1.5]") << QVariantList{} << u"must be a whole number"_s;
    // 4294967296 is 2 to the 32nd. Cut down to 32 bits it would become 0, a plausible argument, so
    // the range has to be checked before narrowing.
    QTest::newRow("Long out of range")
        << u"SetBand"_s << QByteArray("[4294967296]") << QVariantList{} << u"must be a whole number"_s;
    QTest::newRow("number for a string")
        << u"SetCallSign"_s << QByteArray("[42]") << QVariantList{} << u"must be a string"_s;
    // Null must not turn into 0, which is what QJsonValue::toInt() gives by default for anything
    // but a number.
    QTest::newRow("null") << u"SetBand"_s << QByteArray("[null]") << QVariantList{}
                          << u"must be a whole number"_s;
    QTest::newRow("1 MB") << u"SetCallSign"_s << "[\"" + QByteArray(1024 * 1024, 'x') + "\"]"
                          << QVariantList{} << u"too large"_s;
}

void TestMqttCodec::arguments()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, payload);
    QFETCH(QVariantList, expected);
    QFETCH(QString, reason);

    QString error;
    const auto args = MqttCodec::parseArguments(command, payload, &error);
    // The reason picks the branch, not the expected list: that one is also empty for calls that
    // succeed without arguments.
    if (!reason.isEmpty()) {
        QVERIFY(!args);
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    QVERIFY2(args, qPrintable(error));
    QCOMPARE(*args, expected);
    // The lists compare equal even where a qint32 stands against a double of the same value, hence
    // the check of each type. Their sizes are equal by now, so expected.at(i) stays in range.
    for (qsizetype i = 0; i < args->size(); ++i)
        QCOMPARE(args->at(i).metaType(), expected.at(i).metaType());
    // What the remote sends for the same call reads back the same.
    const auto again = MqttCodec::parseArguments(command, MqttCodec::formatArguments(*args), &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(*again, expected);
}

void TestMqttCodec::topics_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    using T = MqttCodec::Topic;
    QTest::newRow("status") << u"rigbus/shack/status"_s << int(T::Status) << QString();
    QTest::newRow("value") << u"rigbus/shack/rig/Freq"_s << int(T::Value) << u"Freq"_s;
    QTest::newRow("set") << u"rigbus/shack/rig/Band/set"_s << int(T::Set) << u"Band"_s;
    QTest::newRow("call") << u"rigbus/shack/rig/SetFreq/call"_s << int(T::Call) << u"SetFreq"_s;
    // topics() parses every row with the prefix rigbus/shack/, so this one already differs in the
    // station.
    QTest::newRow("other station") << u"rigbus/other/rig/Band/set"_s << int(T::Unknown) << QString();
    QTest::newRow("too deep") << u"rigbus/shack/rig/Band/set/now"_s << int(T::Unknown) << QString();
    QTest::newRow("unknown verb") << u"rigbus/shack/rig/Band/get"_s << int(T::Unknown) << QString();
    QTest::newRow("empty name") << u"rigbus/shack/rig//set"_s << int(T::Unknown) << QString();
    QTest::newRow("event") << u"rigbus/shack/event/RaiseFreq"_s << int(T::Unknown) << QString();
    QTest::newRow("heartbeat") << u"rigbus/shack/heartbeat"_s << int(T::Heartbeat) << QString();
    // With no level below rig the topic means the whole record; with one, as in rig/Freq, a single
    // value.
    QTest::newRow("whole record") << u"rigbus/shack/rig"_s << int(T::Record) << QString();
}

void TestMqttCodec::topics()
{
    QFETCH(QString, topic);
    QFETCH(int, kind);
    QFETCH(QString, name);

    const MqttCodec::Topic parsed = MqttCodec::parseTopic(u"rigbus/shack/"_s, topic);
    QCOMPARE(int(parsed.kind), kind);
    // The name is left open for an Unknown topic, so callers should look at the kind first.
    if (kind != int(MqttCodec::Topic::Unknown))
        QCOMPARE(parsed.name, name);
}

void TestMqttCodec::record_data()
{
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QByteArray>("json");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // QVariantMap sorts by key, which gives Band, CallSign, Freq, sData. The expected text starts
    // with Freq, so the order must come from the schema and not from walking the map.
    QTest::newRow("each type, in storage order")
        << QVariantMap{{u"sData"_s, u"73"_s},
                       {u"Band"_s, qint32(5)},
                       {u"CallSign"_s, u"DL1ABC      "_s},
                       {u"Freq"_s, 7.074}}
        << QByteArray(R"({"Freq":7.074,"CallSign":"DL1ABC      ","Band":5,"sData":"73"})");
    QTest::newRow("empty texts stay") << QVariantMap{{u"sData"_s, QString()}, {u"NewsData"_s, u""_s}}
                                      << QByteArray(R"({"sData":"","NewsData":""})");
    QTest::newRow("numbers at their edges")
        << QVariantMap{{u"lData1"_s, qint32(-2147483647 - 1)}, {u"dData"_s, 1e-300}, {u"Freq"_s, 14.0}}
        << QByteArray(R"({"Freq":14,"lData1":-2147483648,"dData":1e-300})");
    // JSON has no notation for NaN or infinity. The property stays in the text as null, and
    // parseRecord() then leaves it out of its result, as record() checks.
    QTest::newRow("not finite is null")
        << QVariantMap{{u"Freq"_s, nan}, {u"dData"_s, -inf}} << QByteArray(R"({"Freq":null,"dData":null})");
    QTest::newRow("quotes, controls, UTF-8")
        << QVariantMap{{u"sData"_s, u"say \"hi\"\\\n\tGrüße ✓"_s}}
        << QByteArray("{\"sData\":\"say \\\"hi\\\"\\\\\\n\\tGr\xc3\xbc\xc3\x9f"
                      "e \xe2\x9c\x93\"}");
    // A name the schema does not know is skipped, and the rest of the record is still written.
    QTest::newRow("no property") << QVariantMap{{u"Frequency"_s, 7.0}, {u"Band"_s, qint32(3)}}
                                 << QByteArray(R"({"Band":3})");
    QTest::newRow("nothing") << QVariantMap{} << QByteArray("{}");
}

void TestMqttCodec::record()
{
    QFETCH(QVariantMap, values);
    QFETCH(QByteArray, json);

    const QByteArray text = MqttCodec::formatRecord(values);
    QCOMPARE(text, json);
    // Any JSON reader takes it, and reads the texts back as they were.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(doc.isObject());
    const QJsonObject object = doc.object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Numbers are left to the typed check below, since QJsonValue does not keep Long and
        // Double apart.
        if (it.value().typeId() == QMetaType::QString)
            QCOMPARE(object.value(it.key()).toString(), it.value().toString());
    }
    // And a remote reads back every value that can be stored, typed as Rigbus stores it.
    QString parseError;
    const auto parsed = MqttCodec::parseRecord(text, &parseError);
    QVERIFY2(parsed, qPrintable(parseError));
    // This loop sees only what came back. With the types equal, values are compared by their
    // formatted text, which valuesRoundTrip() shows to read back as the same value.
    for (auto it = parsed->constBegin(); it != parsed->constEnd(); ++it) {
        QCOMPARE(it.value().metaType(), values.value(it.key()).metaType());
        QCOMPARE(MqttCodec::formatValue(it.value()), MqttCodec::formatValue(values.value(it.key())));
    }
    // The other direction: a value lost on the way, or one that should not have come back, shows
    // up here. Band = 3 must be present; Frequency = 7.0 has no index in the schema and Freq = NaN
    // is not finite, so both must be absent.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const bool storable =
            RigbusSchema::propertyIndex(it.key()) >= 0 &&
            (it.value().typeId() != QMetaType::Double || std::isfinite(it.value().toDouble()));
        QCOMPARE(parsed->contains(it.key()), storable);
    }
}

void TestMqttCodec::badRecordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    // The complete message this time: badRecordsAreRefused() compares it for equality, so any
    // change of wording has to be made here too.
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("{Freq:7}") << u"not a JSON object"_s;
    QTest::newRow("an array") << QByteArray("[7.074]") << u"not a JSON object"_s;
    // Freq is fine, yet the one wrong field refuses the whole record; no partial result is
    // returned.
    QTest::newRow("text for a Long") << QByteArray(R"({"Freq":7.0,"Band":"3"})") << u"Band is not a Long"_s;
    QTest::newRow("a fraction for a Long") << QByteArray(R"({"Band":1.5})") << u"Band is not a Long"_s;
    QTest::newRow("a number for a Text") << QByteArray(R"({"sData":5})") << u"sData is not a Text"_s;
    // Quotes count: the bytes 7.074 are a Double, but a JSON string holding them is not converted.
    QTest::newRow("text for a Double") << QByteArray(R"({"Freq":"7.074"})") << u"Freq is not a Double"_s;
}

void TestMqttCodec::badRecordsAreRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!MqttCodec::parseRecord(json, &why));
    QCOMPARE(why, error);
}

// Builds the expected text by hand from RigbusSchema::properties(), one value for each property,
// so a property added to the schema is covered without a change here.
void TestMqttCodec::wholeRecordInStorageOrder()
{
    QVariantMap values;
    QByteArray expected = "{";
    for (const RigbusSchema::Property &property : RigbusSchema::properties()) {
        const QString name = QLatin1String(property.name);
        // More than the opening brace means a field has already been written, so a comma goes
        // first.
        if (expected.size() > 1)
            expected += ',';
        // The name is copied unescaped, which holds as long as schema names contain no quote,
        // backslash or control character.
        expected += '"' + QByteArray(property.name) + "\":";
        // A type without a case here would leave a name with no value after its colon, and the
        // comparison at the end would fail.
        switch (property.type) {
        case RigbusSchema::Type::Long:
            values.insert(name, qint32(1));
            expected += '1';
            break;
        case RigbusSchema::Type::Double:
            values.insert(name, 0.5);
            expected += "0.5";
            break;
        case RigbusSchema::Type::Text:
            values.insert(name, u"x"_s);
            expected += "\"x\"";
            break;
        }
    }
    expected += '}';
    // Two properties of the same name would share one map entry and make the map smaller than the
    // schema.
    QCOMPARE(values.size(), qsizetype(RigbusSchema::properties().size()));
    QCOMPARE(MqttCodec::formatRecord(values), expected);
}

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file has to be
// included after the class, because a Q_OBJECT class declared in a .cpp has no header for its
// generated code to include.
QTEST_GUILESS_MAIN(TestMqttCodec)
#include "tst_mqtt_codec.moc"
