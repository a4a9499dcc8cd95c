// SPDX-License-Identifier: GPL-3.0-or-later
#include "Schema.h"

#include "RigbusEnums.h"

#include <QLocale>

namespace RigbusSchema {

// properties(), commands(), operationOrder() and the tables of org.rigbus.RbManRecord are written
// from the XML (RigbusTables.cpp).

namespace {
// Shared scan behind the name lookups below, for any table whose entries have a `name`. It
// compares exactly, returns the first match, and the position it gives is only meaningful in the
// table that was passed.
template <typename Table> int indexOf(const Table &table, QStringView name)
{
    for (int i = 0; i < int(table.size()); ++i) {
        if (name == QLatin1StringView(table[i].name))
            return i;
    }
    return -1;
}
} // namespace

int propertyIndex(QStringView name)
{
    return indexOf(properties(), name);
}

int commandIndex(QStringView name)
{
    return indexOf(commands(), name);
}

int detailFieldIndex(QStringView name)
{
    return indexOf(detailFields(), name);
}

int reportedIndex(QStringView name)
{
    return indexOf(reportedProperties(), name);
}

int recordMethodIndex(QStringView name)
{
    return indexOf(recordMethods(), name);
}

// Matches the `event` column instead of `name`, which is why it has its own loop; the result
// indexes commands() just as commandIndex() does.
int eventIndex(QStringView name)
{
    const auto &table = commands();
    for (int i = 0; i < CommandCount; ++i) {
        if (name == QLatin1StringView(table[i].event))
            return i;
    }
    return -1;
}

QString signature(Type type)
{
    switch (type) {
    case Type::Long:
        return QStringLiteral("i");
    case Type::Double:
        return QStringLiteral("d");
    case Type::Text:
        return QStringLiteral("s");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new Type is not handled.
    return {};
}

// Reads only the first argumentCount slots of the fixed array of four; a command without arguments
// gives an empty string.
QString signature(const Command &command)
{
    QString result;
    for (int i = 0; i < command.argumentCount; ++i)
        result += signature(command.arguments[i].type);
    return result;
}

const char *typeName(Type type)
{
    switch (type) {
    case Type::Long:
        return "Long";
    case Type::Double:
        return "Double";
    case Type::Text:
        return "Text";
    }
    return "";
}

// The variant's type must agree with signature(): qint32 for "i", double for "d", QString for "s".
QVariant initialValue(const Property &property)
{
    switch (property.type) {
    case Type::Long:
        return QVariant::fromValue(qint32(0));
    case Type::Double:
        return QVariant::fromValue(0.0);
    case Type::Text:
        return QVariant::fromValue(fixedText(QString(), property.fixedWidth));
    }
    return {};
}

// `cut` counts UTF-16 units and `characters` code points. With width 3, a letter followed by a
// surrogate pair ends at cut 3 and characters 2, so one space is added and the result is 4 units
// long.
QString fixedText(const QString &text, int width)
{
    int characters = 0;
    qsizetype cut = 0;
    while (cut < text.size() && characters < width) {
        // An unpaired surrogate counts as one character; the bounds check keeps at(cut + 1) inside
        // the text.
        const bool pair =
            text.at(cut).isHighSurrogate() && cut + 1 < text.size() && text.at(cut + 1).isLowSurrogate();
        cut += pair ? 2 : 1;
        ++characters;
    }
    QString result = text.left(cut);
    if (characters < width)
        result.append(QString(width - characters, QLatin1Char(' ')));
    return result;
}

const QStringList &modeNames()
{
    // Checks only the two ends, so the order between them must be kept in step with the
    // enumeration by hand.
    static_assert(Rigbus::rblLSB == 0 && Rigbus::rblPKTFM == 11, "the list is indexed by the code");
    static const QStringList names{QStringLiteral("LSB"),  QStringLiteral("USB"),  QStringLiteral("CWW"),
                                   QStringLiteral("CWN"),  QStringLiteral("AMW"),  QStringLiteral("AMN"),
                                   QStringLiteral("FMW"),  QStringLiteral("FMN"),  QStringLiteral("FSKL"),
                                   QStringLiteral("FSKU"), QStringLiteral("PKTL"), QStringLiteral("PKTFM")};
    return names;
}

std::optional<double> plainNumber(const QString &text)
{
    // Built once, on first use. Rejecting group separators makes "1,234" fail instead of reading
    // as 1234.
    static const QLocale c = [] {
        QLocale locale = QLocale::c();
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        return locale;
    }();
    bool ok = false;
    const double d = c.toDouble(text.trimmed(), &ok);
    // Empty or all-blank text ends here too, so it is never taken for 0.
    if (!ok)
        return std::nullopt;
    return d;
}

} // namespace RigbusSchema
