// SPDX-License-Identifier: GPL-3.0-or-later
// A Rigbus client in a process of its own, driven line by line on stdin, for the tests that need
// several processes. Every command answers one line, "ok [value]" or "error NAME: message"; events
// arrive as "event LISTENER EVENT" lines, in the order the listener was told.
//
//   connect                     create a connector and take its RbMan
//   connector                   create one more connector (kept until exit)
//   get NAME | set NAME VALUE | call COMMAND ARG...   (arguments percent-encoded)
//   count                       ConnectorCount and SharedMan of the server
//   listen L [log]              advise listener L; with log, it appends "L:EVENT;" to sData
//                               on every event
//   on L EVENT ACTION...        what L does on EVENT besides printing it:
//                                 read NAME      print "read L EVENT NAME value"
//                                 call CMD ARG.. run a command from the handler
//                                 crash | hang   die / stop answering inside the handler
//   unadvise L | release-connector | release-man | drop-man | exit
#include "RbConnector.h"
#include "RbMan.h"
#include "RbManListener.h"
#include "RigbusCli.h"
#include "RigbusHold.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QHash>
#include <QSocketNotifier>
#include <QTextStream>
#include <QUrl>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace RigbusSchema;

namespace {

QTextStream out(stdout);
std::unique_ptr<RbConnector> connector;
std::vector<std::unique_ptr<RbConnector>> extraConnectors;
std::unique_ptr<RbMan> man;

QString describe(const QDBusError &error)
{
    return QStringLiteral("error %1: %2").arg(error.name(), error.message());
}

QString callCommand(const QStringList &words)
{
    if (!man)
        return QStringLiteral("error none: not connected");
    const int index = commandIndex(words.value(0));
    if (index < 0 || words.size() - 1 != commands()[index].argumentCount) {
        // Send it anyway, as it stands, so tests see what the server makes of it.
        QVariantList args;
        for (int i = 1; i < words.size(); ++i)
            args << QUrl::fromPercentEncoding(words.at(i).toUtf8());
        auto done = man->call(words.value(0), args);
        return done ? QStringLiteral("ok") : describe(done.error());
    }
    QVariantList args;
    for (int i = 0; i < commands()[index].argumentCount; ++i) {
        QVariant value;
        QString error;
        if (!RigbusCli::parseValue(commands()[index].arguments[i].type,
                                   QUrl::fromPercentEncoding(words.at(i + 1).toUtf8()), &value, &error))
            return QStringLiteral("error usage: ") + error;
        args << value;
    }
    auto done = man->call(words.at(0), args);
    return done ? QStringLiteral("ok") : describe(done.error());
}

class ScriptedListener : public RbManNamedListener
{
public:
    ScriptedListener(const QString &name, bool log) : m_name(name), m_log(log) {}

    void setAction(const QString &event, const QStringList &action) { m_actions.insert(event, action); }
    void event(const QString &name) override { handle(name); }
    quint32 cookie = 0;

private:
    void handle(const QString &event)
    {
        out << "event " << m_name << " " << event << Qt::endl;
        if (m_log) {
            const QString log = man->sData().valueOr(QString());
            man->putsData(log + m_name + QLatin1Char(':') + event + QLatin1Char(';'));
        }
        const QStringList action = m_actions.value(event);
        const QString verb = action.value(0);
        if (verb == QLatin1String("read")) {
            auto value = man->property(action.value(1));
            out << "read " << m_name << " " << event << " " << action.value(1) << " "
                << (value ? RigbusCli::formatValue(*value) : describe(value.error())) << Qt::endl;
        } else if (verb == QLatin1String("call")) {
            const QString result = callCommand(action.mid(1)); // nested events print meanwhile
            out << "called " << m_name << " " << event << " " << result << Qt::endl;
        } else if (verb == QLatin1String("crash")) {
            ::raise(SIGKILL);
        } else if (verb == QLatin1String("hang")) {
            for (;;)
                ::pause();
        }
    }

    QString m_name;
    bool m_log;
    QHash<QString, QStringList> m_actions;
};

QHash<QString, ScriptedListener *> listeners;

QString execute(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == QLatin1String("connect")) {
        RigbusHold rig = holdRigbus();
        if (!rig)
            return describe(rig.error);
        connector = std::move(rig.connector);
        man = std::move(rig.man);
        return QStringLiteral("ok %1 %2").arg(connector->path(), man->path());
    }
    if (verb == QLatin1String("connector")) {
        auto created = RbConnector::create();
        if (!created)
            return describe(created.error());
        extraConnectors.push_back(std::move(created).value());
        return QStringLiteral("ok ") + extraConnectors.back()->path();
    }
    if (verb == QLatin1String("count")) {
        QDBusMessage get = QDBusMessage::createMethodCall(Rigbus::serviceName(), Rigbus::classObjectPath(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("GetAll"));
        get << Rigbus::classInterface();
        QDBusReply<QVariantMap> all = Rigbus::bus().call(get);
        if (!all.isValid())
            return describe(all.error());
        return QStringLiteral("ok %1 %2")
            .arg(all.value().value(QStringLiteral("ConnectorCount")).toInt())
            .arg(all.value().value(QStringLiteral("SharedMan")).value<QDBusObjectPath>().path());
    }
    if (verb == QLatin1String("exit")) {
        QCoreApplication::quit();
        return QStringLiteral("ok");
    }
    if (!man)
        return QStringLiteral("error none: not connected");
    if (verb == QLatin1String("get")) {
        auto value = man->property(words.value(1));
        return value ? QStringLiteral("ok ") + RigbusCli::formatValue(*value) : describe(value.error());
    }
    if (verb == QLatin1String("set")) {
        const int index = propertyIndex(words.value(1));
        QVariant value;
        QString error;
        if (index < 0 ||
            !RigbusCli::parseValue(properties()[index].type,
                                   QUrl::fromPercentEncoding(words.value(2).toUtf8()), &value, &error))
            return QStringLiteral("error usage: ") + error;
        auto done = man->setProperty(words.at(1), value);
        return done ? QStringLiteral("ok") : describe(done.error());
    }
    if (verb == QLatin1String("call"))
        return callCommand(words.mid(1));
    if (verb == QLatin1String("listen")) {
        auto *listener = new ScriptedListener(words.value(1), words.value(2) == QLatin1String("log"));
        auto cookie = man->Advise(listener);
        if (!cookie) {
            delete listener;
            return describe(cookie.error());
        }
        listener->cookie = *cookie;
        listeners.insert(words.value(1), listener);
        return QStringLiteral("ok %1").arg(*cookie);
    }
    if (verb == QLatin1String("on") && listeners.contains(words.value(1))) {
        listeners.value(words.value(1))->setAction(words.value(2), words.mid(3));
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("unadvise") && listeners.contains(words.value(1))) {
        auto done = man->Unadvise(listeners.value(words.value(1))->cookie);
        return done ? QStringLiteral("ok") : describe(done.error());
    }
    if (verb == QLatin1String("release-connector") && connector) {
        auto done = connector->Release();
        return done ? QStringLiteral("ok") : describe(done.error());
    }
    if (verb == QLatin1String("release-man")) {
        auto done = man->Release();
        return done ? QStringLiteral("ok") : describe(done.error());
    }
    if (verb == QLatin1String("drop-man")) {
        man.reset();
        return QStringLiteral("ok");
    }
    return QStringLiteral("error usage: unknown line '%1'").arg(line);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            QCoreApplication::quit(); // the test went away
            return;
        }
        pending.append(chunk, got);
        // One line at a time: commands wait in local event loops, which must not start the next.
        input.setEnabled(false);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            out << execute(line) << Qt::endl;
        }
        input.setEnabled(true);
    });
    out << "ready" << Qt::endl;
    const int code = app.exec();
    man.reset();
    connector.reset();
    extraConnectors.clear();
    qDeleteAll(listeners);
    return code;
}
