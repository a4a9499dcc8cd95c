// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the Rigbus interface description and writes what would otherwise be kept by hand beside
// it: the server's tables, introspection texts and the adaptors of the class object and the
// connectors; the client's typed proxy members and typed calls; the enumerations, and the listener
// with its sink. Runs at build time; people edit only the XML.
//
//   rigbus-gen org.rigbus.Rigbus.xml OUTPUT_DIR
//
// The event interface that listeners implement is also written out as a file of its own,
// org.rigbus.__RbMan.xml, for the listener adaptor and for other programs' bindings.
#include "Names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>

namespace {

// The constants are QStrings because they are compared with names the XML reader returns and serve
// as keys into the hashes of Description.
const QString ClassInterface = QLatin1String(RigbusNames::ClassInterface);
const QString ConnectorInterface = QLatin1String(RigbusNames::ConnectorInterface);
const QString ManInterface = QLatin1String(RigbusNames::ManInterface);
const QString EventInterface = QLatin1String(RigbusNames::EventInterface);
const QString RecordInterface = QLatin1String(RigbusNames::RecordInterface);
const QString FieldsAnnotation = QStringLiteral("org.rigbus.Record.Fields");
// Ends in a dot on purpose: what follows the prefix is the command's name, so the annotation
// "org.rigbus.Record.StoresInto.Foo" is filed under "Foo".
const QString StoresIntoAnnotation = QStringLiteral("org.rigbus.Record.StoresInto.");
// Used in two forms. Followed by a dot and a name, on an interface, it declares an enumeration;
// bare, on a method argument, its value names the enumeration the argument takes.
const QString EnumerationAnnotation = QStringLiteral("org.rigbus.Enumeration");

struct Argument
{
    QString name;
    QString type; // D-Bus signature letter
    // Empty for an argument without a named enumeration; argumentType() then falls back on the
    // D-Bus type.
    QString enumeration;
};

// One method, property or signal as the XML gives it. Fields that do not apply to the kind keep
// their defaults, so kind has to be looked at before type, access or raises mean anything.
struct Member
{
    enum Kind { Method, Property, Signal } kind;
    QString name;
    QString type;   // properties
    QString access; // properties: read, write or readwrite
    // 0 means no fixed length. The number ends up as the last column of the property's row in the
    // generated tables.
    int fixedLength = 0;
    // The name of the event, empty for a method that raises none. buildModel() treats a method of
    // ManInterface as a command exactly when this is set.
    QString raises; // methods that are commands
    QList<Argument> in;
    QList<Argument> out; // methods
};

// An enumeration declared by an annotation on an interface. The values stay text and are copied
// into the generated C++ as they are, without being turned into numbers.
struct Enumeration
{
    QString name;
    QList<QPair<QString, QString>> members; // declared order
};

// What the XML says, before its parts are compared with each other. readEvents() fills in events
// and readDescription() the rest; buildModel() then checks that they agree. The generators that
// need an interface's own text or members read it from here, the others from Model.
struct Description
{
    // A name's position in this list becomes the field's index in the record.
    QStringList fields;                     // storage order
    QHash<QString, QStringList> storesInto; // command -> field per argument
    // Kept word for word, annotations included, because introspection and the listeners'
    // description hand out the element unchanged.
    QHash<QString, QString> interfaceText;  // interface name -> element as written
    // Read with value(), which gives an empty list for an interface that is not there. Code that
    // must tell the two apart asks interfaceText.contains() first.
    QHash<QString, QList<Member>> members;  // interface name -> its members, document order
    QList<Enumeration> enumerations;
    QStringList events; // org.rigbus.__RbMan methods, dispatch order
};

// Ends the run with status 1, which makes the build step fail. Being noreturn, it lets a function
// such as schemaType() end with a call to it and no return value.
[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "rigbus-gen: %s\n", qPrintable(message));
    std::exit(1);
}

// Reads the whole file into memory as UTF-8 text; a file that cannot be opened ends the run.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

// Goes through the file once. The stack holds the names of the open elements, so that an
// annotation or argument can be told apart by its parent, and members points to the list of the
// interface being read. Elements and annotations it does not know are passed over.
void readDescription(const QString &path, Description *d)
{
    // The reader is given this same string, so its character offsets are positions in text and an
    // interface's element can be cut out of it later.
    const QString text = readFile(path);
    QXmlStreamReader xml(text);
    QStringList stack;
    QString interface;
    // Points into a value of d->members, which QHash may move when it grows. It stays good because
    // the only insertion happens at an interface's start tag, where the pointer is set anew. Null
    // means that no interface is open.
    QList<Member> *members = nullptr; // of the interface being read
    qint64 interfaceStart = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Taken directly after readNext(), when the offset stands just behind the token: behind
        // the '>' of a start or end tag.
        const qint64 tokenEnd = xml.characterOffset();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString();
            // An attribute that is missing comes back as an empty string.
            const auto attribute = [&](const char *key) {
                return xml.attributes().value(QLatin1String(key)).toString();
            };
            // Has to be read before the element's own name is pushed, or every element would be
            // its own parent. The root has an empty parent.
            const QString parent = stack.isEmpty() ? QString() : stack.last();
            stack << name;
            if (name == QLatin1String("interface")) {
                interface = attribute("name");
                // operator[] makes the entry if needed, so an interface without members has an
                // empty list as well.
                members = &d->members[interface];
                // The offset is just past the start tag, which holds no other '<'.
                interfaceStart = text.lastIndexOf(QLatin1Char('<'), tokenEnd - 1);
            } else if (name == QLatin1String("annotation") && parent == QLatin1String("node")) {
                // Annotations directly under the root describe the record as a whole: the order of
                // its fields, and for each command the fields its arguments go into.
                const QString key = attribute("name");
                // XML turns line breaks inside an attribute value into spaces, and empty parts are
                // skipped, so a long list may be wrapped and indented in the description.
                const QStringList words = attribute("value").split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (key == FieldsAnnotation)
                    d->fields = words;
                else if (key.startsWith(StoresIntoAnnotation))
                    d->storesInto.insert(key.mid(StoresIntoAnnotation.size()), words);
            } else if (!members) {
                // Outside any interface.
            } else if (parent == QLatin1String("interface") &&
                       (name == QLatin1String("method") || name == QLatin1String("property") ||
                        name == QLatin1String("signal"))) {
                // Appended as soon as its start tag is read, so that the arguments and annotations
                // nested in it can reach it as members->last().
                Member member;
                // The condition above lets only three element names through, so what is neither a
                // method nor a property is a signal.
                member.kind = name == QLatin1String("method")     ? Member::Method
                              : name == QLatin1String("property") ? Member::Property
                                                                  : Member::Signal;
                member.name = attribute("name");
                member.type = attribute("type");
                member.access = attribute("access");
                *members << member;
            } else if (name == QLatin1String("arg") && parent == QLatin1String("method")) {
                // Only arguments of methods get here; those of signals have another parent and are
                // passed over. The enumeration, if there is one, comes from an annotation nested
                // in the argument and is filled in afterwards.
                const Argument argument{attribute("name"), attribute("type"), {}};
                // D-Bus takes a method argument without a direction as an input, so anything but
                // "out" goes to the inputs.
                if (attribute("direction") == QLatin1String("out"))
                    members->last().out << argument;
                else
                    members->last().in << argument;
            } else if (name == QLatin1String("annotation")) {
                // What an annotation inside an interface means depends on the element it stands
                // in, so each case tests the parent together with the key.
                const QString key = attribute("name");
                const QString value = attribute("value");
                if (parent == QLatin1String("interface") &&
                    key.startsWith(EnumerationAnnotation + QLatin1Char('.'))) {
                    // The added 1 skips the dot: "org.rigbus.Enumeration.Foo" gives the name
                    // "Foo".
                    Enumeration e{key.mid(EnumerationAnnotation.size() + 1), {}};
                    for (const QString &pair : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                        // "A=1" gives 1 and splits into "A" and "1". A pair without '=' gives -1
                        // and one without a name, such as "=1", gives 0; both are refused.
                        const qsizetype eq = pair.indexOf(QLatin1Char('='));
                        if (eq <= 0)
                            die(QStringLiteral("enumeration %1: '%2' is not NAME=VALUE").arg(e.name, pair));
                        e.members.append({pair.left(eq), pair.mid(eq + 1)});
                    }
                    d->enumerations << e;
                } else if (parent == QLatin1String("arg") && key == EnumerationAnnotation &&
                           !members->last().in.isEmpty()) {
                    // last() must not be called on an empty list, which is why the condition above
                    // asks for at least one input first.
                    members->last().in.last().enumeration = value;
                } else if (parent == QLatin1String("property") &&
                           key == QLatin1String("org.rigbus.FixedLength")) {
                    // toInt() gives 0 for text that is no number, the same as having no fixed
                    // length.
                    members->last().fixedLength = value.toInt();
                } else if (parent == QLatin1String("method") && key == QLatin1String("org.rigbus.Raises")) {
                    // Holds the event's name, by which buildModel() finds the command that belongs
                    // to each event.
                    members->last().raises = value;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // takeLast() has to run for each end tag, not just an interface's, to keep the stack
            // in step with the open elements.
            if (stack.takeLast() == QLatin1String("interface")) {
                // Runs from the '<' of the start tag to just behind the '>' of the end tag. The
                // text is stored only now, so an interface is present in interfaceText once it has
                // been read to its end.
                d->interfaceText.insert(interface, text.mid(interfaceStart, tokenEnd - interfaceStart));
                interface.clear();
                // Sends whatever stands between two interfaces back to the branch that ignores it.
                members = nullptr;
            }
        }
    }
    // atEnd() is also true after an error, so the loop ends the same way for broken XML as for a
    // complete file. Only this test tells them apart, and it must come before anything read is
    // used.
    if (xml.hasError())
        die(QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString()));
}

// Collects the method names of EventInterface in document order, in a pass of its own over the
// file. Their order decides the order of the commands in buildModel().
void readEvents(const QString &path, Description *d)
{
    const QString text = readFile(path);
    QXmlStreamReader xml(text);
    // Set again at each interface's start tag, so end tags need no attention: a method belongs to
    // the interface that started last.
    bool inside = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Both cases below need the name, the first to recognise the interface and the second to
        // store the method.
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        if (xml.name() == QLatin1String("interface"))
            inside = name == EventInterface;
        else if (inside && xml.name() == QLatin1String("method"))
            d->events << name;
    }
    if (xml.hasError())
        die(QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString()));
}

// The model the outputs are written from, checked for agreement throughout.
struct Model
{
    // A field reduced to what the tables and the client's members need. It serves the record's
    // properties and the detail fields alike.
    struct Property
    {
        QString name;
        QString type;
        int fixedLength;
    };
    // The two lists run in parallel: argument i is stored into the field named by storesInto at i.
    // buildModel() makes sure that they are equally long and that the types match.
    struct Command
    {
        QString name;
        QString event;
        QList<Argument> arguments;
        QStringList storesInto;
    };
    // One step of the interface's operation order, as a reference into one of the two lists above
    // rather than a copy.
    struct Operation
    {
        // Chooses the list that index points into: commands when true, properties when false.
        bool command;
        int index;
    };
    // A property's position here is its value in the generated Field enumeration and its row in
    // properties().
    QList<Property> properties; // storage order
    // Command i raises event i of the event interface, so the command at index 0 has event number
    // 1.
    QList<Command> commands;    // event order
    // Properties and commands mixed, as the document has them. Methods of ManInterface that raise
    // no event are left out.
    QList<Operation> operations;
    QList<Enumeration> enumerations;
    // org.rigbus.RbManRecord, in the description's order: the fields it stores beside the record
    // (its read-write properties), the values the server reports (its read-only properties) and its
    // methods.
    QList<Property> detailFields;
    // Kept as Member because their types may go beyond the i, d and s that a stored field is
    // limited to.
    QList<Member> reported;
    QList<Member> recordMethods;
};

// Works in steps that build on each other: the fields are numbered first, the commands are checked
// against them and numbered next, and the operations then refer to both by index. The first
// disagreement ends the run, so the generators can use the indexes without testing them.
Model buildModel(const Description &d)
{
    Model m;
    m.enumerations = d.enumerations;
    // The pointers lead into man below, which stays unchanged until the function returns. What
    // goes into the model is copied, so none of them outlives it.
    QHash<QString, const Member *> propertyByName;
    QStringList signalNames;
    QHash<QString, const Member *> commandByEvent;
    // Declared const so that looping over it cannot detach the shared list while the hashes point
    // to its members.
    const QList<Member> man = d.members.value(ManInterface);
    for (const Member &member : man) {
        if (member.kind == Member::Property)
            propertyByName.insert(member.name, &member);
        else if (member.kind == Member::Signal)
            signalNames << member.name;
        else if (!member.raises.isEmpty())
            commandByEvent.insert(member.raises, &member);
    }
    // Equal counts alone prove little. Together with the loop below, which refuses unknown and
    // repeated names, they mean that each property has exactly one place in the record.
    if (d.fields.size() != propertyByName.size())
        die(QStringLiteral("%1 names %2 fields, the interface has %3 properties")
                .arg(FieldsAnnotation)
                .arg(d.fields.size())
                .arg(propertyByName.size()));
    QHash<QString, int> fieldIndex;
    for (const QString &field : d.fields) {
        // Null when the interface has no property of that name.
        const Member *p = propertyByName.value(field);
        if (!p || fieldIndex.contains(field))
            die(QStringLiteral("%1: '%2' is no property or comes twice").arg(FieldsAnnotation, field));
        // The size before appending is the index the property is about to get: 0 for the first
        // field, 1 for the second.
        fieldIndex.insert(field, int(m.properties.size()));
        m.properties << Model::Property{p->name, p->type, p->fixedLength};
    }
    // Compares order as well as names. The signals and the listener's methods stand for the same
    // events, so the same two names in a different order are refused too.
    if (signalNames != d.events)
        die(QStringLiteral("the signals of %1 and the methods of %2 differ")
                .arg(ManInterface, EventInterface));
    QHash<QString, int> commandIndex;
    // Goes by the events, not by where the commands stand in the document, because a command's
    // index has to follow from its event's place.
    for (const QString &event : d.events) {
        const Member *c = commandByEvent.value(event);
        if (!c)
            die(QStringLiteral("no command raises %1").arg(event));
        // A command without an annotation gets an empty list. That is right for one without
        // arguments, and the comparison of sizes below refuses it for any other.
        const QStringList stores = d.storesInto.value(c->name);
        if (stores.size() != c->in.size())
            die(QStringLiteral("%1 takes %2 arguments, %3%4 names %5 fields")
                    .arg(c->name)
                    .arg(c->in.size())
                    .arg(StoresIntoAnnotation, c->name)
                    .arg(stores.size()));
        // The name is tested before its type is looked up, since value() gives 0 for an unknown
        // name and would compare with the first field. The types have to be the same letter; an
        // "i" argument does not go into a "d" field.
        for (int i = 0; i < stores.size(); ++i) {
            if (!fieldIndex.contains(stores.at(i)) ||
                m.properties.at(fieldIndex.value(stores.at(i))).type != c->in.at(i).type)
                die(QStringLiteral("%1: argument %2 cannot be stored into '%3'")
                        .arg(c->name, c->in.at(i).name, stores.at(i)));
        }
        commandIndex.insert(c->name, int(m.commands.size()));
        m.commands << Model::Command{c->name, event, c->in, stores};
    }
    // A second pass in document order, possible only now that fields and commands have their
    // indexes. A property declared first but named third in the field list becomes the operation
    // {false, 2}.
    for (const Member &member : man) {
        if (member.kind == Member::Property)
            m.operations << Model::Operation{false, fieldIndex.value(member.name)};
        else if (member.kind == Member::Method && !member.raises.isEmpty())
            m.operations << Model::Operation{true, commandIndex.value(member.name)};
    }

    // The record's own interface shares the objects, and SetFields the names, with _RbMan: a name
    // of both would be served as one of them only.
    QStringList manNames;
    // Takes in members of all three kinds, signals too, since a clash with any of them counts.
    for (const Member &member : man)
        manNames << member.name;
    for (const Member &member : d.members.value(RecordInterface)) {
        if (manNames.contains(member.name))
            die(QStringLiteral("%1 and %2 both have a member %3")
                    .arg(RecordInterface, ManInterface, member.name));
        // Unlike the methods of ManInterface, these are all kept, whether or not they raise an
        // event.
        if (member.kind == Member::Method) {
            m.recordMethods << member;
        } else if (member.kind == Member::Signal) {
            die(QStringLiteral("%1.%2: rigbus-gen writes no signals for %1")
                    .arg(RecordInterface, member.name));
        } else if (member.access == QLatin1String("read")) {
            // The type is not examined here. calls() goes over the same interface through
            // plainMembers(), which stops on a type without a C++ counterpart.
            m.reported << member;
        } else if (member.access == QLatin1String("readwrite")) {
            // These are the types schemaType() can express. Testing them here lets the message
            // name the member.
            if (member.type != QLatin1String("i") && member.type != QLatin1String("d") &&
                member.type != QLatin1String("s"))
                die(QStringLiteral("%1.%2: a stored field is of type i, d or s, not '%3'")
                        .arg(RecordInterface, member.name, member.type));
            m.detailFields << Model::Property{member.name, member.type, member.fixedLength};
        } else {
            // Reached by a write-only property and by one whose access is missing or misspelt.
            die(QStringLiteral("%1.%2: access '%3' is not served")
                    .arg(RecordInterface, member.name, member.access));
        }
    }
    return m;
}

// Opens each generated C++ file. The XML output has a notice of its own, in XML's comment form.
const char Header[] =
    "// SPDX-License-Identifier: GPL-3.0-or-later\n"
    "// Written by rigbus-gen from rigbus/interface/*.xml at build time: edit the XML, not this.\n";

// The enumerator is written without its namespace, which works because the generated tables stand
// inside RigbusSchema.
QString schemaType(const QString &signature)
{
    if (signature == QLatin1String("i"))
        return QStringLiteral("Type::Long");
    if (signature == QLatin1String("d"))
        return QStringLiteral("Type::Double");
    if (signature == QLatin1String("s"))
        return QStringLiteral("Type::Text");
    // No return follows, as die() does not come back.
    die(QStringLiteral("type '%1' has no place in the record").arg(signature));
}

// Whatever is neither i nor d counts as text. This relies on tables(), which main() calls before
// the generators that use this function and which stops on any fourth type through schemaType().
QString valueType(const QString &signature)
{
    if (signature == QLatin1String("i"))
        return QStringLiteral("qint32");
    if (signature == QLatin1String("d"))
        return QStringLiteral("double");
    return QStringLiteral("QString");
}

// The result ends in '&' or a space, so that a caller can put the name right behind it: "qint32 "
// and "value" make "qint32 value", the text form makes "const QString &value".
QString parameterType(const QString &signature)
{
    return signature == QLatin1String("s") ? QStringLiteral("const QString &")
                                           : valueType(signature) + QLatin1Char(' ');
}

// An enumeration takes precedence over the D-Bus type, so callers of the client write a named code
// instead of a bare number. It ends in a space for the same reason as parameterType().
QString argumentType(const Argument &a)
{
    if (!a.enumeration.isEmpty())
        return QStringLiteral("Rigbus::%1 ").arg(a.enumeration);
    return parameterType(a.type);
}

// The interfaces that ordinary objects of the server serve through the adaptors written here, and
// those the client calls through the typed calls written here; each with the stem of its C++ names.
const QList<QPair<QString, QString>> &adaptedInterfaces()
{
    // The second part is the start of the generated names: RbConnector becomes
    // RbConnectorImplementation and RbConnectorAdaptor. An interface added here gets both classes
    // without further changes in adaptors().
    static const QList<QPair<QString, QString>> list{{ClassInterface, QStringLiteral("RbConnectorClass")},
                                                     {ConnectorInterface, QStringLiteral("RbConnector")}};
    return list;
}

const QList<QPair<QString, QString>> &calledInterfaces()
{
    // RecordInterface is in this list only, since its server side works from tables and needs no
    // adaptor. The stem becomes the namespace, as in RbManRecordCalls.
    static const QList<QPair<QString, QString>> list{{ClassInterface, QStringLiteral("RbConnectorClass")},
                                                     {ConnectorInterface, QStringLiteral("RbConnector")},
                                                     {RecordInterface, QStringLiteral("RbManRecord")}};
    return list;
}

// The C++ type QtDBus marshals as a D-Bus signature, for the adaptors and the typed calls.
struct CppType
{
    QString name;
    // False for the numbers and bool, which are cheap to copy; true for the Qt classes.
    bool byReference; // passed as const T &
};

// The headers of the types cppType() gives.
const char TypeIncludes[] =
    "#include <QDBusObjectPath>\n#include <QDBusSignature>\n#include <QDBusUnixFileDescriptor>\n"
    "#include <QDBusVariant>\n#include <QStringList>\n#include <QVariantMap>\n";

// Looks the signature up as a whole, so a container counts only if it is listed itself: "as" is
// known, "ai" is not and ends the run. A type added here may also need its header in TypeIncludes.
// The text in where tells the reader of the message which member is meant.
CppType cppType(const QString &signature, const QString &where)
{
    static const QHash<QString, CppType> types{
        {QStringLiteral("y"), {QStringLiteral("uchar"), false}},
        {QStringLiteral("b"), {QStringLiteral("bool"), false}},
        {QStringLiteral("n"), {QStringLiteral("qint16"), false}},
        {QStringLiteral("q"), {QStringLiteral("quint16"), false}},
        {QStringLiteral("i"), {QStringLiteral("qint32"), false}},
        {QStringLiteral("u"), {QStringLiteral("quint32"), false}},
        {QStringLiteral("x"), {QStringLiteral("qint64"), false}},
        {QStringLiteral("t"), {QStringLiteral("quint64"), false}},
        {QStringLiteral("d"), {QStringLiteral("double"), false}},
        {QStringLiteral("s"), {QStringLiteral("QString"), true}},
        {QStringLiteral("o"), {QStringLiteral("QDBusObjectPath"), true}},
        {QStringLiteral("g"), {QStringLiteral("QDBusSignature"), true}},
        {QStringLiteral("h"), {QStringLiteral("QDBusUnixFileDescriptor"), true}},
        {QStringLiteral("v"), {QStringLiteral("QDBusVariant"), true}},
        {QStringLiteral("as"), {QStringLiteral("QStringList"), true}},
        {QStringLiteral("ay"), {QStringLiteral("QByteArray"), true}},
        {QStringLiteral("a{sv}"), {QStringLiteral("QVariantMap"), true}},
    };
    // Looking for the entry, instead of taking value(), keeps an unknown signature from passing as
    // a type with an empty name.
    const auto it = types.constFind(signature);
    if (it == types.constEnd())
        die(QStringLiteral("%1: rigbus-gen knows no C++ type for '%2'").arg(where, signature));
    return *it;
}

// Ends in '&' or a space, ready for the name: "u" gives "quint32 " and "as" gives "const
// QStringList &".
QString cppParameter(const QString &signature, const QString &where)
{
    const CppType type = cppType(signature, where);
    return type.byReference ? QStringLiteral("const %1 &").arg(type.name) : type.name + QLatin1Char(' ');
}

// D-Bus does not require arguments to have names. An unnamed one is called after its position,
// such as in0 or out1, so each place that writes the same argument has to pass the same fallback
// and index.
QString argumentName(const Argument &a, const QString &fallback, int index)
{
    return a.name.isEmpty() ? fallback + QString::number(index) : a.name;
}

// Joins the types without separators, as D-Bus writes them: two of type i, one d and one s give
// "iids". No arguments give an empty string.
QString signatureOf(const QList<Argument> &arguments)
{
    QString signature;
    for (const Argument &a : arguments)
        signature += a.type;
    return signature;
}

// `QString()` or `QStringLiteral("...")`.
QString stringExpression(const QString &text)
{
    // The text goes between the quotes without escaping. That suits signatures, which contain
    // neither quotes nor backslashes; other text belongs in cStringLiteral().
    return text.isEmpty() ? QStringLiteral("QString()") : QStringLiteral("QStringLiteral(\"%1\")").arg(text);
}

// "SignalCount() -> (h counter, u count)", for comments.
QString memberSummary(const Member &member)
{
    // trimmed() removes the space that would be left behind the type of an unnamed argument.
    const auto list = [](const QList<Argument> &arguments) {
        QStringList parts;
        for (const Argument &a : arguments)
            parts << QStringLiteral("%1 %2").arg(a.type, a.name).trimmed();
        return parts.join(QStringLiteral(", "));
    };
    if (member.kind == Member::Property)
        return QStringLiteral("property %1 %2, %3").arg(member.type, member.name, member.access);
    QString text = QStringLiteral("%1(%2)").arg(member.name, list(member.in));
    // A method that answers with nothing gets no arrow.
    if (!member.out.isEmpty())
        text += QStringLiteral(" -> (%1)").arg(list(member.out));
    return text;
}

// The members of an interface that is generated for both sides, checked: every type has a C++
// type, no name stands for two members, and there are no signals.
QList<Member> plainMembers(const Description &d, const QString &interface)
{
    // Tested first because value() would turn a missing interface into one without members, and
    // the output would silently be empty.
    if (!d.interfaceText.contains(interface))
        die(QStringLiteral("the description has no interface %1").arg(interface));
    const QList<Member> members = d.members.value(interface);
    QStringList names;
    for (const Member &member : members) {
        const QString where = interface + QLatin1Char('.') + member.name;
        // The names this member will occupy in the generated C++. A readwrite property Level takes
        // Level and setLevel, so a method called setLevel next to it is refused. D-Bus itself
        // would allow even a method and a property of the same name.
        QStringList cppNames{member.name};
        if (member.kind == Member::Signal)
            die(QStringLiteral("%1: rigbus-gen writes no signals for %2").arg(where, interface));
        if (member.kind == Member::Property) {
            // Called for its check alone. The generators can then call cppType() for these members
            // again without it failing.
            cppType(member.type, where);
            if (member.access == QLatin1String("readwrite"))
                cppNames << QStringLiteral("set") + member.name;
            else if (member.access != QLatin1String("read"))
                die(QStringLiteral("%1: access '%2' is not served").arg(where, member.access));
        } else {
            for (const Argument &a : member.in + member.out)
                cppType(a.type, where);
            // calls() writes a function of this name to unpack several answers. The name is
            // reserved for interfaces with an adaptor as well, so one rule holds for both outputs.
            if (member.out.size() > 1)
                cppNames << QStringLiteral("read") + member.name;
        }
        // Names are added one at a time as they pass, so each is compared with those of the
        // earlier members and with this member's own.
        for (const QString &name : cppNames) {
            if (names.contains(name))
                die(QStringLiteral("%1: the C++ name %2 is taken by another member").arg(where, name));
            names << name;
        }
    }
    return members;
}

// Writes the enumerations and counts that the tables are indexed and sized by. Both outputs come
// from the same lists of the model, so a field's number and its row cannot drift apart.
QString fields(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\nnamespace RigbusSchema {\n\n"
        "// Indexes of the record's fields, in storage order.\nnamespace Field {\nenum : int {\n");
    // No values are written, so the compiler counts from 0 and an enumerator's number is its place
    // in the list.
    for (const auto &p : m.properties)
        s += QStringLiteral("    %1,\n").arg(p.name);
    s += QStringLiteral(
             "};\n}\n\ninline constexpr int PropertyCount = %1;\ninline constexpr int CommandCount = %2;\n")
             .arg(m.properties.size())
             .arg(m.commands.size());
    // org.rigbus.RbManRecord. Its reported values and methods are enumerations of their own, so
    // that a switch over them that misses one does not compile (-Wswitch).
    s += QStringLiteral(
        "\n// org.rigbus.RbManRecord: the fields it stores beside the record.\nnamespace DetailField {\n"
        "enum : int {\n");
    // Numbered from 0 on its own, apart from Field: the same number means different fields in the
    // two enumerations.
    for (const auto &p : m.detailFields)
        s += QStringLiteral("    %1,\n").arg(p.name);
    s += QStringLiteral("};\n}\ninline constexpr int DetailFieldCount = %1;\n\n").arg(m.detailFields.size());
    s += QStringLiteral("// Its read-only properties, whose values the server works out when asked.\n"
                        "enum class Reported {\n");
    // The order is that of the rows of reportedProperties(), so an enumerator's number is also its
    // row there.
    for (const Member &r : m.reported)
        s += QStringLiteral("    %1,\n").arg(r.name);
    s += QStringLiteral("};\ninline constexpr int ReportedCount = %1;\n\n").arg(m.reported.size());
    s += QStringLiteral("// Its methods.\nenum class RecordMethod {\n");
    // In the same way, each number is the method's row in recordMethods().
    for (const Member &r : m.recordMethods)
        s += QStringLiteral("    %1,\n").arg(r.name);
    s += QStringLiteral("};\ninline constexpr int RecordMethodCount = %1;\n\n} // namespace RigbusSchema\n")
             .arg(m.recordMethods.size());
    return s;
}

// One table of RigbusTables.cpp: a function that returns a static std::array of the rows.
QString table(const QString &type, const QString &count, const QString &function, const QStringList &rows)
{
    // The double braces are needed because std::array wraps a plain array: the outer pair is for
    // the class, the inner one for the array it holds, and the rows bring braces of their own. The
    // static table is built once and returned by reference.
    QString s =
        QStringLiteral("\nconst std::array<%1, %2> &%3()\n{\n    static const std::array<%1, %2> table{{\n")
            .arg(type, count, function);
    for (const QString &row : rows)
        s += QStringLiteral("        %1,\n").arg(row);
    return s + QStringLiteral("    }};\n    return table;\n}\n");
}

QString tables(const Model &m)
{
    // Shared by properties() and detailFields(), whose rows have the same shape. A text X with a
    // fixed length of 12 becomes {"X", Type::Text, 12}.
    const auto propertyRows = [](const QList<Model::Property> &properties) {
        QStringList rows;
        for (const auto &p : properties)
            rows << QStringLiteral("{\"%1\", %2, %3}").arg(p.name, schemaType(p.type)).arg(p.fixedLength);
        return rows;
    };
    QStringList commands;
    for (const auto &c : m.commands) {
        QStringList args;
        // The receiving field is written by name, so the compiler works out its number from the
        // generated enumeration.
        for (int i = 0; i < c.arguments.size(); ++i)
            args << QStringLiteral("{\"%1\", %2, Field::%3}")
                        .arg(c.arguments.at(i).name, schemaType(c.arguments.at(i).type), c.storesInto.at(i));
        // The inner double braces fill the std::array of four arguments. A command with fewer
        // leaves the remaining ones empty, which is why the number of arguments is written too; a
        // fifth would not compile.
        commands << QStringLiteral("{\"%1\", \"%2\", %3, {{%4}}}")
                        .arg(c.name, c.event)
                        .arg(c.arguments.size())
                        .arg(args.join(QStringLiteral(", ")));
    }
    QStringList operations;
    // A command is referred to by number, as commands have no enumeration, and a property by its
    // Field name.
    for (const auto &op : m.operations) {
        operations
            << (op.command
                    ? QStringLiteral("{Operation::Command, %1}").arg(op.index)
                    : QStringLiteral("{Operation::Property, Field::%1}").arg(m.properties.at(op.index).name));
    }
    QStringList reported, methods;
    // The type is written as its D-Bus letters, since a reported value need not be one of the
    // three types of the record.
    for (const Member &r : m.reported)
        reported << QStringLiteral("{\"%1\", \"%2\"}").arg(r.name, r.type);
    // Gives the signature of the inputs alone; the answer's types are not part of the row.
    for (const Member &r : m.recordMethods)
        methods << QStringLiteral("{\"%1\", \"%2\"}").arg(r.name, signatureOf(r.in));

    QString s = QLatin1String(Header);
    s += QStringLiteral("#include \"Schema.h\"\n\nnamespace RigbusSchema {\n");
    // The counts are the constants that fields() writes. Each size is taken from the same list as
    // the rows next to it, so no row is missing or left over.
    s += table(QStringLiteral("Property"), QStringLiteral("PropertyCount"), QStringLiteral("properties"),
               propertyRows(m.properties));
    s += table(QStringLiteral("Command"), QStringLiteral("CommandCount"), QStringLiteral("commands"),
               commands);
    s += table(QStringLiteral("Operation"), QStringLiteral("OperationCount"),
               QStringLiteral("operationOrder"), operations);
    s += table(QStringLiteral("Property"), QStringLiteral("DetailFieldCount"), QStringLiteral("detailFields"),
               propertyRows(m.detailFields));
    s += table(QStringLiteral("ReportedProperty"), QStringLiteral("ReportedCount"),
               QStringLiteral("reportedProperties"), reported);
    s += table(QStringLiteral("Method"), QStringLiteral("RecordMethodCount"), QStringLiteral("recordMethods"),
               methods);
    s += QStringLiteral("\n} // namespace RigbusSchema\n");
    return s;
}

// Only the first line needs the two spaces: the text was cut at its '<' and lost its indentation,
// while the following lines still have theirs.
QString interfaceElement(const Description &d, const QString &interface)
{
    if (!d.interfaceText.contains(interface))
        die(QStringLiteral("the description has no interface %1").arg(interface));
    return QStringLiteral("  ") + d.interfaceText.value(interface) + QLatin1Char('\n');
}

// The rig-state objects answer introspection themselves (they are served by a table-driven virtual
// object), so their element goes out as a C++ string.
QString introspection(const Description &d)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n"
        "// The interface elements exactly as the description writes them, indented as children of <node>.\n"
        "namespace RigbusIntrospection {\n");
    // Each pair is the name of the generated constant and the interface whose element it holds.
    const QList<QPair<QString, QString>> served{{QStringLiteral("ManInterface"), ManInterface},
                                                {QStringLiteral("RecordInterface"), RecordInterface}};
    for (const auto &[constant, interface] : served) {
        const QString text = interfaceElement(d, interface);
        // This sequence would end the raw string early and leave the rest of the element to be
        // read as C++.
        if (text.contains(QLatin1String(")xml\"")))
            die(QStringLiteral("%1 holds the text )xml\"").arg(interface));
        // The form of arg() with two values fills both places in one pass, so something like %1
        // inside the element's own text is left as it is.
        s += QStringLiteral("inline constexpr char %1[] = R\"xml(%2)xml\";\n").arg(constant, text);
    }
    s += QStringLiteral("} // namespace RigbusIntrospection\n");
    return s;
}

// The listeners' interface as a description of its own: qdbusxml2cpp makes an adaptor for every
// interface of the file it is given, and a listener serves only this one.
QString eventDescription(const Description &d)
{
    if (!d.interfaceText.contains(EventInterface))
        die(QStringLiteral("the description has no interface %1").arg(EventInterface));
    // The element goes in as it was written, with the annotations of its methods, and is the only
    // interface under the node.
    return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                          "<!-- SPDX-License-Identifier: GPL-3.0-or-later -->\n"
                          "<!-- Written by rigbus-gen from org.rigbus.Rigbus.xml. -->\n"
                          "<node>\n  %1\n</node>\n")
        .arg(d.interfaceText.value(EventInterface));
}

// One C string literal, a line of the text per line of source (indented for a class info).
QString cStringLiteral(const QString &text)
{
    // The literals are placed below each other and the compiler joins them into one. The text a"b,
    // a line break and c becomes "a\"b\n" on the first line and "c" on the second.
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        // Control characters are written as exactly three octal digits, a tab as \011. An octal
        // escape takes no more than three, so a digit that follows in the text is not drawn into
        // it. Characters beyond ASCII pass unchanged and reach the file as UTF-8.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            line += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QLatin1Char('0'));
        else
            line += c;
        // A line break has been added as an escape above; here it also ends the line of source, so
        // the generated header reads like the XML.
        if (c == QLatin1Char('\n')) {
            lines << QLatin1Char('"') + line + QLatin1Char('"');
            line.clear();
        }
    }
    // Empty text still gives "", because the class info needs a string there. Text that ends in a
    // line break leaves nothing over and gets no extra empty literal.
    if (!line.isEmpty() || lines.isEmpty())
        lines << QLatin1Char('"') + line + QLatin1Char('"');
    return lines.join(QStringLiteral("\n        "));
}

// The class object and the connectors are ordinary objects with adaptors: one adaptor class per
// interface, and beside it the class its object implements. Interface name and introspection are
// class info that moc reads.
QString adaptors(const Description &d)
{
    // For each interface two classes are written, and they must agree: the abstract one lists what
    // the object has to provide, and the adaptor's slots unpack a call, ask admit(), call the
    // function of the same name and pass the result back.
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n"
        "#include <QDBusAbstractAdaptor>\n#include <QDBusArgument>\n#include <QDBusMessage>\n");
    s += QLatin1String(TypeIncludes);
    s += QStringLiteral(
        "\n// Each adaptor puts its object on the bus under one interface of the description, with the\n"
        "// description's own introspection (annotations included). The object implements the class\n"
        "// beside it: a function per method and per property, and admit(), which the adaptor asks\n"
        "// before every method call with the signature the description gives the method's arguments.\n"
        "// The slots take the message alone, so that Qt hands them every call of a member whatever its\n"
        "// arguments: admit() answers a call with other arguments InvalidArgs, where Qt would answer\n"
        "// that no such method exists. A method that gives one value returns it and Qt sends it; one\n"
        "// that gives several returns the first and fills in the others, and answer() sends them.\n"
        "//\n"
        "// QtDBus keeps its slot cache in a dynamic property named _qdbus_slotCache on the adaptor, and\n"
        "// Properties.Get hands out an adaptor's dynamic properties: that value cannot be marshalled,\n"
        "// and the failed reply took the server off the bus. Declared, read-only and always empty, the\n"
        "// property is neither written by QtDBus nor served.\n");
    for (const auto &[interface, stem] : adaptedInterfaces()) {
        // All checks are made here, before this interface's text begins, so the code below takes
        // types and names as valid.
        const QList<Member> members = plainMembers(d, interface);
        const QString implementation = stem + QLatin1String("Implementation");
        const QString adaptor = stem + QLatin1String("Adaptor");
        const auto where = [&](const Member &member) { return interface + QLatin1Char('.') + member.name; };
        const auto typeOf = [&](const Member &member, const QString &signature) {
            return cppType(signature, where(member)).name;
        };
        // Only interfaces that have a method with several results declare answer(), so other
        // objects need not implement a function that would not be called.
        const bool answers =
            std::any_of(members.begin(), members.end(), [](const Member &m) { return m.out.size() > 1; });

        // What the object implements.
        s += QStringLiteral(
                 "\n// %1, as the object behind %2 implements it.\nclass %3\n{\npublic:\n"
                 "    // Whether the call may go on to the method: false when it was answered already.\n"
                 "    virtual bool admit(const QDBusMessage &call, const QString &signature) = 0;\n")
                 .arg(interface, adaptor, implementation);
        if (answers)
            s += QStringLiteral(
                "    // Sends the values as the answer to the call, unless it was answered already.\n"
                "    virtual void answer(const QDBusMessage &call, const QVariantList &values) = 0;\n");
        s += QLatin1Char('\n');
        // The functions are pure virtual, so a member added to the description stops the server
        // from compiling until the object implements it.
        for (const Member &member : members) {
            s += QStringLiteral("    // %1\n").arg(memberSummary(member));
            if (member.kind == Member::Property) {
                s += QStringLiteral("    virtual %1 %2() const = 0;\n")
                         .arg(typeOf(member, member.type), member.name);
                if (member.access == QLatin1String("readwrite"))
                    s += QStringLiteral("    virtual void set%1(%2value) = 0;\n")
                             .arg(member.name, cppParameter(member.type, where(member)));
                // What follows is for methods. plainMembers() has refused signals, so nothing else
                // is left.
                continue;
            }
            QStringList params;
            for (int i = 0; i < member.in.size(); ++i)
                params << cppParameter(member.in.at(i).type, where(member)) +
                              argumentName(member.in.at(i), QStringLiteral("in"), i);
            // Starts at 1 because the first result is the return value; the others follow the
            // inputs as references to fill in. With input u n and outputs i a and s b, a method M
            // becomes qint32 M(quint32 n, QString &b).
            for (int i = 1; i < member.out.size(); ++i)
                params << QStringLiteral("%1 &%2").arg(
                    typeOf(member, member.out.at(i).type),
                    argumentName(member.out.at(i), QStringLiteral("out"), i));
            const QString result =
                member.out.isEmpty() ? QStringLiteral("void") : typeOf(member, member.out.first().type);
            s += QStringLiteral("    virtual %1 %2(%3) = 0;\n")
                     .arg(result, member.name, params.join(QStringLiteral(", ")));
        }
        // The destructor is protected and not virtual, so the object cannot be deleted through
        // this class. The adaptor only borrows it.
        s += QStringLiteral("\nprotected:\n    ~%1() = default;\n};\n").arg(implementation);

        // The adaptor.
        s += QStringLiteral("\nclass %1 : public QDBusAbstractAdaptor\n{\n    Q_OBJECT\n"
                            "    Q_CLASSINFO(\"D-Bus Interface\", \"%2\")\n"
                            "    Q_CLASSINFO(\"D-Bus Introspection\",\n        %3)\n")
                 .arg(adaptor, interface, cStringLiteral(interfaceElement(d, interface)));
        // The properties have to be declared in the adaptor itself, where moc sees them. WRITE is
        // added only for readwrite, so the others cannot be set from the bus.
        for (const Member &member : members) {
            if (member.kind == Member::Property)
                s += QStringLiteral("    Q_PROPERTY(%1 %2 READ %2%3)\n")
                         .arg(typeOf(member, member.type), member.name,
                              member.access == QLatin1String("readwrite")
                                  ? QStringLiteral(" WRITE set") + member.name
                                  : QString());
        }
        // The object becomes the adaptor's QObject parent and deletes it. The implementation is a
        // separate parameter because its class is no QObject; it is kept as a plain pointer and
        // has to live as long as calls can arrive.
        s += QStringLiteral(
                 "    Q_PROPERTY(QVariant _qdbus_slotCache READ noSlotCache)\npublic:\n"
                 "    %1(QObject *object, %2 *implementation)\n"
                 "        : QDBusAbstractAdaptor(object), m_implementation(implementation)\n    {\n    }\n\n"
                 "    QVariant noSlotCache() const { return {}; }\n")
                 .arg(adaptor, implementation);
        // The accessors that the declarations above name. They pass straight through to the
        // implementation, without admit(), which needs a message that a property access does not
        // supply.
        for (const Member &member : members) {
            if (member.kind != Member::Property)
                continue;
            s += QStringLiteral("    %1 %2() const { return m_implementation->%2(); }\n")
                     .arg(typeOf(member, member.type), member.name);
            if (member.access == QLatin1String("readwrite"))
                s += QStringLiteral("    void set%1(%2value) { m_implementation->set%1(value); }\n")
                         .arg(member.name, cppParameter(member.type, where(member)));
        }
        s += QStringLiteral("\npublic slots:");
        for (const Member &member : members) {
            if (member.kind != Member::Method)
                continue;
            // Argument i of the message is converted to the type the description gives it. The
            // casts have nothing of their own to catch a wrong type, which is why the generated
            // slot calls admit() with the expected signature first.
            QStringList passed;
            for (int i = 0; i < member.in.size(); ++i)
                passed << QStringLiteral("qdbus_cast<%1>(in.at(%2))")
                              .arg(typeOf(member, member.in.at(i).type))
                              .arg(i);
            // One value or none: the slot returns it. Several: answer() sends them.
            const bool returns = member.out.size() == 1;
            // The slot leaves before touching the arguments when admit() says no. A slot with a
            // return type needs some value to leave with, hence "return {};" there and a plain
            // "return;" in the others.
            s += QStringLiteral("\n    %1 %2(const QDBusMessage &call)\n    {\n"
                                "        if (!m_implementation->admit(call, %3))\n            return%4;\n")
                     .arg(returns ? typeOf(member, member.out.first().type) : QStringLiteral("void"),
                          member.name, stringExpression(signatureOf(member.in)),
                          returns ? QStringLiteral(" {}") : QString());
            // Written only when there are inputs, so that a method without any does not get an
            // unused variable.
            if (!member.in.isEmpty())
                s += QStringLiteral("        const QVariantList in = call.arguments();\n");
            if (member.out.size() <= 1) {
                s += QStringLiteral("        %1m_implementation->%2(%3);\n    }\n")
                         .arg(returns ? QStringLiteral("return ") : QString(), member.name,
                              passed.join(QStringLiteral(", ")));
                continue;
            }
            // From here on the method has at least two results. Each one after the first gets a
            // local variable that starts out empty, so it has a definite value even if the
            // implementation does not set it.
            QStringList values;
            for (int i = 1; i < member.out.size(); ++i) {
                const QString name = argumentName(member.out.at(i), QStringLiteral("out"), i);
                s += QStringLiteral("        %1 %2{};\n").arg(typeOf(member, member.out.at(i).type), name);
                passed << name;
                values << QStringLiteral("QVariant::fromValue(%1)").arg(name);
            }
            // Put in front after the loop, so that the values are sent in the order in which the
            // description declares them.
            const QString first = argumentName(member.out.first(), QStringLiteral("out"), 0);
            values.prepend(QStringLiteral("QVariant::fromValue(%1)").arg(first));
            // Two statements on purpose: the method has to return before the list is built,
            // because it fills in the other results through references. Building the list in the
            // same expression could read them too early.
            s += QStringLiteral("        const %1 %2 = m_implementation->%3(%4);\n"
                                "        m_implementation->answer(call, {%5});\n    }\n")
                     .arg(typeOf(member, member.out.first().type), first, member.name,
                          passed.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
        }
        s += QStringLiteral("\nprivate:\n    %1 *m_implementation;\n};\n").arg(implementation);
    }
    return s;
}

// The client's typed calls: for each method a function that makes the call (the message and how to
// read its answer), for each property one that reads it and, when it is writable, one that writes it.
QString calls(const Description &d)
{
    // Each generated function only puts together a message and the function that reads its answer;
    // nothing is sent until the caller does so. The two are chosen side by side, which keeps the
    // type in Call in line with what the reader returns.
    QString s = QLatin1String(Header);
    s += QStringLiteral("#pragma once\n\n#include \"ClientCall.h\"\n\n");
    s += QLatin1String(TypeIncludes);
    s += QStringLiteral(
        "\n// The calls of the interfaces beside org.rigbus._RbMan, one namespace each. A call is made for\n"
        "// one object (the unique bus name of its server, and its path) and is sent with\n"
        "// RigbusClient::callAndWait(), or by hand: send call.message, and call.read(answer) gives the\n"
        "// answer as its type or the error. The message never starts a server.\n");
    for (const auto &[interface, stem] : calledInterfaces()) {
        const QList<Member> members = plainMembers(d, interface);
        // Each namespace has its own interfaceName(), so the functions in it can use the same text
        // whichever interface they belong to.
        s += QStringLiteral("\n// %1\nnamespace %2Calls {\n\ninline QString interfaceName()\n{\n"
                            "    return QStringLiteral(\"%1\");\n}\n")
                 .arg(interface, stem);
        for (const Member &member : members) {
            const QString where = interface + QLatin1Char('.') + member.name;
            s += QStringLiteral("\n// %1\n").arg(memberSummary(member));
            if (member.kind == Member::Property) {
                const QString type = cppType(member.type, where).name;
                // The property's type appears twice, in Call and in replyProperty, and both come
                // from the same variable.
                s += QStringLiteral(
                         "inline RigbusClient::Call<%1> %2(const QString &service, const QString &path)\n{\n"
                         "    return {RigbusClient::propertyGet(service, path, interfaceName(), "
                         "QStringLiteral(\"%2\")),\n"
                         "            &RigbusClient::replyProperty<%1>};\n}\n")
                         .arg(type, member.name);
                // Setting a property has no result, so the reader merely tells success from an
                // error.
                if (member.access == QLatin1String("readwrite"))
                    s += QStringLiteral("inline RigbusClient::Call<void> set%1(const QString &service, const "
                                        "QString &path, %2value)\n{\n"
                                        "    return {RigbusClient::propertySet(service, path, "
                                        "interfaceName(), QStringLiteral(\"%1\"),\n"
                                        "                                      QVariant::fromValue(value)),\n"
                                        "            &RigbusClient::replyVoid};\n}\n")
                             .arg(member.name, cppParameter(member.type, where));
                continue;
            }
            // The result is the type between the brackets of Call, the reader the address of the
            // function that turns the answer into it.
            QString result, reader;
            if (member.out.isEmpty()) {
                result = QStringLiteral("void");
                reader = QStringLiteral("&RigbusClient::replyVoid");
            } else if (member.out.size() == 1) {
                result = cppType(member.out.first().type, where).name;
                reader = QStringLiteral("&RigbusClient::replyValue<%1>").arg(result);
            } else {
                // Several answers: a struct of them, read in one go.
                result = member.name + QLatin1String("Answer");
                // The struct and its read function are written before the call function, which
                // names both and could not compile ahead of them.
                reader = QStringLiteral("&read") + member.name;
                QStringList values;
                s += QStringLiteral("struct %1\n{\n").arg(result);
                for (int i = 0; i < member.out.size(); ++i) {
                    const QString type = cppType(member.out.at(i).type, where).name;
                    s += QStringLiteral("    %1 %2;\n")
                             .arg(type, argumentName(member.out.at(i), QStringLiteral("out"), i));
                    // Value i of the answer goes into field i. The struct's fields are declared in
                    // the same loop, so the order of the braces fits.
                    values << QStringLiteral("qdbus_cast<%1>(values->at(%2))").arg(type).arg(i);
                }
                // The generated function passes the full result signature to replyArguments() and
                // returns its error before it touches the values, as they must not be read when
                // there are none.
                s +=
                    QStringLiteral("};\n\ninline RbResult<%1> read%2(const QDBusMessage &answer)\n{\n"
                                   "    const auto values = RigbusClient::replyArguments(answer, "
                                   "QStringLiteral(\"%3\"));\n"
                                   "    if (!values)\n        return values.error();\n"
                                   "    return %1{%4};\n}\n\n")
                        .arg(result, member.name, signatureOf(member.out), values.join(QStringLiteral(", ")));
            }
            // The server's bus name and the object's path come first in each function, followed by
            // the method's own inputs.
            QStringList params{QStringLiteral("const QString &service"),
                               QStringLiteral("const QString &path")};
            QStringList values;
            for (int i = 0; i < member.in.size(); ++i) {
                const QString name = argumentName(member.in.at(i), QStringLiteral("in"), i);
                params << cppParameter(member.in.at(i).type, where) + name;
                // fromValue() keeps the parameter's exact C++ type, and QtDBus takes the D-Bus
                // type from that: a quint32 is sent as u, not as i.
                values << QStringLiteral("QVariant::fromValue(%1)").arg(name);
            }
            // Without inputs the last argument is dropped together with its comma, and the call
            // ends right after the method's name.
            s += QStringLiteral("inline RigbusClient::Call<%1> %2(%3)\n{\n"
                                "    return {RigbusClient::methodCall(service, path, interfaceName(), "
                                "QStringLiteral(\"%2\")%4),\n"
                                "            %5};\n}\n")
                     .arg(result, member.name, params.join(QStringLiteral(", ")),
                          values.isEmpty() ? QString()
                                           : QStringLiteral(", {%1}").arg(values.join(QStringLiteral(", "))),
                          reader);
        }
        s += QStringLiteral("\n} // namespace %1Calls\n").arg(stem);
    }
    return s;
}

// The enumerations are unscoped, so their members land directly in the Rigbus namespace and a
// member name can be used by only one of them. The fixed 32-bit type is what makes it legal to
// hold a number that has no name.
QString enumerations(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n#include <QtGlobal>\n\n"
        "// The codes that Rigbus properties and command arguments carry. Every enumeration is a 32-bit\n"
        "// value and the record stores any number, named or not: a peer may send codes these names do not\n"
        "// cover, so never switch over them without a default branch. Members stand in their declared\n"
        "// order, which is not always the order of their values; their names are the interface's own,\n"
        "// misspellings included (rnlCATOn), since peers compiled against the interface use them.\n"
        "namespace Rigbus {\n");
    for (const Enumeration &e : m.enumerations) {
        s += QStringLiteral("\nenum %1 : qint32 {\n").arg(e.name);
        for (const auto &[name, value] : e.members)
            s += QStringLiteral("    %1 = %2,\n").arg(name, value);
        s += QStringLiteral("};\n");
    }
    s += QStringLiteral("\n} // namespace Rigbus\n");
    return s;
}

// Writes two classes from the same list of commands, so the named listener overrides each handler
// the base class has. A new event therefore reaches tools that use event() without any change to
// them.
QString listener(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n#include <QString>\n\n"
        "// Receives the events of one RbMan (RbMan::Advise). Events carry no data: a handler reads the\n"
        "// properties it needs. Handlers run on the thread that advised the listener, one at a time; a\n"
        "// handler may read and write properties and call further commands, and the events those raise\n"
        "// arrive (nested) before the handler's own call returns. Every handler does nothing by default.\n"
        "class RbManListener\n{\npublic:\n    virtual ~RbManListener() = default;\n\n");
    for (const auto &c : m.commands)
        s += QStringLiteral("    virtual void %1() {}\n").arg(c.event);
    s += QStringLiteral(
        "};\n\n"
        "// A listener that hands every event to one handler, by the event's name (\"RaiseFreq\", \"OK\"):\n"
        "// handy for tools and scripts that treat events alike.\n"
        "class RbManNamedListener : public RbManListener\n{\npublic:\n"
        "    virtual void event(const QString &name) = 0;\n\n");
    // The override keyword makes the compiler check that each of these matches a handler above.
    for (const auto &c : m.commands)
        s += QStringLiteral("    void %1() override { event(QStringLiteral(\"%1\")); }\n").arg(c.event);
    s += QStringLiteral("};\n");
    return s;
}

// The slots bear the names of the events because an adaptor made by qdbusxml2cpp passes a call on
// to the slot of the same name in its parent object.
QString sink(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n#include \"RbManListener.h\"\n\n#include <QObject>\n\n"
        "// The object a client exports for one advised listener: the server calls its org.rigbus.__RbMan\n"
        "// methods (through the generated adaptor) and each call reaches the listener's handler.\n"
        "class RbManSink : public QObject\n{\n    Q_OBJECT\npublic:\n"
        "    explicit RbManSink(RbManListener *listener) : m_listener(listener) {}\n\npublic slots:\n");
    // The listener is held as a plain pointer that the sink does not delete, so it has to stay
    // alive as long as events can arrive.
    for (const auto &c : m.commands)
        s += QStringLiteral("    void %1() { m_listener->%1(); }\n").arg(c.event);
    s += QStringLiteral("\nprivate:\n    RbManListener *m_listener;\n};\n");
    return s;
}

// Declarations go inside class RbMan, in the interface's operation order.
QString operationsHeader(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral("// Included inside class RbMan.\n");
    for (const auto &op : m.operations) {
        if (op.command) {
            const auto &c = m.commands.at(op.index);
            QStringList params;
            // Enumeration arguments appear here with their C++ enumeration type, not as plain
            // integers.
            for (const Argument &a : c.arguments)
                params << argumentType(a) + a.name;
            s += QStringLiteral("RbResult<void> %1(%2);\n").arg(c.name, params.join(QStringLiteral(", ")));
        } else {
            const auto &p = m.properties.at(op.index);
            // A property X of type i becomes putX(qint32 value) and a const function X() that
            // returns RbResult<qint32>.
            s += QStringLiteral("RbResult<void> put%1(%2value);\n").arg(p.name, parameterType(p.type));
            s += QStringLiteral("RbResult<%1> %2() const;\n").arg(valueType(p.type), p.name);
        }
    }
    return s;
}

// The bodies only pass a name and values to command(), put() and getAs(), which do the work for
// every member. The name in the text is the one on the bus, so it stays without the put.
QString operationsSource(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral("#include \"RbMan.h\"\n\n#include <QVariant>\n");
    for (const auto &op : m.operations) {
        if (op.command) {
            const auto &c = m.commands.at(op.index);
            QStringList params, values;
            for (const Argument &a : c.arguments) {
                params << argumentType(a) + a.name;
                // An enumeration is cast to qint32 first, so the variant holds an ordinary
                // integer. QtDBus could not marshal the enumeration type without its being
                // registered.
                values << (a.enumeration.isEmpty()
                               ? QStringLiteral("QVariant::fromValue(%1)").arg(a.name)
                               : QStringLiteral("QVariant::fromValue(qint32(%1))").arg(a.name));
            }
            s += QStringLiteral("\nRbResult<void> RbMan::%1(%2)\n{\n    return "
                                "command(QStringLiteral(\"%1\"), {%3});\n}\n")
                     .arg(c.name, params.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
        } else {
            const auto &p = m.properties.at(op.index);
            s += QStringLiteral("\nRbResult<void> RbMan::put%1(%2value)\n{\n"
                                "    return put(QStringLiteral(\"%1\"), QVariant::fromValue(value));\n}\n")
                     .arg(p.name, parameterType(p.type));
            // The type is written out for getAs() because the name alone does not tell it what to
            // convert the value to.
            s +=
                QStringLiteral(
                    "\nRbResult<%1> RbMan::%2() const\n{\n    return getAs<%1>(QStringLiteral(\"%2\"));\n}\n")
                    .arg(valueType(p.type), p.name);
        }
    }
    return s;
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write does
// not leave a half-written output. The three steps are tested in order, and commit() is reached
// only when the others have succeeded.
void write(const QString &dir, const QString &name, const QString &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        die(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char *argv[])
{
    // Needed for arguments(), which gives the command line as QStrings. No event loop is started.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The count includes the program's own name, so 3 means one input and one directory.
    if (args.size() != 3)
        die(QStringLiteral("usage: rigbus-gen org.rigbus.Rigbus.xml OUTPUT_DIR"));
    Description d;
    // Both readers have to run before buildModel(), which compares the events with the signals.
    // They are given the same file.
    readDescription(args.at(1), &d);
    readEvents(args.at(1), &d);
    const Model m = buildModel(d);
    // Everything is written out only once all of it could be made: a description that fails leaves
    // no outputs behind.
    const QList<QPair<QString, QString>> outputs{
        {QStringLiteral("RigbusFields.h"), fields(m)},
        {QStringLiteral("RigbusTables.cpp"), tables(m)},
        {QStringLiteral("RigbusIntrospection.h"), introspection(d)},
        {QStringLiteral("RigbusAdaptors.h"), adaptors(d)},
        {QStringLiteral("RigbusCalls.h"), calls(d)},
        {QStringLiteral("RigbusEnums.h"), enumerations(m)},
        {QStringLiteral("RbManListener.h"), listener(m)},
        {QStringLiteral("RbManSink.h"), sink(m)},
        {QStringLiteral("RbManOperations.h"), operationsHeader(m)},
        {QStringLiteral("RbManOperations.cpp"), operationsSource(m)},
        {QStringLiteral("org.rigbus.__RbMan.xml"), eventDescription(d)},
    };
    const QString out = args.at(2);
    // mkpath() also makes missing parent directories and succeeds when the directory exists.
    if (!QDir().mkpath(out))
        die(QStringLiteral("cannot make %1").arg(out));
    // Each file is replaced on its own. The first that cannot be written ends the run with status
    // 1, and those written before it stay in place.
    for (const auto &[name, content] : outputs)
        write(out, name, content);
    return 0;
}
