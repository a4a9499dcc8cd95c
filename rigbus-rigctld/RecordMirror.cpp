// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordMirror.h"

#include <QSocketNotifier>
#include <dbus/dbus.h>

namespace {

const char *const PropertiesInterface = "org.freedesktop.DBus.Properties";

// Rigbus's fields are plain numbers and texts; anything else reads as no value.
QVariant basicValue(DBusMessageIter *variant)
{
    DBusBasicValue value{};
    const int type = dbus_message_iter_get_arg_type(variant);
    if (!dbus_type_is_basic(type))
        return {};
    dbus_message_iter_get_basic(variant, &value);
    switch (type) {
    case DBUS_TYPE_DOUBLE:
        return value.dbl;
    case DBUS_TYPE_INT32:
        return value.i32;
    case DBUS_TYPE_UINT32:
        return value.u32;
    case DBUS_TYPE_INT16:
        return value.i16;
    case DBUS_TYPE_UINT16:
        return value.u16;
    case DBUS_TYPE_BYTE:
        return value.byt;
    case DBUS_TYPE_BOOLEAN:
        return bool(value.bool_val);
    case DBUS_TYPE_INT64:
        return qint64(value.i64);
    case DBUS_TYPE_UINT64:
        return quint64(value.u64);
    case DBUS_TYPE_STRING:
        return QString::fromUtf8(value.str);
    default:
        return {};
    }
}

// The entries of an a{sv} that name one of `fields`.
bool readProperties(DBusMessageIter *array, const QStringList &fields, QVariantMap &out)
{
    if (dbus_message_iter_get_arg_type(array) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(array) != DBUS_TYPE_DICT_ENTRY)
        return false;
    DBusMessageIter entries;
    dbus_message_iter_recurse(array, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&entries, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            return false;
        const char *name = nullptr;
        dbus_message_iter_get_basic(&entry, &name);
        const QString key = QString::fromUtf8(name);
        if (!fields.contains(key))
            continue;
        dbus_message_iter_next(&entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            return false;
        dbus_message_iter_recurse(&entry, &variant);
        out.insert(key, basicValue(&variant));
    }
    return true;
}

struct Error
{
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    QString text() const { return QString::fromUtf8(error.message ? error.message : error.name); }
    DBusError error;
};

struct MessageRef
{
    explicit MessageRef(DBusMessage *m = nullptr) : message(m) {}
    ~MessageRef()
    {
        if (message)
            dbus_message_unref(message);
    }
    MessageRef(const MessageRef &) = delete;
    MessageRef &operator=(const MessageRef &) = delete;
    DBusMessage *message;
};

} // namespace

RecordMirror::RecordMirror(const QStringList &fields, QObject *parent) : QObject(parent), m_fields(fields) {}

RecordMirror::~RecordMirror()
{
    m_notifier.reset();
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
    }
}

bool RecordMirror::connectToBus()
{
    if (m_connection && dbus_connection_get_is_connected(m_connection))
        return true;
    if (m_connection) {
        m_notifier.reset();
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
    Error error;
    // The session bus, found the way QtDBus finds it: both go by libdbus's rules.
    m_connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error.error);
    if (!m_connection) {
        m_error = error.text();
        return false;
    }
    dbus_connection_set_exit_on_disconnect(m_connection, false);
    dbus_connection_add_filter(
        m_connection,
        [](DBusConnection *, DBusMessage *message, void *self) {
            return static_cast<RecordMirror *>(self)->onMessage(message)
                       ? DBUS_HANDLER_RESULT_HANDLED
                       : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        },
        this, nullptr);
    dbus_connection_get_unix_fd(m_connection, &m_fd);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &RecordMirror::takeIn);
    return true;
}

bool RecordMirror::follow(const QString &owner, const QString &path, const QStringList &interfaces,
                          int timeoutMs)
{
    stop();
    if (!connectToBus())
        return false;
    m_owner = owner;
    m_path = path;
    m_interfaces = interfaces;
    // Subscribed first, then read: a change made between the two arrives as a signal numbered
    // after the read's answer, so none is missed. One rule for every interface of the object, so
    // that their signals keep the order Rigbus sent them in.
    m_rule = QStringLiteral("type='signal',sender='%1',path='%2',interface='%3',member='PropertiesChanged'")
                 .arg(owner, path, QLatin1String(PropertiesInterface));
    Error error;
    dbus_bus_add_match(m_connection, m_rule.toUtf8().constData(), &error.error);
    if (dbus_error_is_set(&error.error)) {
        m_error = error.text();
        stop();
        return false;
    }
    if (!reread(timeoutMs)) {
        stop();
        return false;
    }
    return true;
}

void RecordMirror::stop()
{
    // Without waiting for the daemon's answer: a Rigbus that has gone sends nothing more anyway.
    if (m_connection && !m_rule.isEmpty())
        dbus_bus_remove_match(m_connection, m_rule.toUtf8().constData(), nullptr);
    m_owner.clear();
    m_path.clear();
    m_rule.clear();
    m_values.clear();
    m_readSerials.clear();
    m_ready = false;
}

DBusMessage *RecordMirror::call(DBusMessage *message, int timeoutMs)
{
    Error error;
    DBusMessage *reply =
        dbus_connection_send_with_reply_and_block(m_connection, message, timeoutMs, &error.error);
    if (!reply)
        m_error = error.text();
    return reply;
}

bool RecordMirror::reread(int timeoutMs)
{
    if (!isFollowing())
        return false;
    m_ready = false;
    QVariantMap all;
    QHash<QString, quint32> serials;
    const QByteArray owner = m_owner.toUtf8(), path = m_path.toUtf8();
    for (const QString &interface : std::as_const(m_interfaces)) {
        const QByteArray interfaceName = interface.toUtf8();
        MessageRef getAll(
            dbus_message_new_method_call(owner.constData(), path.constData(), PropertiesInterface, "GetAll"));
        const char *name = interfaceName.constData();
        dbus_message_append_args(getAll.message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        dbus_message_set_auto_start(getAll.message, false);
        MessageRef reply(call(getAll.message, timeoutMs));
        if (!reply.message) {
            dispatchAll();
            return false;
        }
        DBusMessageIter args;
        if (!dbus_message_iter_init(reply.message, &args) || !readProperties(&args, m_fields, all)) {
            m_error = QStringLiteral("Rigbus answered the read of its record with something else");
            dispatchAll();
            return false;
        }
        serials.insert(interface, dbus_message_get_serial(reply.message));
    }
    for (const QString &field : m_fields) {
        if (!all.contains(field)) {
            m_error = QStringLiteral("Rigbus has no property %1").arg(field);
            dispatchAll();
            return false;
        }
    }
    m_values = all;
    m_readSerials = serials;
    m_ready = true;
    // The signals queued while the answers were awaited: the older ones are in them already.
    dispatchAll();
    return true;
}

bool RecordMirror::sync(int timeoutMs)
{
    if (!m_connection || !dbus_connection_get_is_connected(m_connection))
        return false;
    // The daemon's answer comes behind every message it had for us when it got the call.
    MessageRef getId(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId"));
    MessageRef reply(call(getId.message, timeoutMs));
    dispatchAll();
    return reply.message != nullptr;
}

void RecordMirror::takeIn()
{
    const bool open = dbus_connection_read_write(m_connection, 0);
    dispatchAll();
    // The bus daemon is gone: its socket would read as ready for ever.
    if (!open || !dbus_connection_get_is_connected(m_connection)) {
        m_notifier->setEnabled(false);
        m_error = QStringLiteral("the connection to the bus has closed");
    }
}

void RecordMirror::dispatchAll()
{
    while (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // Told once the dispatch is over, and on a later turn: a listener may read again, which
    // would dispatch from inside the dispatch.
    if (std::exchange(m_newValues, false))
        QMetaObject::invokeMethod(this, &RecordMirror::changed, Qt::QueuedConnection);
}

bool RecordMirror::onMessage(DBusMessage *message)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL ||
        !dbus_message_is_signal(message, PropertiesInterface, "PropertiesChanged"))
        return false;
    // The match rule lets only the followed Rigbus's signal through; checked again all the same,
    // since only it speaks for the record.
    const char *sender = dbus_message_get_sender(message);
    const char *path = dbus_message_get_path(message);
    if (!isFollowing() || !sender || !path || m_owner != QLatin1String(sender) ||
        m_path != QLatin1String(path) || !dbus_message_has_signature(message, "sa{sv}as"))
        return true;
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    const char *interfaceName = nullptr;
    dbus_message_iter_get_basic(&args, &interfaceName);
    const QString interface = QString::fromUtf8(interfaceName);
    if (!m_interfaces.contains(interface))
        return true;
    if (qint32(dbus_message_get_serial(message) - m_readSerials.value(interface)) <= 0)
        return true; // sent before the last read of the interface, which has it
    dbus_message_iter_next(&args);
    QVariantMap changed;
    if (!readProperties(&args, m_fields, changed))
        return true;
    dbus_message_iter_next(&args);
    // A field said to have changed without its value: the record is read again once this
    // dispatch is over.
    DBusMessageIter invalidated;
    dbus_message_iter_recurse(&args, &invalidated);
    bool stale = false;
    for (; dbus_message_iter_get_arg_type(&invalidated) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&invalidated)) {
        const char *name = nullptr;
        dbus_message_iter_get_basic(&invalidated, &name);
        stale = stale || m_fields.contains(QString::fromUtf8(name));
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        m_values.insert(it.key(), it.value());
    m_newValues = m_newValues || !changed.isEmpty();
    if (stale)
        m_ready = false; // the next read reads the whole record first
    return true;
}
