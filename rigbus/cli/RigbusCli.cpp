// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusCli.h"

#include "RbMan.h"
#include "RbManListener.h"
#include "RigbusHold.h"
#include "SignalWatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <limits>

using namespace RigbusSchema;

namespace RigbusCli {

namespace {

// Whatever the name is close to, so a typo gets a useful hint.
QString suggestion(const QString &name)
{
    QStringList names;
    for (const Property &p : properties())
        names << QLatin1String(p.name);
    for (const Command &c : commands())
        names << QLatin1String(c.name);
    // A candidate counts as close when it differs in letter case only. Properties are tried before
    // commands, and the first match wins.
    for (const QString &candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral(" (did you mean %1?)").arg(candidate);
    }
    // An empty hint lets callers append the result to their message unconditionally.
    return {};
}

// Puts a text value between double quotes on one line, so that dump shows where it begins and ends
// and keeps one line for each property.
QString quoted(const QString &text)
{
    QString result = text;
    // Backslashes go first. Done later, the ones added for quotes and line breaks would be doubled
    // too. The text a"b becomes "a\"b".
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    result.replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

// Prints event names and ends the event loop after the requested number. With a count of 2 the
// first event leaves 1 and the second reaches 0 and calls exit(). A count of 0 fails the first
// test, so the watch has no limit.
class EventPrinter : public RbManNamedListener
{
public:
    EventPrinter(QTextStream &out, qint64 count) : m_out(out), m_remaining(count) {}

    void event(const QString &name) override
    {
        // Qt::endl flushes, so a program reading through a pipe gets each event at once.
        m_out << name << Qt::endl;
        if (m_remaining > 0 && --m_remaining == 0)
            QCoreApplication::exit(Success);
    }

private:
    QTextStream &m_out;
    // Events still to come before the loop ends; 0 from the start means no limit.
    qint64 m_remaining;
};

// Blocks in the event loop until one of three things ends it: the count is reached or a
// termination signal arrives, both with Success, or the server leaves the bus, with Failure. The
// printer and watchers are locals, so they last exactly as long as the wait.
int watch(RbMan &man, qint64 count, QTextStream &out, QTextStream &err)
{
    EventPrinter printer(out, count);
    // The cookie identifies this listener and is needed again for Unadvise() below.
    auto cookie = man.Advise(&printer);
    if (!cookie) {
        err << "rigbus: " << cookie.error().message() << Qt::endl;
        return Failure;
    }
    QDBusServiceWatcher serverGone(man.service(), man.connection(),
                                   QDBusServiceWatcher::WatchForUnregistration);
    // Without this the loop would go on waiting for events that a departed server can no longer
    // send.
    QObject::connect(&serverGone, &QDBusServiceWatcher::serviceUnregistered, [&err] {
        err << "rigbus: the Rigbus server went away" << Qt::endl;
        QCoreApplication::exit(Failure);
    });
    // Ctrl+C and kill end the watch cleanly, so the listener and the references are given back.
    SignalWatcher interrupted;
    if (!interrupted.isWatching()) {
        err << "rigbus: cannot set up signal handling" << Qt::endl;
        return Failure;
    }
    QObject::connect(&interrupted, &SignalWatcher::terminationRequested,
                     [] { QCoreApplication::exit(Success); });

    // Goes to the error stream, so that standard output carries nothing but event names.
    err << "rigbus: watching the events of " << man.path() << Qt::endl;
    const int code = QCoreApplication::exec();
    // After Failure the server has gone and there is nobody left to take the listener back from.
    if (code == Success)
        man.Unadvise(*cookie);
    return code;
}

} // namespace

// Sets `value` on success and `error` on a failed number, leaving the other untouched. The variant
// gets the exact type of the schema, because QtDBus derives the D-Bus signature from it.
bool parseValue(Type type, const QString &text, QVariant *value, QString *error)
{
    bool ok = false;
    switch (type) {
    case Type::Long: {
        // Base 10 is fixed, so 0x10 is refused and 010 means ten. A number beyond 32 bits clears
        // ok as well: 2147483647 passes, 2147483648 does not.
        const qint32 number = text.trimmed().toInt(&ok, 10);
        if (ok)
            *value = QVariant::fromValue(number);
        else
            *error = QStringLiteral("'%1' is not a Long (a whole number from %2 to %3)")
                         .arg(text)
                         .arg(std::numeric_limits<qint32>::min())
                         .arg(std::numeric_limits<qint32>::max());
        return ok;
    }
    case Type::Double: {
        QLocale c = QLocale::c();
        // The C locale takes a comma as group separator. Without this option 14,074 could be read
        // as 14074 instead of being refused.
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        const double number = c.toDouble(text.trimmed(), &ok);
        if (ok)
            *value = QVariant::fromValue(number);
        else
            *error = QStringLiteral("'%1' is not a Double (a number such as 14.074 or -1e-3)").arg(text);
        return ok;
    }
    // Text is not trimmed, unlike the numbers: spaces around it are part of the value.
    case Type::Text:
        *value = QVariant::fromValue(text);
        return true;
    }
    return false;
}

QString formatValue(const QVariant &value)
{
    // Doubles are picked out by their exact type, to be printed with the fewest digits that read
    // back as the same number: 14.074 stays 14.074.
    if (value.metaType() == QMetaType::fromType<double>())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return value.toString();
}

// The command list repeats the Verbs table and the last line repeats ExitCode, so a change to
// either has to be made here too.
QString usage()
{
    return QStringLiteral(
        "Usage: rigbus [--timeout MS] COMMAND [ARGUMENTS]\n"
        "Reads and drives the shared rig-state object of the Rigbus server (started on demand).\n"
        "\n"
        "Commands:\n"
        "  get NAME              print the value of property NAME\n"
        "  set NAME VALUE        store VALUE in property NAME (raises no event)\n"
        "  call COMMAND [ARG...] run COMMAND with its arguments; it raises its event\n"
        "  dump                  print every property, in interface order\n"
        "  watch [--count N]     print each event as it arrives, until interrupted or N events\n"
        "  list                  print the properties and commands with their types\n"
        "\n"
        "Options:\n"
        "  --timeout MS          give up on a call after MS milliseconds (default 25000)\n"
        "  -h, --help            show this help\n"
        "  -v, --version         show the version\n"
        "\n"
        "Long values are whole numbers, Double values use a decimal point, Text is taken as given.\n"
        "rigbus holds a connector while it runs: when no other program holds one, the values it\n"
        "sets are gone once it ends.\n"
        "\n"
        "Exit status: 0 success, 1 the server or the bus failed, 2 bad usage (unknown name, bad value).\n");
}

namespace {

// What a verb's check finds out before the server is started.
struct Request
{
    QStringList args; // after the verb
    // Points into properties() for get and set and into commands() for call; the other verbs leave
    // it at -1.
    int index = -1;   // property or command
    // Already converted to the schema's types: one value for set, and for call one per argument in
    // the command's order.
    QVariantList values;
    // For watch only; 0 means no limit.
    qint64 count = 0;
};

using UsageError = std::function<int(const QString &)>;

// Splits a verb in two, so that usage errors cost no server start. run() calls check, which fills
// the Request, and then passes that same Request to perform, which can rely on its arguments being
// present and converted.
struct Verb
{
    const char *name;
    // Checks everything that can be checked without the server; returns Success or the usage
    // error's code.
    int (*check)(const QString &verb, Request &request, const UsageError &usageError);
    // Null for verbs that need no server.
    int (*perform)(RbMan &rig, const Request &request, QTextStream &out, QTextStream &err);
};

// Reports a failed server call with both the message and the D-Bus error name, and returns the
// code so that callers can report and leave in one statement.
int failed(QTextStream &err, const QDBusError &error)
{
    err << "rigbus: " << error.message() << " (" << error.name() << ")" << Qt::endl;
    return Failure;
}

// Serves both get and set; the verb decides whether one argument or two are expected.
int checkProperty(const QString &verb, Request &request, const UsageError &usageError)
{
    const QStringList &args = request.args;
    const int expected = verb == QLatin1String("get") ? 1 : 2;
    if (args.size() != expected)
        return usageError(
            QStringLiteral("%1 takes %2")
                .arg(verb, expected == 1 ? QStringLiteral("NAME") : QStringLiteral("NAME VALUE")));
    request.index = propertyIndex(args.at(0));
    if (request.index < 0)
        return usageError(QStringLiteral("no property named '%1'%2").arg(args.at(0), suggestion(args.at(0))));
    if (expected == 2) {
        QVariant value;
        QString error;
        // The type comes from the schema entry just found, so the index must be known to be valid
        // before this line.
        if (!parseValue(properties()[request.index].type, args.at(1), &value, &error))
            return usageError(QStringLiteral("%1: %2").arg(args.at(0), error));
        request.values << value;
    }
    return Success;
}

int checkCall(const QString &, Request &request, const UsageError &usageError)
{
    const QStringList &args = request.args;
    // Must come before the lookup, which reads args.at(0).
    if (args.isEmpty())
        return usageError(QStringLiteral("call takes COMMAND [ARGUMENTS]"));
    request.index = commandIndex(args.at(0));
    if (request.index < 0)
        return usageError(QStringLiteral("no command named '%1'%2").arg(args.at(0), suggestion(args.at(0))));
    const Command &command = commands()[request.index];
    // args still holds the command name, hence the minus 1. For a command with two arguments, a
    // name and one value give 2 - 1 = 1, and the call is refused with the list of what is
    // expected.
    if (args.size() - 1 != command.argumentCount) {
        QStringList expected;
        for (int i = 0; i < command.argumentCount; ++i)
            expected << QStringLiteral("%1 (%2)").arg(QLatin1String(command.arguments[i].name),
                                                      QLatin1String(typeName(command.arguments[i].type)));
        return usageError(QStringLiteral("%1 takes %2 argument(s)%3%4")
                              .arg(args.at(0))
                              .arg(command.argumentCount)
                              .arg(expected.isEmpty() ? QString() : QStringLiteral(": "),
                                   expected.join(QStringLiteral(", "))));
    }
    // Argument i stands at args.at(i + 1), behind the command name. The first bad value ends the
    // check, and the message names the argument it was meant for.
    for (int i = 0; i < command.argumentCount; ++i) {
        QVariant value;
        QString error;
        if (!parseValue(command.arguments[i].type, args.at(i + 1), &value, &error))
            return usageError(QStringLiteral("%1, argument %2: %3")
                                  .arg(args.at(0), QLatin1String(command.arguments[i].name), error));
        request.values << value;
    }
    return Success;
}

int checkNoArguments(const QString &verb, Request &request, const UsageError &usageError)
{
    if (!request.args.isEmpty())
        return usageError(QStringLiteral("%1 takes no arguments").arg(verb));
    return Success;
}

int checkWatch(const QString &, Request &request, const UsageError &usageError)
{
    const QStringList &args = request.args;
    // Only the two separate words are accepted: --count=5 is a single argument and falls through
    // to the error below. No arguments at all leave count at 0.
    if (args.size() == 2 && args.at(0) == QLatin1String("--count")) {
        bool ok = false;
        request.count = args.at(1).toLongLong(&ok);
        // Zero is refused because a count of 0 stands for "no limit" in EventPrinter.
        if (!ok || request.count <= 0)
            return usageError(QStringLiteral("--count needs a positive number"));
    } else if (!args.isEmpty()) {
        return usageError(QStringLiteral("watch takes only --count N"));
    }
    return Success;
}

int performGet(RbMan &rig, const Request &request, QTextStream &out, QTextStream &err)
{
    auto value = rig.property(request.args.at(0));
    if (!value)
        return failed(err, value.error());
    out << formatValue(*value) << Qt::endl;
    return Success;
}

int performSet(RbMan &rig, const Request &request, QTextStream &, QTextStream &err)
{
    if (auto done = rig.setProperty(request.args.at(0), request.values.at(0)); !done)
        return failed(err, done.error());
    return Success;
}

int performCall(RbMan &rig, const Request &request, QTextStream &, QTextStream &err)
{
    if (auto done = rig.call(request.args.at(0), request.values); !done)
        return failed(err, done.error());
    return Success;
}

int performDump(RbMan &rig, const Request &, QTextStream &out, QTextStream &err)
{
    // Fetches all values in one call, then prints them in the schema's order and not in that of
    // the returned map.
    auto all = rig.properties();
    if (!all)
        return failed(err, all.error());
    for (const Operation &op : operationOrder()) {
        if (op.kind != Operation::Property)
            continue;
        const Property &p = properties()[op.index];
        // A property absent from the reply gives an invalid QVariant, which prints as an empty
        // value.
        const QVariant value = all->value(QLatin1String(p.name));
        // Text is quoted here, while get prints it raw.
        out << p.name << " = " << (p.type == Type::Text ? quoted(value.toString()) : formatValue(value))
            << "\n";
    }
    out.flush();
    return Success;
}

int performWatch(RbMan &rig, const Request &request, QTextStream &out, QTextStream &err)
{
    return watch(rig, request.count, out, err);
}

// Works from the schema tables alone, so it needs no server; run() calls it directly.
void list(QTextStream &out)
{
    for (const Operation &op : operationOrder()) {
        if (op.kind == Operation::Property) {
            const Property &p = properties()[op.index];
            out << "property " << p.name << " " << typeName(p.type);
            // A width of 0 means none is fixed and adds nothing; a width of 8 would add *8 to the
            // type name.
            if (p.fixedWidth)
                out << "*" << p.fixedWidth;
            out << "\n";
        } else {
            const Command &c = commands()[op.index];
            out << "command  " << c.name << "(";
            for (int i = 0; i < c.argumentCount; ++i)
                out << (i ? ", " : "") << c.arguments[i].name << " " << typeName(c.arguments[i].type);
            out << ") raises " << c.event << "\n";
        }
    }
    out.flush();
}

// Each verb with its two steps. run() answers a null perform by calling list(), so a further entry
// without one would print the list as well.
const Verb Verbs[] = {
    {"get", checkProperty, performGet},  {"set", checkProperty, performSet},
    {"call", checkCall, performCall},    {"dump", checkNoArguments, performDump},
    {"watch", checkWatch, performWatch}, {"list", checkNoArguments, nullptr},
};

// The option as the user typed it, for the error message ("-x", "--loud").
QString typedOption(const QStringList &arguments, const QString &name)
{
    // The parser reports an unknown option without its dashes, so the arguments are searched for
    // the one it came from. --loud=3 loses its dashes, is cut at the equals sign to loud, matches,
    // and is returned whole.
    for (const QString &argument : arguments) {
        QString bare = argument;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (argument.startsWith(QLatin1Char('-')) && bare.section(QLatin1Char('='), 0, 0) == name)
            return argument;
    }
    return name;
}

} // namespace

// Goes from options to verb to check to server, and returns at the first step that settles the
// outcome. The streams are the caller's, so nothing here writes to stdout or stderr by itself.
int run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // Returns the code as well as printing, so that a check can hand it straight back. It holds
    // err by reference and is used only while run() is active.
    const UsageError usageError = [&err](const QString &message) {
        err << "rigbus: " << message << "\n"
            << "Try 'rigbus --help'." << Qt::endl;
        return int(Usage);
    };

    // Options stand before the verb; whatever follows it (negative numbers included) is the verb's.
    QCommandLineParser parser;
    // A single dash followed by a word is one long option: -timeout is read as --timeout and not
    // as a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(timeoutOption);
    // parse() only reports, where process() would print and end the program itself. It skips the
    // first element as the program name, which `arguments` lacks, so one is put in front.
    if (!parser.parse(QStringList{QStringLiteral("rigbus")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return usageError(
                QStringLiteral("unknown option '%1'").arg(typedOption(arguments, unknown.first())));
        // The only option that takes a value is --timeout.
        return usageError(QStringLiteral("--timeout needs a positive number of milliseconds"));
    }
    // Help and version are answered before the timeout and the verb are looked at, so they work
    // without a command.
    if (parser.isSet(helpOption)) {
        out << usage();
        out.flush();
        return Success;
    }
    if (parser.isSet(versionOption)) {
        out << "rigbus " << TARN_VERSION << Qt::endl;
        return Success;
    }
    // Stays -1 when the option is absent, which the client classes take as the bus default.
    int timeout = -1;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        timeout = parser.value(timeoutOption).toInt(&ok);
        if (!ok || timeout <= 0)
            return usageError(QStringLiteral("--timeout needs a positive number of milliseconds"));
    }

    Request request;
    request.args = parser.positionalArguments();
    if (request.args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    // Removes the verb, so the checks count and index only what follows it.
    const QString verbName = request.args.takeFirst();
    const auto verb = std::find_if(std::begin(Verbs), std::end(Verbs),
                                   [&](const Verb &v) { return verbName == QLatin1String(v.name); });
    if (verb == std::end(Verbs))
        return usageError(QStringLiteral("unknown command '%1'").arg(verbName));
    // Everything that can be checked is checked before the server is started.
    if (const int code = verb->check(verbName, request, usageError); code != Success)
        return code;
    if (!verb->perform) {
        list(out);
        return Success;
    }

    // Held in a local until run() returns, so the hold outlasts the whole of perform.
    const RigbusHold rig = holdRigbus(Rigbus::bus(), timeout);
    // Tested before the general case, so that the message can say the server itself was not
    // reached.
    if (rig.failed == RigbusHold::Failed::Connector) {
        err << "rigbus: cannot reach the Rigbus server: " << rig.error.message() << Qt::endl;
        return Failure;
    }
    if (!rig) {
        err << "rigbus: " << rig.error.message() << Qt::endl;
        return Failure;
    }
    // The RbMan is only lent to perform; `rig` keeps it until the verb has finished, for watch
    // until its event loop ends.
    return verb->perform(*rig.man, request, out, err);
}

} // namespace RigbusCli
