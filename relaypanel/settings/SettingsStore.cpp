// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsStore.h"

#include "BandMap.h"
#include "SettingsKeys.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>
#include <climits>

// Quiet unless asked for: QT_LOGGING_RULES="tarn.*=true".
Q_LOGGING_CATEGORY(lcSettings, "tarn.settings", QtCriticalMsg)

namespace {

QString unquote(QStringView v)
{
    // v starts just after the opening quote.
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c == QLatin1Char('"'))
            break;
        if (c != QLatin1Char('\\') || i + 1 >= v.size()) {
            out.append(c);
            continue;
        }
        const QChar e = v.at(++i);
        switch (e.unicode()) {
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'x': {
            qsizetype j = i + 1;
            while (j < v.size() && j < i + 5 && isxdigit(v.at(j).toLatin1()))
                ++j;
            bool ok = false;
            const uint code = v.mid(i + 1, j - i - 1).toUInt(&ok, 16);
            if (ok)
                out.append(QChar(char16_t(code)));
            i = j - 1;
            break;
        }
        default:
            out.append(e); // \\ and \" and anything unknown stand for themselves
        }
    }
    return out;
}

bool needsQuotes(const QString &v)
{
    if (v.isEmpty())
        return false;
    if (v.front().isSpace() || v.back().isSpace() || v.front() == QLatin1Char('"'))
        return true;
    for (QChar c : v) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QString quote(const QString &v)
{
    QString out = QStringLiteral("\"");
    for (QChar c : v) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

bool readText(QIODevice &device, QSettings::SettingsMap &map)
{
    QString data = QString::fromUtf8(device.readAll());
    if (data.startsWith(QChar(0xfeff)))
        data.remove(0, 1);
    QString prefix;
    const auto lines = QStringView(data).split(QLatin1Char('\n'));
    for (QStringView line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed().toString();
            prefix = name.isEmpty() || name == QLatin1String("General") ? QString() : name + QLatin1Char('/');
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            qCWarning(lcSettings) << "ignoring line" << line;
            continue;
        }
        const QString key = line.left(eq).trimmed().toString();
        const QStringView value = line.mid(eq + 1).trimmed();
        map.insert(prefix + key,
                   value.startsWith(QLatin1Char('"')) ? unquote(value.mid(1)) : value.toString());
    }
    return true;
}

bool writeText(QIODevice &device, const QSettings::SettingsMap &map)
{
    // Sections in the order met, keys of [StartUp] in the panel's own order
    // so that the file reads like the list of settings.
    QStringList sections;
    QMap<QString, QStringList> keysOf;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        if (!keysOf.contains(section))
            sections << section;
        keysOf[section] << it.key().mid(slash + 1);
    }
    const QStringList order = SettingsKeys::all();
    QStringList &startUp = keysOf[SettingsStore::section()];
    std::stable_sort(startUp.begin(), startUp.end(), [&order](const QString &a, const QString &b) {
        const qsizetype ia = order.indexOf(a), ib = order.indexOf(b);
        return (ia < 0 ? order.size() : ia) < (ib < 0 ? order.size() : ib);
    });
    // Rows in their order, Row2 before Row10.
    QStringList &rows = keysOf[BandMap::section()];
    std::stable_sort(rows.begin(), rows.end(), [](const QString &a, const QString &b) {
        const int na = BandMap::rowNumber(a), nb = BandMap::rowNumber(b);
        return (na == 0 ? INT_MAX : na) < (nb == 0 ? INT_MAX : nb);
    });
    sections.removeAll(QString());
    if (keysOf.contains(QString()))
        sections.prepend(QString());

    QString out;
    for (const QString &section : std::as_const(sections)) {
        if (!section.isEmpty())
            out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + QLatin1Char('[') + section +
                   QLatin1String("]\n");
        for (const QString &key : std::as_const(keysOf[section])) {
            const QString full = section.isEmpty() ? key : section + QLatin1Char('/') + key;
            const QString value = map.value(full).toString();
            out += key + QLatin1Char('=') + (needsQuotes(value) ? quote(value) : value) + QLatin1Char('\n');
        }
    }
    // Every byte or nothing: QSaveFile puts even a cut-short file in place (a full disk lets the
    // first bytes through and refuses the rest), so a short write must fail here, before the
    // commit, and that includes the bytes the file device still holds back.
    const QByteArray bytes = out.toUtf8();
    if (device.write(bytes) != bytes.size())
        return false;
    auto *file = qobject_cast<QFileDevice *>(&device);
    return !file || (file->flush() && file->error() == QFileDevice::NoError);
}

QSettings::Format textIniFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readText, writeText);
    return format;
}

} // namespace

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore() = default;

QSettings &SettingsStore::settings() const
{
    // QSettings reads the file as it opens and keeps its status for good, so
    // a fresh one per round is what lets every commit report on itself.
    if (!m_settings) {
        m_settings = std::make_unique<QSettings>(textIniFormat(), QSettings::UserScope, applicationName(),
                                                 applicationName());
        m_settings->setFallbacksEnabled(false);
    }
    return *m_settings;
}

void SettingsStore::refresh()
{
    m_settings.reset();
}

QString SettingsStore::fileName() const
{
    return settings().fileName();
}

QString SettingsStore::read(const QString &key) const
{
    return read(section(), key);
}

void SettingsStore::write(const QString &key, const QString &text)
{
    write(section(), key, text);
}

QString SettingsStore::read(const QString &sectionName, const QString &key) const
{
    return settings().value(sectionName + QLatin1Char('/') + key).toString();
}

void SettingsStore::write(const QString &sectionName, const QString &key, const QString &text)
{
    settings().setValue(sectionName + QLatin1Char('/') + key, text);
}

QStringList SettingsStore::keys(const QString &sectionName) const
{
    QSettings &all = settings();
    all.beginGroup(sectionName);
    const QStringList keys = all.childKeys();
    all.endGroup();
    return keys;
}

void SettingsStore::remove(const QString &sectionName, const QString &key)
{
    settings().remove(sectionName + QLatin1Char('/') + key);
}

bool SettingsStore::commit(QString *error)
{
    // QSettings guards the file with a lock file and waits for it without end, taking it for
    // abandoned only after 30 s unless it names a process that is gone. A panel killed while it
    // created the lock leaves it empty, and the next save would freeze the window for those 30 s.
    // A save holds the lock for milliseconds: one older than a second is abandoned. The panel may
    // have been restarted and be saving within that second, so wait a little longer than it.
    const QString name = fileName();
    QLockFile abandoned(name + QStringLiteral(".lock"));
    abandoned.setStaleLockTime(1000);
    if (abandoned.tryLock(1500))
        abandoned.unlock();
    settings().sync();
    const QSettings::Status status = m_settings->status();
    m_settings.reset();
    if (status == QSettings::NoError)
        return true;
    const QFileInfo file(name);
    QString reason;
    if (file.exists() && !file.isReadable())
        reason = QObject::tr("%1 cannot be read").arg(name);
    else
        reason = QObject::tr("%1 cannot be written").arg(name);
    qCWarning(lcSettings) << reason;
    if (error)
        *error = reason;
    return false;
}

bool SettingsStore::readable(QString *error) const
{
    if (settings().status() != QSettings::AccessError)
        return true;
    if (error)
        *error = QObject::tr("%1 cannot be read").arg(fileName());
    return false;
}

QString SettingsStore::portDevice(int portNumber) const
{
    return settings().value(QStringLiteral("Ports/COM%1").arg(portNumber)).toString().trimmed();
}
