// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the Rigbus interface description and writes what would otherwise be kept by hand beside
// it: the server's tables and introspection texts, the client's typed proxy members, the
// enumerations, and the listener with its sink. Runs at build time; people edit only the XML.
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

#include <cstdio>

namespace {

const QString ClassInterface = QLatin1String(RigbusNames::ClassInterface);
const QString ConnectorInterface = QLatin1String(RigbusNames::ConnectorInterface);
const QString ManInterface = QLatin1String(RigbusNames::ManInterface);
const QString EventInterface = QLatin1String(RigbusNames::EventInterface);
const QString RecordInterface = QLatin1String(RigbusNames::RecordInterface);
const QString FieldsAnnotation = QStringLiteral("org.rigbus.Record.Fields");
const QString StoresIntoAnnotation = QStringLiteral("org.rigbus.Record.StoresInto.");
const QString EnumerationAnnotation = QStringLiteral("org.rigbus.Enumeration");

struct Argument
{
    QString name;
    QString type; // D-Bus signature letter
    QString enumeration;
};

struct Member
{
    enum Kind { Method, Property, Signal } kind;
    QString name;
    QString type; // properties
    int fixedLength = 0;
    QString raises; // methods that are commands
    QList<Argument> in;
};

struct Enumeration
{
    QString name;
    QList<QPair<QString, QString>> members; // declared order
};

struct Description
{
    QStringList fields;                     // storage order
    QHash<QString, QStringList> storesInto; // command -> field per argument
    QHash<QString, QString> interfaceText;  // interface name -> element as written
    QList<Member> man;                      // org.rigbus._RbMan members, document order
    QList<Enumeration> enumerations;
    QStringList events; // org.rigbus.__RbMan methods, dispatch order
};

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "rigbus-gen: %s\n", qPrintable(message));
    std::exit(1);
}

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

void readDescription(const QString &path, Description *d)
{
    const QString text = readFile(path);
    QXmlStreamReader xml(text);
    QStringList stack;
    QString interface;
    qint64 interfaceStart = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        const qint64 tokenEnd = xml.characterOffset();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString();
            const auto attribute = [&](const char *key) {
                return xml.attributes().value(QLatin1String(key)).toString();
            };
            const QString parent = stack.isEmpty() ? QString() : stack.last();
            stack << name;
            if (name == QLatin1String("interface")) {
                interface = attribute("name");
                // The offset is just past the start tag, which holds no other '<'.
                interfaceStart = text.lastIndexOf(QLatin1Char('<'), tokenEnd - 1);
            } else if (name == QLatin1String("annotation") && parent == QLatin1String("node")) {
                const QString key = attribute("name");
                const QStringList words = attribute("value").split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (key == FieldsAnnotation)
                    d->fields = words;
                else if (key.startsWith(StoresIntoAnnotation))
                    d->storesInto.insert(key.mid(StoresIntoAnnotation.size()), words);
            } else if (interface != ManInterface) {
                // Only org.rigbus._RbMan is table-driven.
            } else if (parent == QLatin1String("interface") &&
                       (name == QLatin1String("method") || name == QLatin1String("property") ||
                        name == QLatin1String("signal"))) {
                Member member;
                member.kind = name == QLatin1String("method")     ? Member::Method
                              : name == QLatin1String("property") ? Member::Property
                                                                  : Member::Signal;
                member.name = attribute("name");
                member.type = attribute("type");
                d->man << member;
            } else if (name == QLatin1String("arg") && parent == QLatin1String("method") &&
                       attribute("direction") != QLatin1String("out")) {
                d->man.last().in << Argument{attribute("name"), attribute("type"), {}};
            } else if (name == QLatin1String("annotation")) {
                const QString key = attribute("name");
                const QString value = attribute("value");
                if (parent == QLatin1String("interface") &&
                    key.startsWith(EnumerationAnnotation + QLatin1Char('.'))) {
                    Enumeration e{key.mid(EnumerationAnnotation.size() + 1), {}};
                    for (const QString &pair : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                        const qsizetype eq = pair.indexOf(QLatin1Char('='));
                        if (eq <= 0)
                            die(QStringLiteral("enumeration %1: '%2' is not NAME=VALUE").arg(e.name, pair));
                        e.members.append({pair.left(eq), pair.mid(eq + 1)});
                    }
                    d->enumerations << e;
                } else if (parent == QLatin1String("arg") && key == EnumerationAnnotation &&
                           !d->man.last().in.isEmpty()) {
                    d->man.last().in.last().enumeration = value;
                } else if (parent == QLatin1String("property") &&
                           key == QLatin1String("org.rigbus.FixedLength")) {
                    d->man.last().fixedLength = value.toInt();
                } else if (parent == QLatin1String("method") && key == QLatin1String("org.rigbus.Raises")) {
                    d->man.last().raises = value;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (stack.takeLast() == QLatin1String("interface")) {
                d->interfaceText.insert(interface, text.mid(interfaceStart, tokenEnd - interfaceStart));
                interface.clear();
            }
        }
    }
    if (xml.hasError())
        die(QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString()));
}

void readEvents(const QString &path, Description *d)
{
    const QString text = readFile(path);
    QXmlStreamReader xml(text);
    bool inside = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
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
    struct Property
    {
        QString name;
        QString type;
        int fixedLength;
    };
    struct Command
    {
        QString name;
        QString event;
        QList<Argument> arguments;
        QStringList storesInto;
    };
    struct Operation
    {
        bool command;
        int index;
    };
    QList<Property> properties; // storage order
    QList<Command> commands;    // event order
    QList<Operation> operations;
    QList<Enumeration> enumerations;
};

Model buildModel(const Description &d)
{
    Model m;
    m.enumerations = d.enumerations;
    QHash<QString, const Member *> propertyByName;
    QStringList signalNames;
    QHash<QString, const Member *> commandByEvent;
    for (const Member &member : d.man) {
        if (member.kind == Member::Property)
            propertyByName.insert(member.name, &member);
        else if (member.kind == Member::Signal)
            signalNames << member.name;
        else if (!member.raises.isEmpty())
            commandByEvent.insert(member.raises, &member);
    }
    if (d.fields.size() != propertyByName.size())
        die(QStringLiteral("%1 names %2 fields, the interface has %3 properties")
                .arg(FieldsAnnotation)
                .arg(d.fields.size())
                .arg(propertyByName.size()));
    QHash<QString, int> fieldIndex;
    for (const QString &field : d.fields) {
        const Member *p = propertyByName.value(field);
        if (!p || fieldIndex.contains(field))
            die(QStringLiteral("%1: '%2' is no property or comes twice").arg(FieldsAnnotation, field));
        fieldIndex.insert(field, int(m.properties.size()));
        m.properties << Model::Property{p->name, p->type, p->fixedLength};
    }
    if (signalNames != d.events)
        die(QStringLiteral("the signals of %1 and the methods of %2 differ")
                .arg(ManInterface, EventInterface));
    QHash<QString, int> commandIndex;
    for (const QString &event : d.events) {
        const Member *c = commandByEvent.value(event);
        if (!c)
            die(QStringLiteral("no command raises %1").arg(event));
        const QStringList stores = d.storesInto.value(c->name);
        if (stores.size() != c->in.size())
            die(QStringLiteral("%1 takes %2 arguments, %3%4 names %5 fields")
                    .arg(c->name)
                    .arg(c->in.size())
                    .arg(StoresIntoAnnotation, c->name)
                    .arg(stores.size()));
        for (int i = 0; i < stores.size(); ++i) {
            if (!fieldIndex.contains(stores.at(i)) ||
                m.properties.at(fieldIndex.value(stores.at(i))).type != c->in.at(i).type)
                die(QStringLiteral("%1: argument %2 cannot be stored into '%3'")
                        .arg(c->name, c->in.at(i).name, stores.at(i)));
        }
        commandIndex.insert(c->name, int(m.commands.size()));
        m.commands << Model::Command{c->name, event, c->in, stores};
    }
    for (const Member &member : d.man) {
        if (member.kind == Member::Property)
            m.operations << Model::Operation{false, fieldIndex.value(member.name)};
        else if (member.kind == Member::Method && !member.raises.isEmpty())
            m.operations << Model::Operation{true, commandIndex.value(member.name)};
    }
    return m;
}

const char Header[] =
    "// SPDX-License-Identifier: GPL-3.0-or-later\n"
    "// Written by rigbus-gen from rigbus/interface/*.xml at build time: edit the XML, not this.\n";

QString schemaType(const QString &signature)
{
    if (signature == QLatin1String("i"))
        return QStringLiteral("Type::Long");
    if (signature == QLatin1String("d"))
        return QStringLiteral("Type::Double");
    if (signature == QLatin1String("s"))
        return QStringLiteral("Type::Text");
    die(QStringLiteral("type '%1' has no place in the record").arg(signature));
}

QString valueType(const QString &signature)
{
    if (signature == QLatin1String("i"))
        return QStringLiteral("qint32");
    if (signature == QLatin1String("d"))
        return QStringLiteral("double");
    return QStringLiteral("QString");
}

QString parameterType(const QString &signature)
{
    return signature == QLatin1String("s") ? QStringLiteral("const QString &")
                                           : valueType(signature) + QLatin1Char(' ');
}

QString argumentType(const Argument &a)
{
    if (!a.enumeration.isEmpty())
        return QStringLiteral("Rigbus::%1 ").arg(a.enumeration);
    return parameterType(a.type);
}

QString fields(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\nnamespace RigbusSchema {\n\n"
        "// Indexes of the record's fields, in storage order.\nnamespace Field {\nenum : int {\n");
    for (const auto &p : m.properties)
        s += QStringLiteral("    %1,\n").arg(p.name);
    s += QStringLiteral(
             "};\n}\n\ninline constexpr int PropertyCount = %1;\ninline constexpr int CommandCount = %2;\n\n"
             "} // namespace RigbusSchema\n")
             .arg(m.properties.size())
             .arg(m.commands.size());
    return s;
}

QString tables(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral("#include \"Schema.h\"\n\nnamespace RigbusSchema {\n\n"
                        "const std::array<Property, PropertyCount> &properties()\n{\n"
                        "    static const std::array<Property, PropertyCount> table{{\n");
    for (const auto &p : m.properties)
        s += QStringLiteral("        {\"%1\", %2, %3},\n").arg(p.name, schemaType(p.type)).arg(p.fixedLength);
    s += QStringLiteral("    }};\n    return table;\n}\n\n"
                        "const std::array<Command, CommandCount> &commands()\n{\n"
                        "    static const std::array<Command, CommandCount> table{{\n");
    for (const auto &c : m.commands) {
        QStringList args;
        for (int i = 0; i < c.arguments.size(); ++i)
            args << QStringLiteral("{\"%1\", %2, Field::%3}")
                        .arg(c.arguments.at(i).name, schemaType(c.arguments.at(i).type), c.storesInto.at(i));
        s += QStringLiteral("        {\"%1\", \"%2\", %3, {{%4}}},\n")
                 .arg(c.name, c.event)
                 .arg(c.arguments.size())
                 .arg(args.join(QStringLiteral(", ")));
    }
    s += QStringLiteral("    }};\n    return table;\n}\n\n"
                        "const std::array<Operation, OperationCount> &operationOrder()\n{\n"
                        "    static const std::array<Operation, OperationCount> table{{\n");
    for (const auto &op : m.operations) {
        if (op.command)
            s += QStringLiteral("        {Operation::Command, %1},\n").arg(op.index);
        else
            s += QStringLiteral("        {Operation::Property, Field::%1},\n")
                     .arg(m.properties.at(op.index).name);
    }
    s += QStringLiteral("    }};\n    return table;\n}\n\n} // namespace RigbusSchema\n");
    return s;
}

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
    const QList<QPair<QString, QString>> served{{QStringLiteral("ManInterface"), ManInterface},
                                                {QStringLiteral("RecordInterface"), RecordInterface}};
    for (const auto &[constant, interface] : served) {
        const QString text = interfaceElement(d, interface);
        if (text.contains(QLatin1String(")xml\"")))
            die(QStringLiteral("%1 holds the text )xml\"").arg(interface));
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
    return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                          "<!-- SPDX-License-Identifier: GPL-3.0-or-later -->\n"
                          "<!-- Written by rigbus-gen from org.rigbus.Rigbus.xml. -->\n"
                          "<node>\n  %1\n</node>\n")
        .arg(d.interfaceText.value(EventInterface));
}

// One C string literal, a line of the text per line of source.
QString cStringLiteral(const QString &text)
{
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            line += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QLatin1Char('0'));
        else
            line += c;
        if (c == QLatin1Char('\n')) {
            lines << QLatin1Char('"') + line + QLatin1Char('"');
            line.clear();
        }
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << QLatin1Char('"') + line + QLatin1Char('"');
    return lines.join(QStringLiteral(" \\\n    "));
}

// The class object and the connectors are ordinary objects with adaptors, whose interface name and
// introspection are class info that moc reads: macros of plain string literals, which moc expands.
QString adaptorIntrospection(const Description &d)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n"
        "// For Q_CLASSINFO: each interface's name, and its element exactly as the description\n"
        "// writes it, indented as a child of <node>.\n");
    const QList<QPair<QString, QString>> wanted{{QStringLiteral("CLASS"), ClassInterface},
                                                {QStringLiteral("CONNECTOR"), ConnectorInterface}};
    for (const auto &[name, interface] : wanted) {
        s += QStringLiteral("#define RIGBUS_%1_INTERFACE \"%2\"\n").arg(name, interface);
        s += QStringLiteral("#define RIGBUS_%1_INTROSPECTION \\\n    %2\n")
                 .arg(name, cStringLiteral(interfaceElement(d, interface)));
    }
    return s;
}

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
    for (const auto &c : m.commands)
        s += QStringLiteral("    void %1() override { event(QStringLiteral(\"%1\")); }\n").arg(c.event);
    s += QStringLiteral("};\n");
    return s;
}

QString sink(const Model &m)
{
    QString s = QLatin1String(Header);
    s += QStringLiteral(
        "#pragma once\n\n#include \"RbManListener.h\"\n\n#include <QObject>\n\n"
        "// The object a client exports for one advised listener: the server calls its org.rigbus.__RbMan\n"
        "// methods (through the generated adaptor) and each call reaches the listener's handler.\n"
        "class RbManSink : public QObject\n{\n    Q_OBJECT\npublic:\n"
        "    explicit RbManSink(RbManListener *listener) : m_listener(listener) {}\n\npublic slots:\n");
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
            for (const Argument &a : c.arguments)
                params << argumentType(a) + a.name;
            s += QStringLiteral("RbResult<void> %1(%2);\n").arg(c.name, params.join(QStringLiteral(", ")));
        } else {
            const auto &p = m.properties.at(op.index);
            s += QStringLiteral("RbResult<void> put%1(%2value);\n").arg(p.name, parameterType(p.type));
            s += QStringLiteral("RbResult<%1> %2() const;\n").arg(valueType(p.type), p.name);
        }
    }
    return s;
}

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
            s +=
                QStringLiteral(
                    "\nRbResult<%1> RbMan::%2() const\n{\n    return getAs<%1>(QStringLiteral(\"%2\"));\n}\n")
                    .arg(valueType(p.type), p.name);
        }
    }
    return s;
}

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
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        die(QStringLiteral("usage: rigbus-gen org.rigbus.Rigbus.xml OUTPUT_DIR"));
    Description d;
    readDescription(args.at(1), &d);
    readEvents(args.at(1), &d);
    const Model m = buildModel(d);
    const QString out = args.at(2);
    if (!QDir().mkpath(out))
        die(QStringLiteral("cannot make %1").arg(out));
    write(out, QStringLiteral("RigbusFields.h"), fields(m));
    write(out, QStringLiteral("RigbusTables.cpp"), tables(m));
    write(out, QStringLiteral("RigbusIntrospection.h"), introspection(d));
    write(out, QStringLiteral("RigbusAdaptorIntrospection.h"), adaptorIntrospection(d));
    write(out, QStringLiteral("RigbusEnums.h"), enumerations(m));
    write(out, QStringLiteral("RbManListener.h"), listener(m));
    write(out, QStringLiteral("RbManSink.h"), sink(m));
    write(out, QStringLiteral("RbManOperations.h"), operationsHeader(m));
    write(out, QStringLiteral("RbManOperations.cpp"), operationsSource(m));
    write(out, QStringLiteral("org.rigbus.__RbMan.xml"), eventDescription(d));
    return 0;
}
