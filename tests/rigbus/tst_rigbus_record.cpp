// SPDX-License-Identifier: GPL-3.0-or-later
// The rig-state record and the interface description, without a bus.
#include "RigRecord.h"
#include "RigbusEnums.h"
#include "Schema.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace RigbusSchema;

namespace {

// Holds the XML description of the Rigbus interfaces against the property and command tables and
// the enumeration constants, then exercises RigRecord by itself. The description tests go through
// readInterface(), which flattens one interface into a list of Member, and compare that list with
// what operationOrder(), properties() and commands() say. The record tests write through
// setValue() or applyCommand() and read back through value(), with defaultOf() and sameValue() as
// the yardstick for untouched and exactly kept fields. A test that needs a record builds its own,
// so the tests share no state but the path of the description and can run in any order.
struct Member
{
    QString kind; // method, property, signal
    QString name;
    QString type; // property type or argument signature
    // Keyed by the full annotation name. A name given twice on one member keeps the later value.
    QMap<QString, QString> annotations;
};

// The members of one interface of a description file, in document order.
QList<Member> readInterface(const QString &file, const QString &interface,
                            QMap<QString, QString> *ifaceAnnotations = nullptr)
{
    QFile f(file);
    // A file that cannot be opened gives an empty list, not an error, so callers must check for
    // the members they expect.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    QList<Member> members;
    // True from the start tag of the wanted interface until the next interface tag, which sets it
    // anew. The end tag does not clear it.
    bool inside = false;
    // Counts open elements, the current one included: the root node is 1, an interface 2, its
    // members and its own annotations 3, a member's arguments and annotations 4.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Raised before the element is looked at and lowered at its end tag. Skipping either
            // for some element would shift the level of all that follow it.
            ++depth;
            const auto name = xml.name();
            const auto attrs = xml.attributes();
            // The name must match in full, because the two interfaces read here, _RbMan and
            // __RbMan, differ by a single underscore.
            if (name == QLatin1String("interface"))
                inside = attrs.value(QLatin1String("name")) == interface;
            else if (inside &&
                     (name == QLatin1String("method") || name == QLatin1String("property") ||
                      name == QLatin1String("signal")) &&
                     depth == 3)
                members.append({name.toString(),
                                attrs.value(QLatin1String("name")).toString(),
                                attrs.value(QLatin1String("type")).toString(),
                                {}});
            else if (inside && name == QLatin1String("arg") &&
                     attrs.value(QLatin1String("direction")) != QLatin1String("out"))
                members.last().type += attrs.value(QLatin1String("type"));
            else if (inside && name == QLatin1String("annotation")) {
                // The same tag serves interfaces and members, so only the depth tells whose
                // annotation it is. Those of an argument lie at depth 5 and are passed over.
                const QString key = attrs.value(QLatin1String("name")).toString();
                const QString value = attrs.value(QLatin1String("value")).toString();
                // The caller's map is filled while reading, so after a parse error it can hold
                // entries although the returned list is empty.
                if (depth == 3 && ifaceAnnotations)
                    ifaceAnnotations->insert(key, value);
                else if (depth == 4)
                    members.last().annotations.insert(key, value);
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // The loop also ends at a parse error. Dropping the members read so far keeps half a
    // description from passing for a whole one.
    return xml.hasError() ? QList<Member>() : members;
}

// The directory macro has to expand to a string literal, since it is joined to the file name at
// compile time.
const QString InterfaceFile = QStringLiteral(RIGBUS_INTERFACE_DIR "/org.rigbus.Rigbus.xml");

// The value a field must hold in a record nobody has written to. The variant's type matters as
// much as its value, because sameValue() compares both.
QVariant defaultOf(const Property &p)
{
    switch (p.type) {
    case Type::Long:
        return QVariant::fromValue(qint32(0));
    case Type::Double:
        return QVariant::fromValue(0.0);
    case Type::Text:
        // A width of 0 marks text of free length and gives an empty string, while a width of 12
        // gives twelve spaces.
        return QVariant::fromValue(QString(p.fixedWidth, QLatin1Char(' ')));
    }
    // Reached only by a type outside the three cases. The invalid variant has a type of its own
    // and so matches no stored number or text.
    return {};
}

// Stricter than the == of QVariant, which converts between number types and would let an integer 0
// pass for a double 0.0.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.metaType() != b.metaType())
        return false;
    if (a.metaType() == QMetaType::fromType<double>()) {
        const double x = a.toDouble(), y = b.toDouble();
        // Plain == fails in both directions here: NaN is unequal to itself, and 0.0 equals -0.0.
        // So two NaNs count as the same whatever their bits, while 0.0 and -0.0 have equal values
        // but different sign bits and count as different.
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    return a == b;
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared. A slot ending in _data is
// not run as a test but fills the table for the slot of the same name, which then runs once per
// row, so the two names must stay in step.
class tst_rigbus_record : public QObject
{
    Q_OBJECT
private slots:
    void descriptionListsTheOperationOrder();
    void descriptionMatchesEveryCommand();
    void eventInterfaceMatches();
    void enumerations_data();
    void enumerations();
    void newRecordHoldsTheDefaults();
    void fixedText_data();
    void fixedText();
    void storesAnyValueOfItsType_data();
    void storesAnyValueOfItsType();
    void aWriteTouchesNoOtherField();
    void commandsStoreTheirArgumentsInOrder();
    void aWriteTellsWhetherTheValueChanged_data();
    void aWriteTellsWhetherTheValueChanged();
    void aCommandTellsWhichFieldsChanged();
};

// Turns each member into one line of kind, name, type and fixed length, once from the tables and
// once from the XML, and compares the two lists. Order counts as much as content, so moving a
// member in the XML without moving it in operationOrder() fails.
void tst_rigbus_record::descriptionListsTheOperationOrder()
{
    const QList<Member> members = readInterface(InterfaceFile, QStringLiteral("org.rigbus._RbMan"));
    QVERIFY(!members.isEmpty());
    QStringList expected;
    // The index of an operation points into properties() or commands() depending on its kind, so
    // the kind must be checked before the index is used.
    for (const Operation &op : operationOrder()) {
        if (op.kind == Operation::Property) {
            const Property &p = properties()[op.index];
            // The fixed length is left empty when it is 0, matching a property without that
            // annotation. The space before it stays, so lines for free text end in a space.
            expected << QStringLiteral("property %1 %2 %3")
                            .arg(QLatin1String(p.name), signature(p.type))
                            .arg(p.fixedWidth ? QString::number(p.fixedWidth) : QString());
        } else {
            const Command &c = commands()[op.index];
            expected << QStringLiteral("method %1 %2 %3").arg(QLatin1String(c.name), signature(c), QString());
        }
    }
    // Four methods that come from neither table follow the listed operations. The trailing spaces
    // stand for empty parts: Advise has a type but no fixed length, Release has neither and so
    // ends in two.
    expected << QStringLiteral("method Advise o ") << QStringLiteral("method Unadvise u ")
             << QStringLiteral("method QueryInterface s ") << QStringLiteral("method Release  ");
    // The signals close the interface, one per command and in command order. Their empty type part
    // means that a signal with an argument would fail.
    for (const Command &c : commands())
        expected << QStringLiteral("signal %1  ").arg(QLatin1String(c.event));

    // Here a missing annotation reads as an empty string, which is what the expected lines hold in
    // that place.
    QStringList actual;
    for (const Member &m : members)
        actual << QStringLiteral("%1 %2 %3 %4")
                      .arg(m.kind, m.name, m.type,
                           m.annotations.value(QStringLiteral("org.rigbus.FixedLength")));
    QCOMPARE(actual, expected);
    // Ties the list to the table sizes as well. An operation missing from both operationOrder()
    // and the XML would leave the two lists equal, but not this sum.
    QCOMPARE(members.size(), PropertyCount + CommandCount + 4 + CommandCount);
}

void tst_rigbus_record::descriptionMatchesEveryCommand()
{
    const QList<Member> members = readInterface(InterfaceFile, QStringLiteral("org.rigbus._RbMan"));
    for (const Command &c : commands()) {
        const auto it = std::find_if(members.cbegin(), members.cend(),
                                     [&](const Member &m) { return m.name == QLatin1String(c.name); });
        // Also guards the next line, since QVERIFY leaves the test on failure and the end iterator
        // is never read.
        QVERIFY(it != members.cend());
        QCOMPARE(it->annotations.value(QStringLiteral("org.rigbus.Raises")), QLatin1String(c.event));
    }
    // Help texts keep their line breaks as CR LF, and only the undocumented members lack one.
    const auto band = std::find_if(members.cbegin(), members.cend(),
                                   [](const Member &m) { return m.name == QLatin1String("RPT"); });
    // The text sits in an XML attribute, where a parser turns a literal line break into a space.
    // CR LF arrives here only if the file writes both as character references.
    QCOMPARE(band->annotations.value(QStringLiteral("org.gtk.GDBus.DocString")),
             QStringLiteral("Current Repeater shift\r\n-1 = down\r\n0 = simplex\r\n1 = up"));
    // A member that gains or loses its help text has to be taken off this list or put on it.
    const QStringList undocumented{
        QStringLiteral("lData1"),    QStringLiteral("lData2"),   QStringLiteral("sData"),
        QStringLiteral("dData"),     QStringLiteral("Dual"),     QStringLiteral("NewlData1"),
        QStringLiteral("NewlData2"), QStringLiteral("NewsData"), QStringLiteral("NewdData"),
        QStringLiteral("NewDual"),   QStringLiteral("SetData"),  QStringLiteral("SetDual")};
    for (const Member &m : members) {
        // Signals carry no help text requirement, so they are left out of the check both ways.
        if (m.kind == QLatin1String("signal"))
            continue;
        // Works in both directions: a listed member must have no help text, and any other property
        // or method must have one, Advise and its three companions included.
        QCOMPARE(m.annotations.contains(QStringLiteral("org.gtk.GDBus.DocString")),
                 !undocumented.contains(m.name));
    }
}

// The event interface describes the same events a second time, as methods without input arguments,
// in command order.
void tst_rigbus_record::eventInterfaceMatches()
{
    QMap<QString, QString> annotations;
    const QList<Member> events =
        readInterface(InterfaceFile, QStringLiteral("org.rigbus.__RbMan"), &annotations);
    // Comes before the loop because a failure leaves the test here, which keeps at(i) within the
    // list.
    QCOMPARE(events.size(), CommandCount);
    for (int i = 0; i < CommandCount; ++i) {
        QCOMPARE(events.at(i).kind, QStringLiteral("method"));
        QCOMPARE(events.at(i).name, QLatin1String(commands()[i].event));
        QCOMPARE(events.at(i).type, QString());
        // Dispatch ids count from 1 while the table counts from 0, so the event of the first
        // command has id 1. Reordering the commands therefore changes the ids too.
        QCOMPARE(events.at(i).annotations.value(QStringLiteral("org.rigbus.DispatchId")),
                 QString::number(i + 1));
    }
    QCOMPARE(annotations.value(QStringLiteral("org.rigbus.InterfaceId")),
             QStringLiteral("{9FC1B9ED-0558-11D2-9FFC-98D048BDA37B}"));
}

// Each row pairs names as the description spells them with the value the compiler takes from the
// constant. A new constant is compared only once it has a row here.
void tst_rigbus_record::enumerations_data()
{
    QTest::addColumn<QString>("enumeration");
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("value");
    using namespace Rigbus;
    const struct
    {
        const char *enumeration;
        const char *member;
        qint32 value;
    } rows[] = {
        {"rblMode", "rblLSB", rblLSB},
        {"rblMode", "rblUSB", rblUSB},
        {"rblMode", "rblCWW", rblCWW},
        {"rblMode", "rblCWN", rblCWN},
        {"rblMode", "rblAMW", rblAMW},
        {"rblMode", "rblAMN", rblAMN},
        {"rblMode", "rblFMW", rblFMW},
        {"rblMode", "rblFMN", rblFMN},
        {"rblMode", "rblFSKL", rblFSKL},
        {"rblMode", "rblFSKU", rblFSKU},
        {"rblMode", "rblPKTL", rblPKTL},
        {"rblMode", "rblPKTFM", rblPKTFM},
        {"rblFilter", "rblHz2400", rblHz2400},
        {"rblFilter", "rblHz2000", rblHz2000},
        {"rblFilter", "rblHz500", rblHz500},
        {"rblFilter", "rblHz250", rblHz250},
        {"rblFilter", "rblHz6000", rblHz6000},
        {"rblSplit", "rblSplitOn", rblSplitOn},
        {"rblSplit", "rblSplitOff", rblSplitOff},
        {"rblVFO", "rblVFOA", rblVFOA},
        {"rblVFO", "rblVFOB", rblVFOB},
        {"rblVFO", "rblMemory", rblMemory},
        {"rblCAT", "rblCATOff", rblCATOff},
        {"rblCAT", "rnlCATOn", rnlCATOn},
        {"rblCAT", "rblCATLoop", rblCATLoop},
        {"rblAutoMode", "rblAutoModeOff", rblAutoModeOff},
        {"rblAutoMode", "rblAutoModeOn", rblAutoModeOn},
        {"rblQuillo", "rblQuilloOff", rblQuilloOff},
        {"rblQuillo", "rblQuilloOn", rblQuilloOn},
        {"rblWindowState", "rblNormal", rblNormal},
        {"rblWindowState", "rblMaximized", rblMaximized},
        {"rblWindowState", "rblMinimized", rblMinimized},
        {"rblWindowState", "rblLastValue", rblLastValue},
        {"rblRXClar", "rblRXClarOff", rblRXClarOff},
        {"rblRXClar", "rblRXClarOn", rblRXClarOn},
        {"rblTXClar", "rblTXClarOff", rblTXClarOff},
        {"rblTXClar", "rblTXClarOn", rblTXClarOn},
        {"rblTuner", "rblTunerOff", rblTunerOff},
        {"rblTuner", "rblTunerOn", rblTunerOn},
        {"rblTuner", "rblTunerTuning", rblTunerTuning},
        {"rblStepOpFreq", "rblStepUp", rblStepUp},
        {"rblStepOpFreq", "rblStepDown", rblStepDown},
        {"rblRPT", "rblRPTUp", rblRPTUp},
        {"rblRPT", "rblRPTDown", rblRPTDown},
        {"rblRPT", "rblSimplex", rblSimplex},
        {"rblDial", "rblDialUnlocked", rblDialUnlocked},
        {"rblDial", "rblDialLocked", rblDialLocked},
        {"rblPTT", "rblPTTRX", rblPTTRX},
        {"rblPTT", "rblPTTTX", rblPTTTX},
        {"rblMonitoring", "rblMonitoringOff", rblMonitoringOff},
        {"rblMonitoring", "rblMonitoringOn", rblMonitoringOn},
    };
    // The member name is also the row's tag, so a failure names the constant at once.
    for (const auto &row : rows)
        QTest::newRow(row.member) << QString::fromLatin1(row.enumeration) << QString::fromLatin1(row.member)
                                  << int(row.value);
}

// The header and the description agree on every member, its value and its place.
void tst_rigbus_record::enumerations()
{
    QFETCH(QString, enumeration);
    QFETCH(QString, member);
    QFETCH(int, value);
    QMap<QString, QString> annotations;
    // Only the annotations of the interface are wanted, so the returned members are dropped.
    readInterface(InterfaceFile, QStringLiteral("org.rigbus._RbMan"), &annotations);
    // One annotation per enumeration lists its members as name=value, parted by spaces. If it is
    // missing, the split gives a single empty entry and the check below fails.
    const QStringList declared =
        annotations.value(QStringLiteral("org.rigbus.Enumeration.") + enumeration).split(QLatin1Char(' '));
    // Compares name and value as one text, so the row for rblStepDown looks for the entry
    // "rblStepDown=-1".
    QVERIFY2(declared.contains(QStringLiteral("%1=%2").arg(member).arg(value)),
             qPrintable(declared.join(u' ')));

    // Written as plain numbers on purpose: if a constant and the description were changed alike
    // they would still agree, and only these values would show it. Members not listed skip this
    // step.
    static const QMap<QString, int> spotChecks{
        {QStringLiteral("rblStepDown"), -1}, {QStringLiteral("rblRPTDown"), -1},
        {QStringLiteral("rblSplitOn"), 1},   {QStringLiteral("rblMaximized"), 2},
        {QStringLiteral("rblMinimized"), 1}, {QStringLiteral("rnlCATOn"), 1},
        {QStringLiteral("rblFSKL"), 8},      {QStringLiteral("rblFSKU"), 9}};
    if (spotChecks.contains(member))
        QCOMPARE(value, spotChecks.value(member));
}

// Checks each field against its table entry, then a few against literal values, so that a wrong
// width in the table itself does not go unnoticed.
void tst_rigbus_record::newRecordHoldsTheDefaults()
{
    const RigRecord record;
    for (int i = 0; i < PropertyCount; ++i)
        QVERIFY2(sameValue(record.value(i), defaultOf(properties()[i])), properties()[i].name);
    QCOMPARE(record.value(Field::CallSign).toString(), QString(12, QLatin1Char(' ')));
    QCOMPARE(record.value(Field::NewComment).toString(), QString(30, QLatin1Char(' ')));
    QCOMPARE(record.value(Field::Transceiver).toString(), QString());
    QCOMPARE(record.value(Field::Band).toInt(), 0);
}

// Fixed text is cut or filled with spaces on the right to its width, counted in characters: 12 for
// callsigns, 30 for comments. The rows cover lengths below, at and above the width.
void tst_rigbus_record::fixedText_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("stored");
    // Takes four bytes in UTF-8 and a surrogate pair in QString, so counting bytes, UTF-16 units
    // or characters gives three different results.
    const QString pile = QString::fromUtf8("\xF0\x9F\x93\xA1"); // one character, two UTF-16 units
    QTest::newRow("short callsign is filled")
        << int(Field::CallSign) << QStringLiteral("AB") << QStringLiteral("AB          ");
    QTest::newRow("long callsign is cut")
        << int(Field::NewCallSign) << QStringLiteral("DL1ABC/P/QRP") + QStringLiteral("XYZ")
        << QStringLiteral("DL1ABC/P/QRP");
    QTest::newRow("empty is all spaces")
        << int(Field::CallSign) << QString() << QString(12, QLatin1Char(' '));
    QTest::newRow("spaces count") << int(Field::CallSign) << QStringLiteral("  AB  ")
                                  << QStringLiteral("  AB        ");
    QTest::newRow("exactly 30") << int(Field::Comment) << QStringLiteral("123456789012345678901234567890")
                                << QStringLiteral("123456789012345678901234567890");
    QTest::newRow("31 to 30") << int(Field::NewComment) << QStringLiteral("123456789012345678901234567890X")
                              << QStringLiteral("123456789012345678901234567890");
    // Six letters make twelve bytes in UTF-8. Counting bytes would add no spaces, while counting
    // characters adds six.
    QTest::newRow("characters, not bytes")
        << int(Field::CallSign) << QStringLiteral("ÄÖÜßéè") << QStringLiteral("ÄÖÜßéè      ");
    // Thirteen characters are 26 units and are cut to twelve characters, which are 24 units. A cut
    // at 12 units would keep only six of them.
    QTest::newRow("pairs are one character")
        << int(Field::CallSign) << pile.repeated(13) << pile.repeated(12);
    // Eleven digits and one pair make 12 characters but 13 units. Cutting at unit 12 would leave
    // half a pair at the end.
    QTest::newRow("pair at the edge is kept whole")
        << int(Field::CallSign) << QStringLiteral("12345678901") + pile + pile
        << QStringLiteral("12345678901") + pile;
    QTest::newRow("megabytes") << int(Field::Comment) << QString(4 * 1024 * 1024, QLatin1Char('x'))
                               << QString(30, QLatin1Char('x'));
}

void tst_rigbus_record::fixedText()
{
    QFETCH(int, field);
    QFETCH(QString, written);
    QFETCH(QString, stored);
    RigRecord record;
    record.setValue(field, written);
    QCOMPARE(record.value(field).toString(), stored);
}

// The record checks no ranges: Band 42 or Mode -5 must come back as written. The text rows use
// fields of free length, because fixed ones would be filled or cut.
void tst_rigbus_record::storesAnyValueOfItsType_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QVariant>("value");
    // Fixes the variant's type to qint32, which the comparison demands along with the value.
    const auto l = [](qint32 v) { return QVariant::fromValue(v); };
    const auto d = [](double v) { return QVariant::fromValue(v); };
    QTest::newRow("Band 42") << int(Field::Band) << l(42);
    QTest::newRow("RPT 7") << int(Field::RPT) << l(7);
    QTest::newRow("Mode -5") << int(Field::Mode) << l(-5);
    QTest::newRow("Long min") << int(Field::lData1) << l(std::numeric_limits<qint32>::min());
    QTest::newRow("Long max") << int(Field::NewStep) << l(std::numeric_limits<qint32>::max());
    QTest::newRow("negative Freq") << int(Field::Freq) << d(-14.074);
    // This row and the NaN row are why the test compares with sameValue(): == would miss a lost
    // sign and would reject a NaN that was kept.
    QTest::newRow("negative zero") << int(Field::dData) << d(-0.0);
    QTest::newRow("infinity") << int(Field::TXFreq) << d(std::numeric_limits<double>::infinity());
    QTest::newRow("NaN") << int(Field::NewClarOffset) << d(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("smallest denormal") << int(Field::NewFreq) << d(std::numeric_limits<double>::denorm_min());
    QTest::newRow("largest double") << int(Field::ClarOffset) << d(std::numeric_limits<double>::max());
    QTest::newRow("text with line breaks")
        << int(Field::Transceiver) << QVariant(QStringLiteral("FT-1000\r\nMP"));
    QTest::newRow("text of megabytes")
        << int(Field::sData) << QVariant(QString(3 * 1024 * 1024, QLatin1Char('z')));
}

void tst_rigbus_record::storesAnyValueOfItsType()
{
    QFETCH(int, field);
    QFETCH(QVariant, value);
    RigRecord record;
    record.setValue(field, value);
    QVERIFY(sameValue(record.value(field), value));
}

// Writes each property once and then reads all the others, so two properties sharing a slot, or a
// write landing beside its own, shows up with both names.
void tst_rigbus_record::aWriteTouchesNoOtherField()
{
    for (int written = 0; written < PropertyCount; ++written) {
        // A new record for each round, or the values of earlier rounds would look like stray
        // writes.
        RigRecord record;
        const Property &p = properties()[written];
        // 7, 7.5 and "seven" all differ from the defaults, so a misplaced write cannot hide behind
        // an equal value.
        record.setValue(written, p.type == Type::Long     ? QVariant::fromValue(qint32(7))
                                 : p.type == Type::Double ? QVariant::fromValue(7.5)
                                                          : QVariant(QStringLiteral("seven")));
        for (int other = 0; other < PropertyCount; ++other) {
            if (other != written)
                QVERIFY2(
                    sameValue(record.value(other), defaultOf(properties()[other])),
                    qPrintable(QStringLiteral("writing %1 changed %2")
                                   .arg(QLatin1String(p.name), QLatin1String(properties()[other].name))));
        }
    }
}

// One record goes through three commands. Distinct values within each command make swapped
// arguments visible.
void tst_rigbus_record::commandsStoreTheirArgumentsInOrder()
{
    RigRecord record;
    // The arguments fill NewFreq, NewCallSign and NewComment. The 20 characters of the callsign
    // are cut to 12, ending at I, and "cq" is filled to 30, so commands follow the same width
    // rules as setValue().
    record.applyCommand(
        commandIndex(u"SetSpot"),
        {QVariant::fromValue(7.074), QStringLiteral("DL1ABCDEFGHIJKLMNOPQ"), QStringLiteral("cq")});
    QCOMPARE(record.value(Field::NewFreq).toDouble(), 7.074);
    QCOMPARE(record.value(Field::NewCallSign).toString(), QStringLiteral("DL1ABCDEFGHI"));
    QCOMPARE(record.value(Field::NewComment).toString(), QStringLiteral("cq").leftJustified(30));
    // Freq keeps its default, because the command writes to NewFreq and leaves the current
    // frequency alone.
    QCOMPARE(record.value(Field::Freq).toDouble(), 0.0);

    // The double comes before the text, so the third value belongs in NewdData and the fourth in
    // NewsData.
    record.applyCommand(commandIndex(u"SetData"),
                        {QVariant::fromValue(qint32(1)), QVariant::fromValue(qint32(2)),
                         QVariant::fromValue(3.5), QStringLiteral("four")});
    QCOMPARE(record.value(Field::NewlData1).toInt(), 1);
    QCOMPARE(record.value(Field::NewlData2).toInt(), 2);
    QCOMPARE(record.value(Field::NewdData).toDouble(), 3.5);
    QCOMPARE(record.value(Field::NewsData).toString(), QStringLiteral("four"));

    // Unlike the two commands above, this one writes straight to the field Quillo.
    record.applyCommand(commandIndex(u"SetQuillo"), {QVariant::fromValue(qint32(1))});
    QCOMPARE(record.value(Field::Quillo).toInt(), 1);
}

// Whether a value changed is judged by its stored form, not by what was passed in.
void tst_rigbus_record::aWriteTellsWhetherTheValueChanged_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("second");
    QTest::addColumn<bool>("changed");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto row = [](const char *tag, const char *property, const QVariant &first, const QVariant &second,
                        bool changed) {
        QTest::newRow(tag) << QString::fromLatin1(property) << first << second << changed;
    };
    row("same Long", "Band", QVariant::fromValue(qint32(5)), QVariant::fromValue(qint32(5)), false);
    row("other Long", "Band", QVariant::fromValue(qint32(5)), QVariant::fromValue(qint32(6)), true);
    row("same Double", "Freq", QVariant::fromValue(14.074), QVariant::fromValue(14.074), false);
    // Equal by ==, yet reported as a change because the sign differs. The next row is the reverse:
    // NaN is unequal to itself, yet writing it again is no change.
    row("negative zero", "Freq", QVariant::fromValue(0.0), QVariant::fromValue(-0.0), true);
    row("NaN again", "Freq", QVariant::fromValue(nan), QVariant::fromValue(nan), false);
    // Both texts become DL1AB and seven spaces once filled to 12, so the second write changes
    // nothing.
    row("fixed text filled alike", "CallSign", QVariant::fromValue(QStringLiteral("DL1AB")),
        QVariant::fromValue(QStringLiteral("DL1AB   ")), false);
    // The two differ only in their 13th character, which the cut to 12 removes.
    row("fixed text cut alike", "CallSign", QVariant::fromValue(QStringLiteral("DL1ABCDEFGHIJ")),
        QVariant::fromValue(QStringLiteral("DL1ABCDEFGHIK")), false);
    row("other text", "Transceiver", QVariant::fromValue(QStringLiteral("IC-7300")),
        QVariant::fromValue(QStringLiteral("FT-991")), true);
}

void tst_rigbus_record::aWriteTellsWhetherTheValueChanged()
{
    QFETCH(QString, property);
    QFETCH(QVariant, first);
    QFETCH(QVariant, second);
    QFETCH(bool, changed);
    RigRecord record;
    const int field = propertyIndex(property);
    // The result is not looked at, since it depends on the default: a first value of 0.0 changes
    // nothing in a new record, while 14.074 does.
    record.setValue(field, first);
    QCOMPARE(record.setValue(field, second), changed);
    QVERIFY(!record.setValue(field, second)); // and once more is never a change
}

// The steps build on each other, because each call is measured against what the one before it left
// in the record.
void tst_rigbus_record::aCommandTellsWhichFieldsChanged()
{
    RigRecord record;
    const int spot = commandIndex(u"SetSpot");
    // The comment is the same each time, so only the frequency and the callsign can differ between
    // calls.
    const auto args = [](double freq, const char *call) {
        return QVariantList{QVariant::fromValue(freq), QString::fromLatin1(call), QStringLiteral("cq")};
    };
    // All three values differ from the defaults of a new record, so all three fields are reported,
    // in argument order.
    QCOMPARE(record.applyCommand(spot, args(7.074, "DL1AB")),
             (QList<int>{Field::NewFreq, Field::NewCallSign, Field::NewComment}));
    // Only the callsign is new here. Fields written with the value they already held are left out.
    QCOMPARE(record.applyCommand(spot, args(7.074, "DL2CD")), QList<int>{Field::NewCallSign});
    QCOMPARE(record.applyCommand(spot, args(7.074, "DL2CD")), QList<int>());
    // A command without arguments has nothing to store, so it reports no field.
    QCOMPARE(record.applyCommand(commandIndex(u"SetAeqB"), {}), QList<int>());
}

// Provides a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_rigbus_record)
#include "tst_rigbus_record.moc"
