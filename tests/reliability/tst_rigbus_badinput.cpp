// SPDX-License-Identifier: GPL-3.0-or-later
// Rigbus under bad input: a sweep of malformed calls generated from the interface description
// (wrong signatures for every command, wrong types for every property, unknown members, interfaces
// and paths, huge texts, NUL and invalid UTF-8 as far as the bus lets them through). Every call
// gets an answer: a D-Bus error, or success with the value stored as the record stores it. The
// server started at the beginning is the one that ends cleanly at the end; in the sanitizer build
// that also means AddressSanitizer and UndefinedBehaviorSanitizer saw nothing, and no leak.
#include "PrivateBus.h"
#include "RawBusClient.h"
#include "RbConnector.h"
#include "RbMan.h"
#include "RigbusHold.h"
#include "RigbusServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFile>
#include <QXmlStreamReader>
#include <QtTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

// The interfaces as the checked-in description declares them.
struct Member
{
    // One struct serves methods and properties. A method leaves type, writable and fixedLength at
    // their defaults; a property leaves inTypes and raises empty.
    QString name;
    QStringList inTypes; // methods: signatures of the in-arguments
    QString type;        // properties: signature
    bool writable = false;
    // Width in Unicode characters of a fixed text; 0 marks every other property, including texts
    // that keep their full length.
    int fixedLength = 0;
    // The signal a command sends when it succeeds. An empty value means the method is not swept as
    // a command: initTestCase subscribes to no signal for it and commandSignatures_data makes no
    // row.
    QString raises;
};

struct Interface
{
    QList<Member> methods;
    QList<Member> properties;
};

// Reads the XML in one forward pass, with `interface` and `member` remembering where later child
// elements belong. A file that cannot be opened gives an empty hash, and a syntax error ends the
// loop early with what was read so far. Neither is reported here; the counts checked in
// initTestCase catch both.
QHash<QString, Interface> readDescription()
{
    QHash<QString, Interface> interfaces;
    QFile file(QStringLiteral(RIGBUS_INTERFACE_XML));
    if (!file.open(QIODevice::ReadOnly))
        return interfaces;
    QXmlStreamReader xml(&file);
    QString interface;
    // Points at the newest entry inside `interfaces`, so that arg and annotation elements can add
    // to it. Appending to a list or inserting into the hash may move the entries, so the pointer
    // has to be taken again after every append and never kept across one.
    Member *member = nullptr;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        const auto attribute = [&](const char *name) {
            return attributes.value(QLatin1String(name)).toString();
        };
        if (xml.name() == QLatin1String("interface")) {
            interface = attribute("name");
            // Without this reset, an annotation on the interface itself would be written to the
            // last member of the interface before it.
            member = nullptr;
        } else if (xml.name() == QLatin1String("method")) {
            Member method;
            method.name = attribute("name");
            interfaces[interface].methods << method;
            member = &interfaces[interface].methods.last();
        } else if (xml.name() == QLatin1String("signal")) {
            // Signals are not recorded. Clearing the pointer keeps a signal's annotations from
            // landing on the method or property declared just before it.
            member = nullptr;
        } else if (xml.name() == QLatin1String("property")) {
            Member property;
            property.name = attribute("name");
            property.type = attribute("type");
            property.writable = attribute("access") == QLatin1String("readwrite");
            interfaces[interface].properties << property;
            member = &interfaces[interface].properties.last();
        } else if (xml.name() == QLatin1String("arg") && member &&
                   attribute("direction") == QLatin1String("in")) {
            // Arguments are appended in document order, so an index into inTypes is also the
            // argument's position in the call. Out-arguments fail the direction test and are left
            // out.
            member->inTypes << attribute("type");
        } else if (xml.name() == QLatin1String("annotation") && member) {
            if (attribute("name") == QLatin1String("org.rigbus.FixedLength"))
                member->fixedLength = attribute("value").toInt();
            else if (attribute("name") == QLatin1String("org.rigbus.Raises"))
                member->raises = attribute("value");
        }
    }
    return interfaces;
}

// One value of each D-Bus type the bus carries, to send where another type belongs.
QList<QPair<QString, QVariant>> palette()
{
    // A struct has no ready QVariant type, so it is marshalled by hand into a QDBusArgument; an
    // int32 followed by a string gives the signature (is).
    QDBusArgument structure;
    structure.beginStructure();
    structure << qint32(1) << QStringLiteral("x");
    structure.endStructure();
    // Each key is the exact D-Bus signature of its value, because the tests compare it with the
    // type from the description to leave out the one entry that would be accepted. A new entry
    // needs a signature not yet in the list, or the count in propertyTypes no longer adds up.
    return {
        {QStringLiteral("y"), QVariant::fromValue(uchar(7))},
        {QStringLiteral("b"), QVariant::fromValue(true)},
        {QStringLiteral("n"), QVariant::fromValue(qint16(7))},
        {QStringLiteral("q"), QVariant::fromValue(quint16(7))},
        {QStringLiteral("i"), QVariant::fromValue(qint32(7))},
        {QStringLiteral("u"), QVariant::fromValue(quint32(7))},
        {QStringLiteral("x"), QVariant::fromValue(qint64(1) << 40)},
        {QStringLiteral("t"), QVariant::fromValue(quint64(7))},
        {QStringLiteral("d"), QVariant::fromValue(7.5)},
        {QStringLiteral("s"), QVariant::fromValue(QStringLiteral("7"))},
        {QStringLiteral("o"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/RbMan/1")))},
        {QStringLiteral("g"), QVariant::fromValue(QDBusSignature(QStringLiteral("i")))},
        {QStringLiteral("h"), QVariant::fromValue(QDBusUnixFileDescriptor(STDIN_FILENO))},
        {QStringLiteral("ay"), QVariant::fromValue(QByteArray("\xff\x00\xfe", 3))},
        {QStringLiteral("as"), QVariant::fromValue(QStringList{QStringLiteral("a"), QStringLiteral("b")})},
        {QStringLiteral("av"), QVariant::fromValue(QVariantList{1, QStringLiteral("x")})},
        {QStringLiteral("a{sv}"), QVariant::fromValue(QVariantMap{{QStringLiteral("Band"), 5}})},
        {QStringLiteral("(is)"), QVariant::fromValue(structure)},
        {QStringLiteral("v"), QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(7))))},
    };
}

// Fixed text as the record must hold it, worked out here on its own: cut or filled with spaces to
// `width` Unicode characters.
QString fixedWidth(const QString &text, int width)
{
    // Counting is done in code points, not UTF-16 units, so a surrogate pair is kept or dropped as
    // a whole. With width 12, eleven letters and U+1D11E stay complete although they take 13
    // units; twelve letters and U+1D11E lose the last character.
    QList<uint> characters = text.toUcs4();
    if (characters.size() > width)
        characters.resize(width);
    // After the cut the size is at most the width, so the number of spaces cannot be negative.
    // "W1AW" at width 12 gets eight of them, and an empty text becomes twelve.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), characters.size()) +
           QString(width - characters.size(), QLatin1Char(' '));
}

// Compares the bytes because == answers a different question: it calls a NaN unequal to itself and
// takes -0.0 for 0.0. Here a stored NaN must match and a lost sign must not.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The whole record unchanged, a NaN that stayed NaN included.
bool sameRecord(const QVariantMap &a, const QVariantMap &b)
{
    // QVariantMap keeps its keys sorted, so equal key lists mean both records have the same
    // properties, and every lookup in b below finds an entry.
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const QVariant &other = b.value(it.key());
        // The types are compared first because QVariant may convert numbers before comparing them,
        // which would let an int 7 pass for a double 7.0.
        if (it->metaType() != other.metaType())
            return false;
        if (it->metaType() == QMetaType::fromType<double>() ? !sameBits(it->toDouble(), other.toDouble())
                                                            : *it != other)
            return false;
    }
    // all() returns an empty map when the read fails. Two failed reads would otherwise count as an
    // unchanged record.
    return !a.isEmpty();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one bus,
// one server and one held object. Values written by one test are still there for the next, so
// tests compare the record before and after a call instead of expecting a fresh one.
class tst_rigbus_badinput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void propertyTypes_data();
    void propertyTypes();
    void propertyValues_data();
    void propertyValues();
    void commandSignatures_data();
    void commandSignatures();
    void propertiesInterfaceMisuse_data();
    void propertiesInterfaceMisuse();
    void unknownMembersInterfacesAndPaths();
    void hugeTexts_data();
    void hugeTexts();
    void textsAsQtSendsThem_data();
    void textsAsQtSendsThem();
    void handMadeMessages_data();
    void handMadeMessages();

    // It has to be a slot for the string-based D-Bus connect, and its parameter keeps Qt Test from
    // running it as a test. Only the signal's name is kept, in order of arrival.
    void eventSignal(const QDBusMessage &message) { m_signals << message.member(); }

private:
    QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                      const QVariantList &args = {});
    QDBusMessage set(const QString &property, const QVariant &value);
    QVariant get(const QString &property);
    QVariantMap all();
    // Signals of the shared object that arrived since the last look.
    QStringList takeSignals();

    // Members are destroyed in reverse order of declaration, so the bus outlives the server
    // process and the hold declared after it.
    std::unique_ptr<PrivateBus> m_bus;
    QProcess m_server;
    // Process id of the server as first started; cleanup() compares it after every test to notice
    // a replacement.
    qint64 m_serverPid = 0;
    QHash<QString, Interface> m_interfaces;
    RigbusHold m_rig;
    // Object path of the held object, the target of nearly all calls and of the signal
    // subscriptions.
    QString m_path;
    QStringList m_signals;
};

void tst_rigbus_badinput::initTestCase()
{
    m_interfaces = readDescription();
    // Exact counts turn an unreadable or half-read description into a failure here. Without them
    // the generated tests would quietly cover fewer members. Adding a property or method to the
    // description means changing these numbers as well.
    QCOMPARE(m_interfaces.value(QStringLiteral("org.rigbus._RbMan")).properties.size(), 59);
    QCOMPARE(m_interfaces.value(QStringLiteral("org.rigbus._RbMan")).methods.size(), 31 + 4);

    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    // A connection of its own, so that closing it at the end lets the server go.
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("sweep"));
    QVERIFY(connection.isConnected());
    // call() sends through Rigbus::bus(), so the private connection has to be installed before
    // anything talks to the server.
    Rigbus::setBus(connection);
    QVERIFY(RigbusServer::start(m_server, *m_bus));
    m_serverPid = m_server.processId();

    m_rig = holdRigbus();
    QVERIFY(m_rig);
    m_path = m_rig.man->path();
    // One subscription per event name, made before the first test so that no signal is missed.
    // Events are found through the commands that raise them; a signal that no method names in its
    // annotation is not watched.
    for (const Member &method : m_interfaces.value(QStringLiteral("org.rigbus._RbMan")).methods) {
        if (!method.raises.isEmpty())
            QVERIFY(connection.connect(Rigbus::serviceName(), m_path, Rigbus::manInterface(), method.raises,
                                       this, SLOT(eventSignal(QDBusMessage))));
    }
}

// Whatever the last test sent, the server that answered it is still the first one.
void tst_rigbus_badinput::cleanup()
{
    // A server that crashed and was started again would have another process id, even if it
    // answered normally.
    QCOMPARE(RigbusServer::pid(), m_serverPid);
    // A process can exist and still hang, so a value is read as well: this passes only if the
    // server answers.
    QVERIFY(m_rig.man->Band());
}

void tst_rigbus_badinput::cleanupTestCase()
{
    // The order matters: the hold is given up while the connection still works, then the shared
    // connection is replaced by an unconnected one, then the name "sweep" is dropped.
    // QDBusConnection objects share one underlying connection, and it closes only when the last
    // reference is gone.
    m_rig = RigbusHold();
    // The connection closes with its last user; the server then drops whatever the sweep left held.
    Rigbus::setBus(QDBusConnection(QStringLiteral("closed")));
    QDBusConnection::disconnectFromBus(QStringLiteral("sweep"));
    QVERIFY(RigbusServer::endsCleanly(m_server));
}

QDBusMessage tst_rigbus_badinput::call(const QString &path, const QString &interface, const QString &member,
                                       const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Rigbus::serviceName(), path, interface, member);
    message.setArguments(args);
    // With auto-start on, the bus could launch a new server to answer the call after the first one
    // had died. Switched off, such a call fails and the test sees it.
    message.setAutoStartService(false);
    // Blocks for at most 20 seconds. A timeout comes back as an error message named NoReply, so it
    // cannot be mistaken for an InvalidArgs refusal or for success.
    return Rigbus::bus().call(message, QDBus::Block, 20000);
}

QDBusMessage tst_rigbus_badinput::set(const QString &property, const QVariant &value)
{
    // The value is wrapped so that it travels as a D-Bus variant. Sent bare, an int would make the
    // signature ssi instead of ssv, and the call would be refused for its shape rather than for
    // the type of the value.
    return call(m_path, Properties, QStringLiteral("Set"),
                {Rigbus::manInterface(), property, QVariant::fromValue(QDBusVariant(value))});
}

QVariant tst_rigbus_badinput::get(const QString &property)
{
    const QDBusMessage reply =
        call(m_path, Properties, QStringLiteral("Get"), {Rigbus::manInterface(), property});
    // If the reply holds no variant, as with an error, each step falls back to a default and the
    // result is an invalid QVariant. Callers that need a real value check isValid().
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QVariantMap tst_rigbus_badinput::all()
{
    auto values = m_rig.man->properties();
    return values ? *values : QVariantMap();
}

QStringList tst_rigbus_badinput::takeSignals()
{
    // A signal sent before an answer arrives before it; one turn of the loop hands it over.
    QCoreApplication::processEvents();
    // Takes the list and leaves it empty, so each look reports only what came since the one
    // before. A test that leaves signals uncollected passes them on to the next.
    return std::exchange(m_signals, {});
}

void tst_rigbus_badinput::propertyTypes_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("type");
    for (const Member &p : m_interfaces.value(QStringLiteral("org.rigbus._RbMan")).properties)
        QTest::newRow(qPrintable(p.name)) << p.name << p.type;
}

// Every property refuses a value of every other type, and keeps what it held.
void tst_rigbus_badinput::propertyTypes()
{
    QFETCH(QString, property);
    QFETCH(QString, type);
    const QVariant before = get(property);
    QVERIFY(before.isValid());
    int refused = 0;
    for (const auto &[signature, value] : palette()) {
        if (signature == type)
            continue;
        const QDBusMessage reply = set(property, value);
        // The exact error name is required, because a timeout or a lost server also arrives as an
        // error message.
        QVERIFY2(reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == InvalidArgs,
                 qPrintable(QStringLiteral("%1 as '%2': %3 %4")
                                .arg(property, signature, reply.errorName(), reply.errorMessage())));
        QVERIFY(!reply.errorMessage().isEmpty());
        ++refused;
    }
    // The palette has 19 entries, so 18 must be refused. A property whose type is missing from the
    // palette would skip nothing, reach 19 and fail here, which shows that the palette needs a new
    // entry.
    QCOMPARE(refused, int(palette().size()) - 1);
    // This is a plain QVariant comparison, which does not match a NaN with itself. The tests that
    // write NaN are declared later; moving one ahead of this test would call for a bitwise
    // comparison here.
    QCOMPARE(get(property), before);
    QCOMPARE(takeSignals(), QStringList());
}

void tst_rigbus_badinput::propertyValues_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("value");
    const auto row = [](const char *name, const char *type, const QVariant &value) {
        QTest::newRow(name) << QString::fromLatin1(type) << value;
    };
    row("Long minimum", "i", QVariant::fromValue(std::numeric_limits<qint32>::min()));
    row("Long maximum", "i", QVariant::fromValue(std::numeric_limits<qint32>::max()));
    row("Long -1", "i", QVariant::fromValue(qint32(-1)));
    row("Double NaN", "d", QVariant::fromValue(std::numeric_limits<double>::quiet_NaN()));
    row("Double infinity", "d", QVariant::fromValue(std::numeric_limits<double>::infinity()));
    row("Double -infinity", "d", QVariant::fromValue(-std::numeric_limits<double>::infinity()));
    // Negative zero equals 0.0 under ==, so only the comparison of bits in propertyValues can tell
    // whether the sign survived.
    row("Double -0", "d", QVariant::fromValue(-0.0));
    row("Double largest", "d", QVariant::fromValue(DBL_MAX));
    row("Double smallest subnormal", "d", QVariant::fromValue(std::numeric_limits<double>::denorm_min()));
    row("Text empty", "s", QVariant::fromValue(QString()));
    row("Text blanks", "s", QVariant::fromValue(QStringLiteral("   ")));
    // One letter more than a 30-character field holds: such a field keeps 30, a 12-character field
    // 12, and a free text all 31.
    row("Text 31 letters", "s", QVariant::fromValue(QString(31, QLatin1Char('W'))));
    row("Text 11 letters and a non-BMP character", "s",
        QVariant::fromValue(QString(11, QLatin1Char('A')) + QString::fromUcs4(U"\U0001D11E")));
    row("Text 12 letters and a non-BMP character", "s",
        QVariant::fromValue(QString(12, QLatin1Char('A')) + QString::fromUcs4(U"\U0001D11E")));
    // These are 31 characters in 33 UTF-16 units. A 30-character field keeps the 29 letters and
    // the first symbol whole; a cut by units would split a surrogate pair.
    row("Text 29 letters and two non-BMP characters", "s",
        QVariant::fromValue(QString(29, QLatin1Char('b')) + QString::fromUcs4(U"\U0001F4E1\U0001F4E1")));
    // Each code point counts for itself, with no normalising: the e and its accent are two of 14.
    // A 12-character field therefore ends after U+200F, and a 30-character field gets 16 spaces.
    row("Text combining marks, right-to-left, controls", "s",
        QVariant::fromValue(QStringLiteral("e\u0301\u05D0\u05D1\t\r\n\u001b[0m\u200f\uFEFF\uFFFF")));
}

// Every writable property of the given type takes the value and reads back what the record stores:
// numbers bit for bit, texts unchanged or, for fixed texts, cut or filled to their width.
void tst_rigbus_badinput::propertyValues()
{
    QFETCH(QString, type);
    QFETCH(QVariant, value);
    int checked = 0;
    // One row writes its value to every property of the type, so a failure names the property in
    // its message or is found by the row's value.
    for (const Member &p : m_interfaces.value(QStringLiteral("org.rigbus._RbMan")).properties) {
        if (p.type != type)
            continue;
        QVERIFY(p.writable);
        const QDBusMessage reply = set(p.name, value);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage,
                 qPrintable(p.name + QLatin1Char(' ') + reply.errorMessage()));
        const QVariant stored = get(p.name);
        if (type == QLatin1String("d"))
            QVERIFY2(sameBits(stored.toDouble(), value.toDouble()), qPrintable(p.name));
        else if (p.fixedLength)
            QCOMPARE(stored.toString(), fixedWidth(value.toString(), p.fixedLength));
        else
            QCOMPARE(stored, value);
        ++checked;
    }
    // A type that no property has would pass without a single write; the counter rules that out.
    QVERIFY(checked > 0);
    QCOMPARE(takeSignals(), QStringList()); // writes raise nothing
}

void tst_rigbus_badinput::commandSignatures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("raises");
    for (const Member &m : m_interfaces.value(QStringLiteral("org.rigbus._RbMan")).methods) {
        // Methods without an event are left out, because the test ends by expecting exactly one
        // signal.
        if (!m.raises.isEmpty())
            QTest::newRow(qPrintable(m.name)) << m.name << m.inTypes << m.raises;
    }
}

// Every command refuses arguments that do not match its signature (none, one too few, one too
// many, each argument of each other type), raises nothing and stores nothing; with the right
// arguments, extreme ones included, it raises its one event.
void tst_rigbus_badinput::commandSignatures()
{
    QFETCH(QString, command);
    QFETCH(QStringList, types);
    QFETCH(QString, raises);
    // Builds arguments that are valid in type but extreme in value. Any type other than i and d is
    // treated as text, so a command with a new argument type needs a case here, or its well-typed
    // call would be refused.
    const auto goodValue = [](const QString &type) -> QVariant {
        if (type == QLatin1String("i"))
            return QVariant::fromValue(std::numeric_limits<qint32>::min());
        if (type == QLatin1String("d"))
            return QVariant::fromValue(std::numeric_limits<double>::quiet_NaN());
        // 40 characters are longer than the 12 and 30 character fields, and each takes two bytes
        // in UTF-8, so counting bytes instead of characters would cut at another place.
        return QVariant::fromValue(QString(40, QChar(0x00E9)));
    };
    QVariantList good;
    for (const QString &type : types)
        good << goodValue(type);

    QList<QVariantList> wrong;
    // For a command without parameters the empty list is the correct call and must not be among
    // the wrong ones. For a command with one parameter both lists here are empty, and the same
    // call is simply made twice.
    if (!types.isEmpty()) {
        wrong << QVariantList();
        wrong << good.mid(0, good.size() - 1);
    }
    wrong << (QVariantList(good) << QVariant::fromValue(qint32(1)));
    // Just one argument is wrong at a time, so a refusal can only come from that position. A
    // command taking an int and a double gets 2 lists that are too short, 1 that is too long and 2
    // times 18 with a wrong type, 39 in all.
    for (qsizetype position = 0; position < types.size(); ++position) {
        for (const auto &[signature, value] : palette()) {
            if (signature == types.at(position))
                continue;
            QVariantList args = good;
            args[position] = value;
            wrong << args;
        }
    }

    const QVariantMap before = all();
    for (const QVariantList &args : std::as_const(wrong)) {
        const QDBusMessage reply = call(m_path, Rigbus::manInterface(), command, args);
        QVERIFY2(reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == InvalidArgs,
                 qPrintable(QStringLiteral("%1 with %2 arguments: %3 %4")
                                .arg(command)
                                .arg(args.size())
                                .arg(reply.errorName(), reply.errorMessage())));
    }
    // One comparison after all the wrong calls is enough, since any value stored along the way
    // would show. It goes through sameRecord because the record may hold a NaN by now.
    QVERIFY(sameRecord(all(), before));
    QCOMPARE(takeSignals(), QStringList());

    const QDBusMessage reply = call(m_path, Rigbus::manInterface(), command, good);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // Comparing the whole list checks the name and the number together: a second signal fails just
    // as a missing one does.
    QCOMPARE(takeSignals(), QStringList{raises});
}

void tst_rigbus_badinput::propertiesInterfaceMisuse_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("error");
    const QString man = Rigbus::manInterface();
    const QString band = QStringLiteral("Band");
    const QVariant five = QVariant::fromValue(QDBusVariant(5));
    // The rows separate three kinds of refusal: arguments of the wrong shape give InvalidArgs, a
    // well-formed call for a name that is no property gives UnknownProperty, and one for an
    // interface that is not there gives UnknownInterface.
    const QString unknownProperty = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
    const QString unknownInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
    QTest::newRow("Get without a name") << "Get" << QVariantList{man} << InvalidArgs;
    QTest::newRow("Get with three") << "Get" << QVariantList{man, band, band} << InvalidArgs;
    QTest::newRow("Get with numbers") << "Get" << QVariantList{1, 2} << InvalidArgs;
    QTest::newRow("Set without a value") << "Set" << QVariantList{man, band} << InvalidArgs;
    // The 5 is sent as a bare int, so the signature is ssi where Set takes ssv.
    QTest::newRow("Set, value not in a variant") << "Set" << QVariantList{man, band, 5} << InvalidArgs;
    QTest::newRow("Set with two values") << "Set" << QVariantList{man, band, five, five} << InvalidArgs;
    QTest::newRow("GetAll without an interface") << "GetAll" << QVariantList{} << InvalidArgs;
    QTest::newRow("GetAll with a number") << "GetAll" << QVariantList{1} << InvalidArgs;
    // An empty name is still a string, so the signature is right and the answer is about the name,
    // not about the arguments.
    QTest::newRow("Get of no name") << "Get" << QVariantList{man, QString()} << unknownProperty;
    QTest::newRow("Get in lower case")
        << "Get" << QVariantList{man, QStringLiteral("band")} << unknownProperty;
    QTest::newRow("Get of a command")
        << "Get" << QVariantList{man, QStringLiteral("SetBand")} << unknownProperty;
    QTest::newRow("Get with a trailing blank")
        << "Get" << QVariantList{man, QStringLiteral("Band ")} << unknownProperty;
    QTest::newRow("Get of a 1 MiB name")
        << "Get" << QVariantList{man, QString(1 << 20, QLatin1Char('B'))} << unknownProperty;
    QTest::newRow("Set of an unknown name")
        << "Set" << QVariantList{man, QStringLiteral("Bnad"), five} << unknownProperty;
    // Differs from the real interface name by a single extra underscore, so a loose match of names
    // would be noticed.
    QTest::newRow("Get on another interface")
        << "Get" << QVariantList{QStringLiteral("org.rigbus.__RbMan"), band} << unknownInterface;
    QTest::newRow("Set on another interface")
        << "Set" << QVariantList{QStringLiteral("org.example.Nothing"), band, five} << unknownInterface;
    QTest::newRow("GetAll of another interface")
        << "GetAll" << QVariantList{QString(4096, QLatin1Char('x'))} << unknownInterface;
    QTest::newRow("unknown method") << "Delete" << QVariantList{man, band}
                                    << "org.freedesktop.DBus.Error.UnknownMethod";
}

void tst_rigbus_badinput::propertiesInterfaceMisuse()
{
    QFETCH(QString, member);
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    const QVariantMap before = all();
    const QDBusMessage reply = call(m_path, Properties, member, args);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    QVERIFY(!reply.errorMessage().isEmpty());
    QVERIFY(sameRecord(all(), before));
}

// Every member of every interface, and some that exist nowhere, at every kind of path: each call is
// answered. Those that name nothing real are answered with an error.
void tst_rigbus_badinput::unknownMembersInterfacesAndPaths()
{
    // Kept in a local variable so that the connector, and with it the path, stays in existence
    // through the whole sweep.
    auto spare = RbConnector::create(); // a connector of the test's own, and its path
    QVERIFY(spare);
    const QString connector = (*spare)->path();
    // Real paths are mixed with near misses: a zero, a leading zero, trailing letters, a child of
    // a real object, and 18446744073709551616, which is 2 to the power of 64 and so one more than
    // an unsigned 64-bit number can hold.
    const QStringList paths{
        QStringLiteral("/"),
        QStringLiteral("/RbMan"),
        m_path,
        QStringLiteral("/RbMan/0"),
        QStringLiteral("/RbMan/01"),
        QStringLiteral("/RbMan/1x"),
        QStringLiteral("/RbMan/987654321"),
        QStringLiteral("/RbMan/18446744073709551616"),
        m_path + QStringLiteral("/child"),
        QStringLiteral("/RbConnector"),
        QStringLiteral("/RbConnector/0"),
        connector,
        QStringLiteral("/RbConnectorX"),
        QStringLiteral("/org/freedesktop/DBus"),
    };
    QHash<QString, QStringList> members; // by interface; "" stands for a call without an interface
    for (auto it = m_interfaces.cbegin(); it != m_interfaces.cend(); ++it) {
        for (const Member &m : it->methods)
            members[it.key()] << m.name;
    }
    members[Properties] = QStringList{QStringLiteral("Get"), QStringLiteral("Set"), QStringLiteral("GetAll")};
    members[QStringLiteral("org.freedesktop.DBus.Introspectable")] =
        QStringList{QStringLiteral("Introspect")};
    members[QStringLiteral("org.freedesktop.DBus.Peer")] =
        QStringList{QStringLiteral("Ping"), QStringLiteral("GetMachineId")};
    // The empty list still gets the invented names added in the loop below, so this interface is
    // called at every path too.
    members[QStringLiteral("org.example.Nothing")] = QStringList();
    // Collected in full before the entry for the empty interface is added: inserting into the hash
    // while iterating over it would invalidate the iterator.
    QStringList every;
    for (const QStringList &list : std::as_const(members))
        every << list;
    members[QString()] = every;

    int calls = 0, refused = 0;
    // None of these is a method: one is made up, one is a command in the wrong case and one is a
    // property. They must fail at every path, on real interfaces as well.
    const QStringList invented{QStringLiteral("Frobnicate"), QStringLiteral("setband"),
                               QStringLiteral("Band")};
    for (const QString &path : paths) {
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            for (const QString &member : it.value() + invented) {
                // Methods that hand out or give back references stay out: they are not bad input.
                if (member == QLatin1String("Release") || member == QLatin1String("Unadvise"))
                    continue;
                // No arguments are sent. A method that takes some has to refuse, but one that
                // takes none really runs, and so may raise its event during the sweep.
                const QDBusMessage reply = call(path, it.key(), member);
                // NoReply is the error for a timeout and for a server that vanished during the
                // call, so it counts as unanswered. Any other error is an answer.
                QVERIFY2(reply.type() == QDBusMessage::ReplyMessage ||
                             (reply.type() == QDBusMessage::ErrorMessage &&
                              reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply")),
                         qPrintable(QStringLiteral("%1 %2.%3 not answered").arg(path, it.key(), member)));
                if (invented.contains(member) || it.key() == QLatin1String("org.example.Nothing")) {
                    QVERIFY2(reply.type() == QDBusMessage::ErrorMessage,
                             qPrintable(QStringLiteral("%1 %2.%3 succeeded").arg(path, it.key(), member)));
                }
                ++calls;
                refused += reply.type() == QDBusMessage::ErrorMessage;
            }
        }
    }
    qInfo("%d calls, %d answered with an error", calls, refused);

    // Signals and calls that want no answer are let go without harm.
    QDBusMessage signal =
        QDBusMessage::createSignal(m_path, Rigbus::manInterface(), QStringLiteral("SetBand"));
    signal << qint32(9);
    QVERIFY(Rigbus::bus().send(signal));
    QDBusMessage noReply = QDBusMessage::createMethodCall(Rigbus::serviceName(), m_path,
                                                          Rigbus::manInterface(), QStringLiteral("SetBand"));
    noReply << QStringLiteral("nine");
    QVERIFY(Rigbus::bus().send(noReply)); // a call sent this way asks for no answer
    // The bus keeps messages from one sender to one receiver in order, so an answer to this read
    // shows that the server has got past the call sent just before it.
    QVERIFY(m_rig.man->NewBand());
    // Drops the events of commands that ran without arguments during the sweep, so that the next
    // test starts with an empty list.
    takeSignals();
}

void tst_rigbus_badinput::hugeTexts_data()
{
    QTest::addColumn<int>("characters");
    QTest::newRow("64 KiB") << (1 << 16);
    QTest::newRow("1 MiB") << (1 << 20);
    QTest::newRow("16 MiB") << (1 << 24);
}

// A text of any length is taken: free texts keep all of it, fixed texts their first characters.
void tst_rigbus_badinput::hugeTexts()
{
    QFETCH(int, characters);
    QString text(characters, QLatin1Char('x'));
    // Different first and last characters show whether an end was lost or the text shifted; a run
    // of equal letters would hide that.
    text[0] = QLatin1Char('<');
    text[characters - 1] = QLatin1Char('>');
    QVERIFY(m_rig.man->putsData(text));
    QCOMPARE(m_rig.man->sData().value(), text);
    QVERIFY(m_rig.man->putTransceiver(text));
    QCOMPARE(m_rig.man->Transceiver().value().size(), characters);
    // Both texts travel in one message, about 32 MiB in the largest row.
    QVERIFY(m_rig.man->SetSpot(14.074, text, text));
    // The fixed field holds the '<' and eleven x; the comment field below holds the '<' and 29 x.
    QCOMPARE(m_rig.man->NewCallSign().value(), fixedWidth(text, 12));
    QCOMPARE(m_rig.man->NewComment().value(), fixedWidth(text, 30));
    QVERIFY(m_rig.man->SetData(1, 2, 3.0, text));
    QCOMPARE(m_rig.man->NewsData().value().size(), characters);
    // Only the two commands raise events, in the order they were called; the plain property writes
    // add none.
    QCOMPARE(takeSignals(), (QStringList{QStringLiteral("RaiseSpot"), QStringLiteral("RaiseData")}));
    // The server keeps its record between tests, so texts left here would travel in every later
    // read of the whole record.
    QVERIFY(m_rig.man->putsData(QString()));
    QVERIFY(m_rig.man->putTransceiver(QString()));
    QVERIFY(m_rig.man->putNewsData(QString()));
}

void tst_rigbus_badinput::textsAsQtSendsThem_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("arrives");
    // Qt hands strings to libdbus as C strings, so a NUL ends the text on the sender's side; an
    // unpaired surrogate cannot be UTF-8 and Qt sends a question mark for it.
    QTest::newRow("NUL inside") << QStringLiteral("AB") + QChar(0) + QStringLiteral("CD")
                                << QStringLiteral("AB");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) << QStringLiteral("?");
    QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xDC00) << QStringLiteral("x?");
    // Noncharacters are valid code points with a proper UTF-8 form, unlike surrogates, and so they
    // arrive unchanged.
    QTest::newRow("noncharacters") << QStringLiteral("\uFDD0\uFFFE") << QStringLiteral("\uFDD0\uFFFE");
}

void tst_rigbus_badinput::textsAsQtSendsThem()
{
    QFETCH(QString, sent);
    QFETCH(QString, arrives);
    QVERIFY(m_rig.man->putTransceiver(sent));
    QCOMPARE(m_rig.man->Transceiver().value(), arrives);
    QVERIFY(m_rig.man->SetCallSign(sent));
    // The text is padded after it has been shortened in transit: the row with a NUL inside ends as
    // "AB" and ten spaces.
    QCOMPARE(m_rig.man->NewCallSign().value(), fixedWidth(arrives, 12));
    QCOMPARE(takeSignals(), QStringList{QStringLiteral("RaiseCallSign")});
}

void tst_rigbus_badinput::handMadeMessages_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("answer"); // "ok", an error name, or "refused by the bus"
    const QByteArray setCallSign = "SetCallSign";
    // A marker, not an error name: the sender gets no reply at all, only a closed connection, and
    // handMadeMessages checks for just that.
    const QString refused = QStringLiteral("refused by the bus");
    const auto text = [](const QByteArray &bytes) { return RawBusClient::Body().string(bytes).bytes(); };
    const auto bytes = [](const QByteArray &b) { return RawBusClient::Body().byteArray(b).bytes(); };
    // The literals are split before the B because a hex escape takes in every hex digit that
    // follows, so \xffB would be read as one escape. The entry with a NUL inside gives its length,
    // since the constructor would otherwise stop at the NUL.
    const QList<QPair<const char *, QByteArray>> invalid{
        {"byte FF", QByteArray("A\xff"
                               "B")},
        {"overlong NUL", QByteArray("A\xc0\x80"
                                    "B")},
        {"UTF-8 of a surrogate", QByteArray("A\xed\xa0\x80"
                                            "B")},
        {"beyond U+10FFFF", QByteArray("A\xf4\x90\x80\x80"
                                       "B")},
        {"cut off sequence", QByteArray("A\xe2\x82")},
        {"NUL inside", QByteArray("A\0B", 3)},
    };
    // The hand-made writer itself works: a well-formed call succeeds.
    QTest::newRow("well-formed text") << setCallSign << QByteArray("s") << text("W1AW") << "ok";
    // The bus checks every string it carries: a sender of malformed text is cut off before its
    // message reaches anybody. So the server never sees such a string.
    for (const auto &[name, raw] : invalid)
        QTest::newRow(qPrintable(QStringLiteral("text with %1").arg(QLatin1String(name))))
            << setCallSign << QByteArray("s") << text(raw) << refused;
    // As a byte array the same bytes do reach the server, which refuses the type.
    for (const auto &[name, raw] : invalid)
        QTest::newRow(qPrintable(QStringLiteral("bytes with %1").arg(QLatin1String(name))))
            << setCallSign << QByteArray("ay") << bytes(raw) << InvalidArgs;
    // A body that does not match its signature, and a signature that is not one.
    QTest::newRow("body shorter than its signature")
        << setCallSign << QByteArray("s") << RawBusClient::Body().uint32(40).bytes() << refused;
    // The signature opens a struct and never closes it, so it fails whatever the body holds.
    QTest::newRow("invalid signature") << setCallSign << QByteArray("(s") << text("W1AW") << refused;
    // Body and signature agree here, so the bus lets the message through and the refusal is the
    // server's own.
    QTest::newRow("number where text belongs")
        << setCallSign << QByteArray("i") << RawBusClient::Body().int32(7).bytes() << InvalidArgs;
    // A variant is written as its signature followed by the value, so the body is two strings,
    // then "ay", then the bytes.
    QTest::newRow("bytes as a property value") << QByteArray("Set") << QByteArray("ssv")
                                               << RawBusClient::Body()
                                                      .string("org.rigbus._RbMan")
                                                      .string("CallSign")
                                                      .signature("ay")
                                                      .byteArray(QByteArray("\xff\x00", 2))
                                                      .bytes()
                                               << InvalidArgs;
}

void tst_rigbus_badinput::handMadeMessages()
{
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, body);
    QFETCH(QString, answer);
    const QVariantMap before = all();
    // Every row opens its own connection, because a refused message costs the sender its
    // connection. The shared one stays usable for reading the record.
    RawBusClient raw;
    QVERIFY(raw.connect(m_bus->address()));
    // The row holds the finished body as plain bytes, while the call takes a Body. Copying byte by
    // byte keeps the layout, since a byte needs no alignment in the D-Bus format and so brings in
    // no padding.
    RawBusClient::Body payload;
    for (char c : body)
        payload.byte(c);
    const QByteArray interface =
        member == "Set" ? QByteArray("org.freedesktop.DBus.Properties") : QByteArray("org.rigbus._RbMan");
    const auto reply =
        raw.call(m_path.toUtf8(), interface, member, QByteArray("org.rigbus.Rigbus"), signature, payload);
    if (answer == QLatin1String("refused by the bus")) {
        QVERIFY2(!reply, qPrintable(reply ? reply->errorName : QString()));
        // A missing reply alone could also be a timeout; the closed connection shows that the bus
        // cut the sender off.
        QVERIFY(!raw.isOpen());
        QVERIFY(sameRecord(all(), before));
    } else if (answer == QLatin1String("ok")) {
        QVERIFY(reply);
        // In the D-Bus message format type 2 is a method return and type 3, expected in the last
        // branch, an error.
        QCOMPARE(reply->type, 2);
        QCOMPARE(m_rig.man->NewCallSign().value(), QStringLiteral("W1AW        "));
    } else {
        QVERIFY(reply);
        QCOMPARE(reply->type, 3);
        QCOMPARE(reply->errorName, answer);
        QVERIFY(sameRecord(all(), before));
    }
    // The well-formed row sets the call sign, which raises an event; it is dropped so that it does
    // not count for anything later.
    takeSignals();
}

// Creates a QCoreApplication without a display. The application object is needed for
// processEvents() to hand over the signals that takeSignals() collects.
QTEST_GUILESS_MAIN(tst_rigbus_badinput)
#include "tst_rigbus_badinput.moc"
