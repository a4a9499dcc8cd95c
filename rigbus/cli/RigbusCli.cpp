// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusCli.h"

#include "RbConnector.h"
#include "RbMan.h"
#include "RbManListener.h"

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QLocale>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

using namespace RigbusSchema;

namespace RigbusCli {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Whatever the name is close to, so a typo gets a useful hint.
QString suggestion(const QString &name)
{
    QStringList names;
    for (const Property &p : properties())
        names << QLatin1String(p.name);
    for (const Command &c : commands())
        names << QLatin1String(c.name);
    for (const QString &candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral(" (did you mean %1?)").arg(candidate);
    }
    return {};
}

QString quoted(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    result.replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

class EventPrinter : public RbManNamedListener
{
public:
    EventPrinter(QTextStream &out, qint64 count) : m_out(out), m_remaining(count) {}

    void event(const QString &name) override
    {
        m_out << name << Qt::endl;
        if (m_remaining > 0 && --m_remaining == 0)
            QCoreApplication::exit(Success);
    }

private:
    QTextStream &m_out;
    qint64 m_remaining;
};

int watch(RbMan &man, qint64 count, QTextStream &out, QTextStream &err)
{
    EventPrinter printer(out, count);
    auto cookie = man.Advise(&printer);
    if (!cookie) {
        err << "rigbus: " << cookie.error().message() << Qt::endl;
        return Failure;
    }
    QDBusServiceWatcher serverGone(man.service(), man.connection(),
                                   QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&serverGone, &QDBusServiceWatcher::serviceUnregistered, [&err] {
        err << "rigbus: the Rigbus server went away" << Qt::endl;
        QCoreApplication::exit(Failure);
    });
    // Ctrl+C and kill end the watch cleanly, so the listener and the references are given back.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        err << "rigbus: cannot set up signal handling" << Qt::endl;
        return Failure;
    }
    QSocketNotifier interrupted(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupted, &QSocketNotifier::activated, [] { QCoreApplication::exit(Success); });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    err << "rigbus: watching the events of " << man.path() << Qt::endl;
    const int code = QCoreApplication::exec();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (code == Success)
        man.Unadvise(*cookie);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return code;
}

} // namespace

bool parseValue(Type type, const QString &text, QVariant *value, QString *error)
{
    bool ok = false;
    switch (type) {
    case Type::Long: {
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
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        const double number = c.toDouble(text.trimmed(), &ok);
        if (ok)
            *value = QVariant::fromValue(number);
        else
            *error = QStringLiteral("'%1' is not a Double (a number such as 14.074 or -1e-3)").arg(text);
        return ok;
    }
    case Type::Text:
        *value = QVariant::fromValue(text);
        return true;
    }
    return false;
}

QString formatValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<double>())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return value.toString();
}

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
        "\n"
        "Long values are whole numbers, Double values use a decimal point, Text is taken as given.\n"
        "rigbus holds a connector while it runs: when no other program holds one, the values it\n"
        "sets are gone once it ends.\n"
        "\n"
        "Exit status: 0 success, 1 the server or the bus failed, 2 bad usage (unknown name, bad value).\n");
}

int run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QStringList args = arguments;
    int timeout = -1;
    const auto usageError = [&err](const QString &message) {
        err << "rigbus: " << message << "\n"
            << "Try 'rigbus --help'." << Qt::endl;
        return Usage;
    };

    while (!args.isEmpty() && args.constFirst().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            out << usage();
            out.flush();
            return Success;
        }
        if (option == QLatin1String("--timeout")) {
            bool ok = false;
            timeout = args.isEmpty() ? 0 : args.takeFirst().toInt(&ok);
            if (!ok || timeout <= 0)
                return usageError(QStringLiteral("--timeout needs a positive number of milliseconds"));
            continue;
        }
        return usageError(QStringLiteral("unknown option '%1'").arg(option));
    }
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));

    const QString verb = args.takeFirst();
    // Check everything that can be checked before the server is started.
    int index = -1;
    qint64 count = 0;
    QVariantList values;
    if (verb == QLatin1String("get") || verb == QLatin1String("set")) {
        const int expected = verb == QLatin1String("get") ? 1 : 2;
        if (args.size() != expected)
            return usageError(
                QStringLiteral("%1 takes %2")
                    .arg(verb, expected == 1 ? QStringLiteral("NAME") : QStringLiteral("NAME VALUE")));
        index = propertyIndex(args.at(0));
        if (index < 0)
            return usageError(
                QStringLiteral("no property named '%1'%2").arg(args.at(0), suggestion(args.at(0))));
        if (expected == 2) {
            QVariant value;
            QString error;
            if (!parseValue(properties()[index].type, args.at(1), &value, &error))
                return usageError(QStringLiteral("%1: %2").arg(args.at(0), error));
            values << value;
        }
    } else if (verb == QLatin1String("call")) {
        if (args.isEmpty())
            return usageError(QStringLiteral("call takes COMMAND [ARGUMENTS]"));
        index = commandIndex(args.at(0));
        if (index < 0)
            return usageError(
                QStringLiteral("no command named '%1'%2").arg(args.at(0), suggestion(args.at(0))));
        const Command &command = commands()[index];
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
        for (int i = 0; i < command.argumentCount; ++i) {
            QVariant value;
            QString error;
            if (!parseValue(command.arguments[i].type, args.at(i + 1), &value, &error))
                return usageError(QStringLiteral("%1, argument %2: %3")
                                      .arg(args.at(0), QLatin1String(command.arguments[i].name), error));
            values << value;
        }
    } else if (verb == QLatin1String("dump") || verb == QLatin1String("list")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("%1 takes no arguments").arg(verb));
    } else if (verb == QLatin1String("watch")) {
        if (args.size() == 2 && args.at(0) == QLatin1String("--count")) {
            bool ok = false;
            count = args.at(1).toLongLong(&ok);
            if (!ok || count <= 0)
                return usageError(QStringLiteral("--count needs a positive number"));
        } else if (!args.isEmpty()) {
            return usageError(QStringLiteral("watch takes only --count N"));
        }
    } else {
        return usageError(QStringLiteral("unknown command '%1'").arg(verb));
    }

    if (verb == QLatin1String("list")) {
        for (const Operation &op : operationOrder()) {
            if (op.kind == Operation::Property) {
                const Property &p = properties()[op.index];
                out << "property " << p.name << " " << typeName(p.type);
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
        return Success;
    }

    auto connector = RbConnector::create(Rigbus::bus(), timeout);
    if (!connector) {
        err << "rigbus: cannot reach the Rigbus server: " << connector.error().message() << Qt::endl;
        return Failure;
    }
    auto man = (*connector)->rbMan();
    if (!man) {
        err << "rigbus: " << man.error().message() << Qt::endl;
        return Failure;
    }
    RbMan &rig = **man;
    const auto failed = [&err](const QDBusError &error) {
        err << "rigbus: " << error.message() << " (" << error.name() << ")" << Qt::endl;
        return Failure;
    };

    if (verb == QLatin1String("get")) {
        auto value = rig.property(args.at(0));
        if (!value)
            return failed(value.error());
        out << formatValue(*value) << Qt::endl;
    } else if (verb == QLatin1String("set")) {
        if (auto done = rig.setProperty(args.at(0), values.at(0)); !done)
            return failed(done.error());
    } else if (verb == QLatin1String("call")) {
        if (auto done = rig.call(args.at(0), values); !done)
            return failed(done.error());
    } else if (verb == QLatin1String("dump")) {
        auto all = rig.properties();
        if (!all)
            return failed(all.error());
        for (const Operation &op : operationOrder()) {
            if (op.kind != Operation::Property)
                continue;
            const Property &p = properties()[op.index];
            const QVariant value = all->value(QLatin1String(p.name));
            out << p.name << " = " << (p.type == Type::Text ? quoted(value.toString()) : formatValue(value))
                << "\n";
        }
        out.flush();
    } else if (verb == QLatin1String("watch")) {
        return watch(rig, count, out, err);
    }
    return Success;
}

} // namespace RigbusCli
