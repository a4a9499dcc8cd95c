// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>

// The shape of the Rigbus interface as the server and the tools use it: the 59 properties of the
// rig-state record in storage order, the 31 commands in the order of their events, and the
// operation order of _RbMan. interface/org.rigbus.Rigbus.xml is what peers see; a test keeps the
// two in agreement.
namespace RigbusSchema {

enum class Type { Long, Double, Text };

// Indexes of the record's fields, in storage order.
namespace Field {
enum : int {
    Freq,
    Mode,
    Filter,
    CallSign,
    Comment,
    VFO,
    Split,
    CAT,
    SMeter,
    TXFreq,
    Quillo,
    AutoMode,
    Memory,
    LockedDial,
    ClarOffset,
    RXClar,
    TXClar,
    PTT,
    Tuner,
    RPT,
    RPTOffset,
    StepOpFreq,
    Band,
    QuilloWindow,
    lData1,
    lData2,
    sData,
    dData,
    Dual,
    NewRXClar,
    NewPTT,
    NewTXClar,
    NewClarOffset,
    NewLockedDial,
    NewTuner,
    NewWindowState,
    NewMemory,
    NewRPT,
    NewRPTOffset,
    NewTXFreq,
    NewStepOpFreq,
    NewBand,
    NewlData1,
    NewlData2,
    NewQuilloWindow,
    NewsData,
    NewFreq,
    NewMode,
    NewFilter,
    NewCallSign,
    NewComment,
    NewVFO,
    NewSplit,
    NewdData,
    NewStep,
    NewAutoMode,
    NewMonitoring,
    NewDual,
    Transceiver,
};
}

inline constexpr int PropertyCount = 59;
inline constexpr int CommandCount = 31;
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

const std::array<Property, PropertyCount> &properties();
const std::array<Command, CommandCount> &commands();
const std::array<Operation, OperationCount> &operationOrder();

// -1 when there is no such name; names are case-sensitive, as on the bus.
int propertyIndex(QStringView name);
int commandIndex(QStringView name);
int eventIndex(QStringView name);

// D-Bus signature letter of a type ("i", "d", "s") and of a command's arguments ("iids").
QString signature(Type type);
QString signature(const Command &command);
const char *typeName(Type type); // "Long", "Double", "Text"

// Fixed-length text: exactly `width` characters, cut or filled with spaces. Characters are Unicode
// code points; a surrogate pair is never split.
QString fixedText(const QString &text, int width);

} // namespace RigbusSchema
