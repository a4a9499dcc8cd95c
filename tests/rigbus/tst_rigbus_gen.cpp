// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus-gen: the tables it wrote agree with the record facts of the description, read here on
// their own, and a description whose parts disagree stops the build with a line that says why.
#include "Schema.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace RigbusSchema;

namespace {

// Checks the generator in two ways: the tables built into this test are compared with annotations
// read straight from the XML, and rigbus-gen is run on edited copies of that XML.
// nodeAnnotations() is a small reader of its own, so a mistake in the generator's parsing is not
// repeated here. generate() writes a copy into a temporary directory and returns exit code and
// error text; the tests then look for exact pieces of text in the files it produced. The installed
// description is read and never written.
const QString InterfaceFile = QStringLiteral(RIGBUS_INTERFACE_DIR "/org.rigbus.Rigbus.xml");

// A file that cannot be opened gives an empty string, so callers either check for that or search
// for text that an empty string cannot contain.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The annotations placed directly under <node>, by name.
QMap<QString, QString> nodeAnnotations(const QString &text)
{
    QMap<QString, QString> result;
    QXmlStreamReader xml(text);
    // The root node is at depth 1 and its direct children at 2. Annotations inside an interface or
    // a member lie deeper and are left out, even if they share a name with one at the top.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 2 && xml.name() == QLatin1String("annotation"))
                result.insert(xml.attributes().value(QLatin1String("name")).toString(),
                              xml.attributes().value(QLatin1String("value")).toString());
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // Broken XML gives an empty map rather than the part read so far, so a comparison cannot pass
    // on half a document.
    return xml.hasError() ? QMap<QString, QString>() : result;
}

// An exit code of -1 means that there is no result: the input could not be written, or the
// generator did not start or did not finish in time. The reason is then in errors.
struct GeneratorRun
{
    int exitCode = -1;
    QString errors;
};

// Writes `description` into `dir` as `name` and runs rigbus-gen on it, with dir/out for its outputs.
GeneratorRun generate(const QTemporaryDir &dir, const QString &name, const QString &description)
{
    const QString interfacePath = dir.filePath(name);
    QFile out(interfacePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(description.toUtf8()) < 0)
        return {-1, QStringLiteral("cannot write %1").arg(interfacePath)};
    // Closing flushes the text to disk; the generator, a separate process, might otherwise read a
    // shortened file.
    out.close();

    QProcess gen;
    gen.start(QStringLiteral(RIGBUS_GEN), {interfacePath, dir.filePath(QStringLiteral("out"))});
    if (!gen.waitForFinished(60000))
        return {-1, QStringLiteral("rigbus-gen did not finish")};
    return {gen.exitCode(), QString::fromUtf8(gen.readAllStandardError())};
}

} // namespace

class tst_rigbus_gen : public QObject
{
    Q_OBJECT
private slots:
    void storageOrderIsTheDescriptions();
    void commandsStoreWhereTheDescriptionSays();
    void checksTheDescription_data();
    void checksTheDescription();
    void aNewMemberReachesBothSides();
};

void tst_rigbus_gen::storageOrderIsTheDescriptions()
{
    // The annotation lists the property names separated by spaces, in storage order.
    const QStringList fields = nodeAnnotations(readAll(InterfaceFile))
                                   .value(QStringLiteral("org.rigbus.Record.Fields"))
                                   .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList tables;
    for (const Property &p : properties())
        tables << QLatin1String(p.name);
    QCOMPARE(tables, fields);
    // Field values serve as positions in the same list; two of them are checked so that the
    // enumeration cannot drift away from the table.
    QCOMPARE(fields.indexOf(QStringLiteral("Band")), int(Field::Band));
    QCOMPARE(fields.indexOf(QStringLiteral("Transceiver")), int(Field::Transceiver));
}

void tst_rigbus_gen::commandsStoreWhereTheDescriptionSays()
{
    const QMap<QString, QString> annotations = nodeAnnotations(readAll(InterfaceFile));
    int withArguments = 0;
    for (const Command &c : commands()) {
        QStringList stored;
        // storesInto is an index into properties(), so it is turned back into a name before the
        // comparison. For SetRPT the two indexes must give NewRPTOffset NewRPT, in argument order.
        for (int i = 0; i < c.argumentCount; ++i)
            stored << QLatin1String(properties()[c.arguments[i].storesInto].name);
        const QString key = QStringLiteral("org.rigbus.Record.StoresInto.") + QLatin1String(c.name);
        // A command without arguments gives an empty list and has no annotation, so both sides are
        // empty.
        QCOMPARE(stored.join(QLatin1Char(' ')), annotations.value(key));
        // Adds 1 for a command with arguments and 0 for one without.
        withArguments += c.argumentCount > 0;
    }
    // Every StoresInto note belongs to a command that takes arguments.
    const auto notes = std::count_if(annotations.keyBegin(), annotations.keyEnd(), [](const QString &key) {
        return key.startsWith(QLatin1String("org.rigbus.Record.StoresInto."));
    });
    // The loop has shown that each command with arguments has its note, so equal numbers leave no
    // room for a note that names an unknown command.
    QCOMPARE(int(notes), withArguments);
}

void tst_rigbus_gen::checksTheDescription_data()
{
    QTest::addColumn<QString>("file"); // which description to change
    // Goes into the file name of the edited copy, which the error text for broken XML is expected
    // to repeat.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message"); // empty: it must succeed
    const auto row = [](const char *tag, const char *file, const char *from, const char *to,
                        const char *message) {
        QTest::newRow(tag) << QString::fromLatin1(file) << QString::fromLatin1(from)
                           << QString::fromLatin1(to) << QString::fromLatin1(message);
    };
    row("as written", "Rigbus", "", "", "");
    // Each row from here on makes one edit that breaks one rule. Dropping Freq leaves 58 names for
    // 59 properties; both numbers in the message change when a property is added.
    row("field left out", "Rigbus", "value=\"Freq Mode ", "value=\"Mode ",
        "org.rigbus.Record.Fields names 58 fields, the interface has 59 properties");
    // Replacing Freq by a second Mode keeps the count at 59, so the edit passes the count check
    // and reaches the one for duplicates.
    row("field twice", "Rigbus", "value=\"Freq Mode ", "value=\"Mode Mode ",
        "'Mode' is no property or comes twice");
    row("argument without a field", "Rigbus", "StoresInto.SetRPT\" value=\"NewRPTOffset NewRPT\"",
        "StoresInto.SetRPT\" value=\"NewRPTOffset\"", "SetRPT takes 2 arguments");
    // MhzFreq is a Double and NewMode a Long, so the name exists but the types do not fit.
    row("field of another type", "Rigbus", "StoresInto.SetFreq\" value=\"NewFreq\"",
        "StoresInto.SetFreq\" value=\"NewMode\"",
        "SetFreq: argument MhzFreq cannot be stored into 'NewMode'");
    // Renames the method of the listeners' interface and leaves the signal of the same name alone,
    // so the two sets no longer match.
    row("event the command interface lacks", "Rigbus", "<method name=\"RaiseDual\">",
        "<method name=\"RaiseDuel\">",
        "the signals of org.rigbus._RbMan and the methods of org.rigbus.__RbMan differ");
    // Without its closing tag the document ends too early.
    row("not XML", "Rigbus", "</node>", "", "org.rigbus.Rigbus.xml:");
    row("type with no C++ type", "Rigbus", "<arg name=\"man\" type=\"o\" direction=\"out\"/>",
        "<arg name=\"man\" type=\"(oo)\" direction=\"out\"/>",
        "org.rigbus._RbConnector.RbMan: rigbus-gen knows no C++ type for '(oo)'");
    // The type t is valid in D-Bus, but a record field can be stored only as i, d or s.
    row("record field the record cannot store", "Rigbus",
        "<property name=\"RigWidth\" type=\"i\" access=\"readwrite\">",
        "<property name=\"RigWidth\" type=\"t\" access=\"readwrite\">",
        "org.rigbus.RbManRecord.RigWidth: a stored field is of type i, d or s, not 't'");
    // Members of the two interfaces must have distinct names, since the record interface may not
    // repeat one of _RbMan.
    row("record member named like one of _RbMan", "Rigbus", "<method name=\"SignalCount\">",
        "<method name=\"SetBand\">",
        "org.rigbus.RbManRecord and org.rigbus._RbMan both have a member SetBand");
}

void tst_rigbus_gen::checksTheDescription()
{
    QFETCH(QString, file);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString text = readAll(InterfaceFile);
    QVERIFY(!text.isEmpty());
    if (!from.isEmpty()) {
        // If the wording of the description changes, the text to replace may no longer be there.
        // Without this check the row would run on an unedited copy and fail with a misleading
        // result.
        QVERIFY2(text.contains(from), qPrintable(from));
        text.replace(from, to);
    }
    const GeneratorRun gen =
        generate(dir, QStringLiteral("org.rigbus.") + file + QLatin1String(".xml"), text);
    // Rules out the -1 of generate() first, so that a generator that never ran is not mistaken for
    // one that rejected its input.
    QVERIFY(gen.exitCode >= 0);
    const QString errors = gen.errors;
    if (message.isEmpty()) {
        QCOMPARE(gen.exitCode, 0);
        QVERIFY(errors.isEmpty());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out/RigbusTables.cpp"))));
        QVERIFY(readAll(dir.filePath(QStringLiteral("out/RbManOperations.h")))
                    .contains(QStringLiteral("RbResult<void> SetBand(qint32 Band);")));
        // The listeners' interface file holds that interface alone, with its identifiers.
        const QString events = readAll(dir.filePath(QStringLiteral("out/org.rigbus.__RbMan.xml")));
        QCOMPARE(events.count(QStringLiteral("<interface ")), 1);
        QVERIFY(events.contains(QStringLiteral("<interface name=\"org.rigbus.__RbMan\">")));
        QVERIFY(events.contains(QStringLiteral("{9FC1B9ED-0558-11D2-9FFC-98D048BDA37B}")));
        // All commands but one raise an event whose name starts with Raise; the exception, OK, is
        // looked for separately.
        QCOMPARE(events.count(QStringLiteral("<method name=\"Raise")), CommandCount - 1);
        QVERIFY(events.contains(QStringLiteral("<method name=\"OK\">")));
    } else {
        QCOMPARE(gen.exitCode, 1);
        QVERIFY2(errors.startsWith(QStringLiteral("rigbus-gen: ")) && errors.contains(message),
                 qPrintable(errors));
        // A rejected description must leave no tables behind, or a build could go on with them.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/RigbusTables.cpp"))));
    }
}

// A member added to the description is all the server's adaptor, its tables and the client's calls
// need: each gets its typed function, and what the server implements is a pure virtual function, so
// that the build stops until it is written.
void tst_rigbus_gen::aNewMemberReachesBothSides()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString text = readAll(InterfaceFile);
    const QString release =
        QStringLiteral("    <method name=\"Release\">\n      <annotation name=\"org.gtk.GDBus.DocString\" "
                       "value=\"Drops one of the caller's references to this connector.\"/>");
    QVERIFY(text.contains(release));
    // Put in front of Release, whose text serves as the anchor. With one input and two outputs,
    // Rename covers the case in which a method returns more than one value.
    text.replace(release, QStringLiteral("    <method name=\"Rename\">\n"
                                         "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                                         "      <arg name=\"ok\" type=\"b\" direction=\"out\"/>\n"
                                         "      <arg name=\"was\" type=\"s\" direction=\"out\"/>\n"
                                         "    </method>\n") +
                              release);
    const QString revision = QStringLiteral("    <property name=\"Revision\" type=\"t\" access=\"read\">");
    QVERIFY(text.contains(revision));
    // Adds a writable property and a method without arguments to the interface that holds
    // Revision. Rename, RigPower and Touch then each take a different path through the generator.
    text.replace(revision,
                 QStringLiteral("    <property name=\"RigPower\" type=\"d\" access=\"readwrite\"/>\n"
                                "    <method name=\"Touch\"/>\n") +
                     revision);
    const GeneratorRun gen = generate(dir, QStringLiteral("org.rigbus.Rigbus.xml"), text);
    QVERIFY2(gen.exitCode == 0, qPrintable(gen.errors));

    const QString adaptors = readAll(dir.filePath(QStringLiteral("out/RigbusAdaptors.h")));
    // The searches below compare exact text, spaces and line breaks included, so a change in the
    // generator's layout has to be followed here. The first output, ok, becomes the return value
    // and the second, was, a reference parameter.
    QVERIFY(adaptors.contains(
        QStringLiteral("    virtual bool Rename(const QString &name, QString &was) = 0;\n")));
    // The call is admitted only with the signature s, taken from the single input argument.
    QVERIFY(adaptors.contains(
        QStringLiteral("    void Rename(const QDBusMessage &call)\n    {\n"
                       "        if (!m_implementation->admit(call, QStringLiteral(\"s\")))\n")));
    // The reply carries both outputs in the order of the description, the returned value first.
    QVERIFY(
        adaptors.contains(QStringLiteral("        m_implementation->answer(call, {QVariant::fromValue(ok), "
                                         "QVariant::fromValue(was)});\n")));
    // The adaptor also holds the description as a C++ string literal, so quotes and line ends
    // appear escaped.
    QVERIFY(adaptors.contains(QStringLiteral("        \"    <method name=\\\"Rename\\\">\\n\"\n")));
    const QString calls = readAll(dir.filePath(QStringLiteral("out/RigbusCalls.h")));
    // Two outputs need a type of their own, RenameAnswer, while the setter and Touch below have
    // nothing to return and use void.
    QVERIFY(calls.contains(
        QStringLiteral("inline RigbusClient::Call<RenameAnswer> Rename(const QString &service, "
                       "const QString &path, const QString &name)\n")));
    QVERIFY(
        calls.contains(QStringLiteral("inline RigbusClient::Call<void> setRigPower(const QString &service, "
                                      "const QString &path, double value)\n")));
    QVERIFY(calls.contains(QStringLiteral("inline RigbusClient::Call<void> Touch(const QString &service, "
                                          "const QString &path)\n")));
    const QString fields = readAll(dir.filePath(QStringLiteral("out/RigbusFields.h")));
    // The new property goes to the end of the list, so the fields before it keep their positions,
    // and the count of 5 includes it.
    QVERIFY(fields.contains(QStringLiteral(
        "    NewRigWidth,\n    RigPower,\n};\n}\ninline constexpr int DetailFieldCount = 5;")));
    // Touch likewise follows SignalCount, and the count of 3 includes it.
    QVERIFY(fields.contains(
        QStringLiteral("    SignalCount,\n    Touch,\n};\ninline constexpr int RecordMethodCount = 3;")));
    const QString tables = readAll(dir.filePath(QStringLiteral("out/RigbusTables.cpp")));
    QVERIFY(tables.contains(QStringLiteral("{\"RigPower\", Type::Double, 0},")));
    QVERIFY(tables.contains(QStringLiteral("{\"Touch\", \"\"},")));
}

QTEST_GUILESS_MAIN(tst_rigbus_gen)
#include "tst_rigbus_gen.moc"
