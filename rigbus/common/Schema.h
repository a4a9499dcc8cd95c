// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RigbusFields.h" // Field, PropertyCount, CommandCount, ...: written from the XML at build time

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <optional>

// The shape of the Rigbus interface as the server and the tools use it: the properties of the
// rig-state record in storage order, the commands in the order of their events, and the operation
// order of _RbMan; and the members of org.rigbus.RbManRecord. The tables are written at build time
// from interface/org.rigbus.Rigbus.xml, which is what peers see.
namespace RigbusSchema {

enum class Type { Long, Double, Text };

inline constexpr int OperationCount = PropertyCount + CommandCount;

struct Property
{
    const char *name;
    Type type;
    int fixedWidth; // 12 or 30 for the fixed texts, else 0
};

struct Argument
{
    const char *name;
    Type type;
    int storesInto; // the Field that receives it
};

struct Command
{
    const char *name;
    const char *event; // the one event it raises; its number is the command's index + 1
    int argumentCount;
    std::array<Argument, 4> arguments; // stored in this order
};

struct Operation
{
    enum Kind { Property, Command } kind;
    int index; // into properties() or commands()
};

// A read-only property of org.rigbus.RbManRecord: its value is worked out when asked.
struct ReportedProperty
{
    const char *name;
    const char *signature;
};

struct Method
{
    const char *name;
    const char *signature; // of its arguments
};

const std::array<Property, PropertyCount> &properties();
const std::array<Command, CommandCount> &commands();
const std::array<Operation, OperationCount> &operationOrder();

// org.rigbus.RbManRecord: the fields it stores (by DetailField), the properties it reports (by
// Reported) and its methods (by RecordMethod).
const std::array<Property, DetailFieldCount> &detailFields();
const std::array<ReportedProperty, ReportedCount> &reportedProperties();
const std::array<Method, RecordMethodCount> &recordMethods();

// -1 when there is no such name; names are case-sensitive, as on the bus.
int propertyIndex(QStringView name);
int commandIndex(QStringView name);
int eventIndex(QStringView name);
int detailFieldIndex(QStringView name);
int reportedIndex(QStringView name);
int recordMethodIndex(QStringView name);

// D-Bus signature letter of a type ("i", "d", "s") and of a command's arguments ("iids").
QString signature(Type type);
QString signature(const Command &command);
const char *typeName(Type type); // "Long", "Double", "Text"

// What a property holds before anything is written: 0, 0.0, or spaces to its fixed width.
QVariant initialValue(const Property &property);

// Fixed-length text: exactly `width` characters, cut or filled with spaces. Characters are Unicode
// code points; a surrogate pair is never split.
QString fixedText(const QString &text, int width);

// Rigbus's modes (rblMode) by their code, 0 (LSB) first, as the interface's enumeration names them
// without its "rbl": LSB, USB, CWW, CWN ... PKTFM. A code beyond the list has no name.
const QStringList &modeNames();

// A number as programs write one in text: the C locale, no group separators, blanks around it
// forgiven. NaN and the infinities come back as such, for the caller to judge.
std::optional<double> plainNumber(const QString &text);

} // namespace RigbusSchema
