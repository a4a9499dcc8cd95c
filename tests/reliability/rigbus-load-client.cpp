// SPDX-License-Identifier: GPL-3.0-or-later
// One of the clients of the Rigbus load run, in a process of its own. It connects, advises a
// listener that counts every event by name, and waits for "go" on stdin. Then it makes its share of
// mixed calls (property reads, property writes, commands) and answers on stdout:
//
//   ready                       connected and listening
//   progress N                  N calls made so far (every twentieth of the run)
//   done EVENT=N,...            all calls answered without error: the commands it made, by event
//   fail TEXT                   a call failed or read back something else than it stored; it stops
//   events EVENT=N,...          on "report": the events its listener was told, by name
//
// "exit" releases everything and ends the process. Each client owns a few of the record's
// current values, which no command writes and no other client touches: what it reads back from
// them must be exactly what it stored last.
#include "RbMan.h"
#include "RbManListener.h"
#include "Rigbus.h"
#include "RigbusHold.h"
#include "Schema.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <unistd.h>

using namespace RigbusSchema;

namespace {

QTextStream out(stdout);

QString countsText(const QMap<QString, qint64> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return parts.join(QLatin1Char(','));
}

class CountingListener : public RbManNamedListener
{
public:
    void event(const QString &name) override { ++counts[name]; }
    QMap<QString, qint64> counts;
};

// Fixed text as the record must store it, worked out here independently of the server's code:
// cut or filled with spaces to `width` Unicode characters.
QString fixedWidth(const QString &text, int width)
{
    QList<uint> characters = text.toUcs4();
    if (characters.size() > width)
        characters.resize(width);
    QString result =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), characters.size());
    return result + QString(width - characters.size(), QLatin1Char(' '));
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.metaType() != b.metaType())
        return false;
    if (a.metaType() == QMetaType::fromType<double>()) {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

class LoadRun
{
public:
    LoadRun(int index, int clients, qint64 calls, quint32 seed)
        : m_index(index), m_clients(clients), m_calls(calls), m_random(seed)
    {
        // The current values, less Quillo, which SetQuillo writes: no command touches them.
        for (int i = 0; i < PropertyCount; ++i) {
            const QString name = QLatin1String(properties()[i].name);
            if (!name.startsWith(QLatin1String("New")) && name != QLatin1String("Quillo"))
                m_unowned << i;
        }
        QList<int> others;
        for (qsizetype k = 0; k < m_unowned.size(); ++k)
            (int(k) % m_clients == m_index ? m_owned : others) << m_unowned.at(k);
        m_unowned = others;
        for (int i = 0; i < PropertyCount; ++i) {
            if (QLatin1String(properties()[i].name).startsWith(QLatin1String("New")))
                m_shared << i;
        }
        for (int c = 0; c < CommandCount; ++c)
            m_commands << c;
    }

    bool connect(QString *error)
    {
        m_rig = holdRigbus();
        if (!m_rig) {
            *error = m_rig.error.message();
            return false;
        }
        auto cookie = m_rig.man->Advise(&m_listener);
        if (!cookie) {
            *error = cookie.error().message();
            return false;
        }
        return true;
    }

    // Runs every call; false and a reason at the first that fails.
    bool run(QString *error)
    {
        const qint64 step = std::max<qint64>(1, m_calls / 20);
        for (qint64 call = 0; call < m_calls; ++call) {
            if (!one(error))
                return false;
            // Listener calls from the server wait in the event queue during blocking reads.
            QCoreApplication::processEvents();
            if ((call + 1) % step == 0)
                out << "progress " << call + 1 << Qt::endl;
        }
        return true;
    }

    QMap<QString, qint64> issued() const { return m_issued; }
    QMap<QString, qint64> received() const { return m_listener.counts; }

    void release() { m_rig = RigbusHold(); }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    QString text()
    {
        // Plain letters, accented ones, and a character outside the 16-bit range (a surrogate
        // pair in UTF-16): the fixed-width fields must count it as one.
        static const QString alphabet = QStringLiteral("ABCxyz019 -/é€") + QString::fromUcs4(U"\U0001D11E");
        const QList<uint> letters = alphabet.toUcs4();
        QList<uint> chosen;
        const int length = pick(41);
        for (int i = 0; i < length; ++i)
            chosen << letters.at(pick(int(letters.size())));
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(chosen.constData()), chosen.size());
    }

    QVariant valueOf(Type type)
    {
        switch (type) {
        case Type::Long:
            return QVariant::fromValue(qint32(m_random()));
        case Type::Double:
            return QVariant::fromValue(std::ldexp(double(qint32(m_random())), pick(40) - 20));
        case Type::Text:
            return QVariant::fromValue(text());
        }
        return {};
    }

    bool one(QString *error)
    {
        const int kind = pick(10);
        if (kind < 4) { // a read, of a value of its own (checked) or any other
            const QList<int> *lists[] = {&m_owned, &m_shared, &m_unowned};
            const QList<int> *from = lists[pick(3)];
            if (from->isEmpty())
                from = &m_owned;
            const int field = from->at(pick(int(from->size())));
            const QString name = QLatin1String(properties()[field].name);
            auto value = m_rig.man->property(name);
            if (!value) {
                *error = QStringLiteral("get %1: %2").arg(name, value.error().message());
                return false;
            }
            if (m_stored.contains(field) && !sameValue(*value, m_stored.value(field))) {
                *error = QStringLiteral("get %1 read back %2 instead of %3")
                             .arg(name, value->toString(), m_stored.value(field).toString());
                return false;
            }
            return true;
        }
        if (kind < 7) { // a write, to a value of its own or to a requested value
            const bool own = pick(2);
            const int field =
                own ? m_owned.at(pick(int(m_owned.size()))) : m_shared.at(pick(int(m_shared.size())));
            const Property &property = properties()[field];
            const QVariant value = valueOf(property.type);
            auto done = m_rig.man->setProperty(QLatin1String(property.name), value);
            if (!done) {
                *error =
                    QStringLiteral("set %1: %2").arg(QLatin1String(property.name), done.error().message());
                return false;
            }
            if (own)
                m_stored.insert(field, property.fixedWidth
                                           ? QVariant(fixedWidth(value.toString(), property.fixedWidth))
                                           : value);
            return true;
        }
        const Command &command = commands()[m_commands.at(pick(int(m_commands.size())))];
        QVariantList args;
        for (int i = 0; i < command.argumentCount; ++i)
            args << valueOf(command.arguments[i].type);
        auto done = m_rig.man->call(QLatin1String(command.name), args);
        if (!done) {
            *error = QStringLiteral("call %1: %2").arg(QLatin1String(command.name), done.error().message());
            return false;
        }
        ++m_issued[QLatin1String(command.event)];
        return true;
    }

    int m_index;
    int m_clients;
    qint64 m_calls;
    std::mt19937 m_random;
    QList<int> m_owned, m_unowned, m_shared, m_commands;
    QHash<int, QVariant> m_stored;
    QMap<QString, qint64> m_issued;
    CountingListener m_listener;
    RigbusHold m_rig;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption index(QStringLiteral("index"), QStringLiteral("This client's number."),
                                   QStringLiteral("k"), QStringLiteral("0"));
    const QCommandLineOption clients(QStringLiteral("clients"), QStringLiteral("Number of clients."),
                                     QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption calls(QStringLiteral("calls"), QStringLiteral("Calls to make."),
                                   QStringLiteral("n"), QStringLiteral("1000"));
    parser.addOptions({index, clients, calls});
    parser.process(app);
    const int k = parser.value(index).toInt();
    LoadRun run(k, std::max(1, parser.value(clients).toInt()), parser.value(calls).toLongLong(),
                0x5eed0000u + quint32(k));

    QString error;
    if (!run.connect(&error)) {
        out << "fail connect: " << error << Qt::endl;
        return 1;
    }
    out << "ready" << Qt::endl;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    int status = 0;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            QCoreApplication::exit(status);
            return;
        }
        pending.append(chunk, got);
        // The calls run events of their own; no second line may start meanwhile.
        input.setEnabled(false);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "go") {
                if (run.run(&error)) {
                    out << "done " << countsText(run.issued()) << Qt::endl;
                } else {
                    status = 1;
                    out << "fail " << error << Qt::endl;
                }
            } else if (line == "report") {
                out << "events " << countsText(run.received()) << Qt::endl;
            } else if (line == "exit") {
                run.release();
                QCoreApplication::exit(status);
                return;
            }
        }
        input.setEnabled(true);
    });
    const int code = app.exec();
    run.release();
    Rigbus::flush();
    return code;
}
