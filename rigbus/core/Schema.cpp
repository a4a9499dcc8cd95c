// SPDX-License-Identifier: GPL-3.0-or-later
#include "Schema.h"

namespace RigbusSchema {

// Holds the tables that describe the interface and the lookups over them. Names are turned into
// indexes, and those indexes join the tables: a command's arguments point at properties, and the
// operation order points at both properties and commands. The other functions derive D-Bus
// signatures and type names from the Type column and fit text to a fixed width. Since positions
// carry the meaning, moving a row in one table also affects the code and tables that refer to it
// by number.
const std::array<Property, PropertyCount> &properties()
{
    // A row's position is its field number, used by RigRecord both here and in its value array, so
    // the rows must stay in step with Field. Too many rows fail to compile, but a missing one does
    // not: the array would end in an entry with a null name and type Long. The table is built on
    // first use, and the returned reference stays good for the rest of the program.
    static const std::array<Property, PropertyCount> table{{
        {"Freq", Type::Double, 0},
        {"Mode", Type::Long, 0},
        {"Filter", Type::Long, 0},
        {"CallSign", Type::Text, 12},
        {"Comment", Type::Text, 30},
        {"VFO", Type::Long, 0},
        {"Split", Type::Long, 0},
        {"CAT", Type::Long, 0},
        {"SMeter", Type::Long, 0},
        {"TXFreq", Type::Double, 0},
        {"Quillo", Type::Long, 0},
        {"AutoMode", Type::Long, 0},
        {"Memory", Type::Long, 0},
        {"LockedDial", Type::Long, 0},
        {"ClarOffset", Type::Double, 0},
        {"RXClar", Type::Long, 0},
        {"TXClar", Type::Long, 0},
        {"PTT", Type::Long, 0},
        {"Tuner", Type::Long, 0},
        {"RPT", Type::Long, 0},
        {"RPTOffset", Type::Long, 0},
        {"StepOpFreq", Type::Long, 0},
        {"Band", Type::Long, 0},
        {"QuilloWindow", Type::Long, 0},
        {"lData1", Type::Long, 0},
        {"lData2", Type::Long, 0},
        {"sData", Type::Text, 0},
        {"dData", Type::Double, 0},
        {"Dual", Type::Long, 0},
        {"NewRXClar", Type::Long, 0},
        {"NewPTT", Type::Long, 0},
        {"NewTXClar", Type::Long, 0},
        {"NewClarOffset", Type::Double, 0},
        {"NewLockedDial", Type::Long, 0},
        {"NewTuner", Type::Long, 0},
        {"NewWindowState", Type::Long, 0},
        {"NewMemory", Type::Long, 0},
        {"NewRPT", Type::Long, 0},
        {"NewRPTOffset", Type::Long, 0},
        {"NewTXFreq", Type::Double, 0},
        {"NewStepOpFreq", Type::Long, 0},
        {"NewBand", Type::Long, 0},
        {"NewlData1", Type::Long, 0},
        {"NewlData2", Type::Long, 0},
        {"NewQuilloWindow", Type::Long, 0},
        {"NewsData", Type::Text, 0},
        {"NewFreq", Type::Double, 0},
        {"NewMode", Type::Long, 0},
        {"NewFilter", Type::Long, 0},
        {"NewCallSign", Type::Text, 12},
        {"NewComment", Type::Text, 30},
        {"NewVFO", Type::Long, 0},
        {"NewSplit", Type::Long, 0},
        {"NewdData", Type::Double, 0},
        {"NewStep", Type::Long, 0},
        {"NewAutoMode", Type::Long, 0},
        {"NewMonitoring", Type::Long, 0},
        {"NewDual", Type::Long, 0},
        {"Transceiver", Type::Text, 0},
    }};
    return table;
}

const std::array<Command, CommandCount> &commands()
{
    // Rows are found by position, and operationOrder() repeats those positions as plain numbers,
    // so inserting a command in the middle would shift what they point at. The arguments are in
    // call order, which also decides the signature and the order of storing. Commands may share a
    // field: SetSpot and SetFreq both write NewFreq, so the later call wins. SetQuillo is the one
    // command that stores into a field without the New prefix, as there is no NewQuillo in the
    // property table.
    static const std::array<Command, CommandCount> table{{
        {"SetData",
         "RaiseData",
         4,
         {{{"l1", Type::Long, Field::NewlData1},
           {"l2", Type::Long, Field::NewlData2},
           {"d", Type::Double, Field::NewdData},
           {"s", Type::Text, Field::NewsData}}}},
        {"SetCallSign", "RaiseCallSign", 1, {{{"CallSign", Type::Text, Field::NewCallSign}}}},
        {"SetComment", "RaiseComment", 1, {{{"Comment", Type::Text, Field::NewComment}}}},
        {"SetVFO", "RaiseVFO", 1, {{{"VFO", Type::Long, Field::NewVFO}}}},
        {"SetSplit", "RaiseSplit", 1, {{{"Split", Type::Long, Field::NewSplit}}}},
        {"SetSpot",
         "RaiseSpot",
         3,
         {{{"MhzFreq", Type::Double, Field::NewFreq},
           {"CallSign", Type::Text, Field::NewCallSign},
           {"Comment", Type::Text, Field::NewComment}}}},
        {"SetAeqB", "RaiseAeqB", 0, {{}}},
        {"SetTXFreq", "RaiseTXFreq", 1, {{{"MhzFreq", Type::Double, Field::NewTXFreq}}}},
        {"SetStepOpFreq", "RaiseStepOpFreq", 1, {{{"Direction", Type::Long, Field::NewStepOpFreq}}}},
        {"ResetSMeter", "RaiseResetSMeter", 0, {{}}},
        {"SetBand", "RaiseBand", 1, {{{"Band", Type::Long, Field::NewBand}}}},
        {"SetUpdated", "RaiseUpdated", 0, {{}}},
        {"SetQuilloWindow", "RaiseQuilloWindow", 1, {{{"State", Type::Long, Field::NewQuilloWindow}}}},
        {"SetRPT",
         "RaiseRPT",
         2,
         {{{"KhzShift", Type::Long, Field::NewRPTOffset}, {"Direction", Type::Long, Field::NewRPT}}}},
        {"SetTuner", "RaiseTuner", 1, {{{"State", Type::Long, Field::NewTuner}}}},
        {"SetPTT", "RaisePTT", 1, {{{"PTT", Type::Long, Field::NewPTT}}}},
        {"SetClarifier",
         "RaiseClarifier",
         3,
         {{{"KhzOffset", Type::Double, Field::NewClarOffset},
           {"RX", Type::Long, Field::NewRXClar},
           {"TX", Type::Long, Field::NewTXClar}}}},
        {"SetDial", "RaiseDial", 1, {{{"Locked", Type::Long, Field::NewLockedDial}}}},
        {"UpDown", "RaiseUpDown", 1, {{{"KhzStep", Type::Long, Field::NewStep}}}},
        {"SetMemory", "RaiseMemory", 1, {{{"Channel", Type::Long, Field::NewMemory}}}},
        {"SetAutoMode", "RaiseAutoMode", 1, {{{"State", Type::Long, Field::NewAutoMode}}}},
        {"SetQuillo", "RaiseQuillo", 1, {{{"State", Type::Long, Field::Quillo}}}},
        {"Refresh", "RaiseRefresh", 0, {{}}},
        {"SetWindowState", "RaiseWindowState", 1, {{{"State", Type::Long, Field::NewWindowState}}}},
        {"SetOK", "OK", 0, {{}}},
        {"SetVFOM", "RaiseVFOM", 0, {{}}},
        {"SetFreq", "RaiseFreq", 1, {{{"MhzFreq", Type::Double, Field::NewFreq}}}},
        {"SetMode", "RaiseMode", 1, {{{"Mode", Type::Long, Field::NewMode}}}},
        {"SetFilter", "RaiseFilter", 1, {{{"Filter", Type::Long, Field::NewFilter}}}},
        {"SetMonitoring", "RaiseMonitoring", 1, {{{"Activity", Type::Long, Field::NewMonitoring}}}},
        {"SetDual", "RaiseDual", 1, {{{"Dual", Type::Long, Field::NewDual}}}},
    }};
    return table;
}

const std::array<Operation, OperationCount> &operationOrder()
{
    // Each of the 59 properties and 31 commands appears exactly once, which makes the 90 entries
    // of OperationCount. The order follows neither of the other tables: command 18 comes before
    // 17, and 24 before 23. A new property or command needs a row here too; without it the array
    // is filled up with a zeroed entry, which reads as property 0, a second Freq.
    static const std::array<Operation, OperationCount> table{{
        {Operation::Command, 0},
        {Operation::Property, Field::NewsData},
        {Operation::Property, Field::sData},
        {Operation::Property, Field::NewdData},
        {Operation::Property, Field::dData},
        {Operation::Property, Field::NewlData2},
        {Operation::Property, Field::NewlData1},
        {Operation::Property, Field::lData2},
        {Operation::Property, Field::lData1},
        {Operation::Command, 12},
        {Operation::Property, Field::NewQuilloWindow},
        {Operation::Property, Field::QuilloWindow},
        {Operation::Command, 11},
        {Operation::Command, 10},
        {Operation::Property, Field::NewBand},
        {Operation::Property, Field::Band},
        {Operation::Command, 9},
        {Operation::Command, 8},
        {Operation::Property, Field::NewStepOpFreq},
        {Operation::Property, Field::StepOpFreq},
        {Operation::Command, 7},
        {Operation::Property, Field::NewTXFreq},
        {Operation::Command, 13},
        {Operation::Property, Field::NewRPTOffset},
        {Operation::Property, Field::RPTOffset},
        {Operation::Property, Field::NewRPT},
        {Operation::Property, Field::RPT},
        {Operation::Command, 14},
        {Operation::Property, Field::NewTuner},
        {Operation::Property, Field::Tuner},
        {Operation::Command, 15},
        {Operation::Property, Field::NewPTT},
        {Operation::Property, Field::PTT},
        {Operation::Command, 16},
        {Operation::Property, Field::NewTXClar},
        {Operation::Property, Field::NewRXClar},
        {Operation::Property, Field::TXClar},
        {Operation::Property, Field::RXClar},
        {Operation::Property, Field::NewClarOffset},
        {Operation::Property, Field::ClarOffset},
        {Operation::Property, Field::NewStep},
        {Operation::Command, 18},
        {Operation::Command, 17},
        {Operation::Property, Field::NewLockedDial},
        {Operation::Property, Field::LockedDial},
        {Operation::Command, 19},
        {Operation::Property, Field::NewMemory},
        {Operation::Property, Field::Memory},
        {Operation::Command, 24},
        {Operation::Property, Field::NewWindowState},
        {Operation::Property, Field::NewAutoMode},
        {Operation::Property, Field::AutoMode},
        {Operation::Command, 23},
        {Operation::Command, 22},
        {Operation::Command, 20},
        {Operation::Command, 21},
        {Operation::Property, Field::Quillo},
        {Operation::Property, Field::CAT},
        {Operation::Property, Field::TXFreq},
        {Operation::Command, 25},
        {Operation::Property, Field::SMeter},
        {Operation::Command, 6},
        {Operation::Command, 5},
        {Operation::Command, 4},
        {Operation::Command, 3},
        {Operation::Command, 2},
        {Operation::Command, 1},
        {Operation::Command, 28},
        {Operation::Command, 27},
        {Operation::Command, 26},
        {Operation::Property, Field::NewSplit},
        {Operation::Property, Field::NewVFO},
        {Operation::Property, Field::NewComment},
        {Operation::Property, Field::NewCallSign},
        {Operation::Property, Field::NewFilter},
        {Operation::Property, Field::NewMode},
        {Operation::Property, Field::NewFreq},
        {Operation::Property, Field::Split},
        {Operation::Property, Field::VFO},
        {Operation::Property, Field::Comment},
        {Operation::Property, Field::CallSign},
        {Operation::Property, Field::Filter},
        {Operation::Property, Field::Mode},
        {Operation::Property, Field::Freq},
        {Operation::Command, 29},
        {Operation::Property, Field::NewMonitoring},
        {Operation::Property, Field::Transceiver},
        {Operation::Command, 30},
        {Operation::Property, Field::Dual},
        {Operation::Property, Field::NewDual},
    }};
    return table;
}

namespace {
// Works for any table whose rows have a name. The scan is linear and returns the first match, so
// names must be unique within a table for every row to be reachable.
template <typename Table> int indexOf(const Table &table, QStringView name)
{
    for (int i = 0; i < int(table.size()); ++i) {
        // The comparison is exact, including case and length: "freq" and "Freq " both miss the row
        // "Freq".
        if (name == QLatin1StringView(table[i].name))
            return i;
    }
    return -1;
}
} // namespace

// The result can be used directly as a field number in RigRecord, once it is known not to be -1.
int propertyIndex(QStringView name)
{
    return indexOf(properties(), name);
}

// Gives the number that applyCommand() takes; "SetRPT" gives 13, for example. An event name such
// as "RaiseRPT" is not found here.
int commandIndex(QStringView name)
{
    return indexOf(commands(), name);
}

// Has its own loop because indexOf() compares the name column, while this needs the event column.
// The result is the index of the command that raises the event, one less than the event's number:
// "RaiseFreq" gives 26 and has number 27. The event name cannot be worked out from the command
// name by a rule, since SetOK raises plain "OK" and UpDown raises "RaiseUpDown".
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
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new Type is not handled.
    return {};
}

QString signature(const Command &command)
{
    QString result;
    // The loop stops at argumentCount because the array always has four slots, and the unused ones
    // are zeroed and would read as Long. SetClarifier gives "dii"; a command without arguments,
    // such as SetAeqB, gives an empty string.
    for (int i = 0; i < command.argumentCount; ++i)
        result += signature(command.arguments[i].type);
    return result;
}

const char *typeName(Type type)
{
    // The texts are literals, so the caller may keep the pointer and must not free it.
    // WholeWrite::apply() puts them into its error message next to the signature letter.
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

// Counts characters and UTF-16 units separately, because QString measures in units while the width
// is in characters. The result can therefore be longer in units than width: twelve characters
// outside the basic plane take 24 units.
QString fixedText(const QString &text, int width)
{
    int characters = 0;
    qsizetype cut = 0;
    // Stops at the end of the text or at the full width, whichever comes first. With width 0 the
    // loop does not run and the result is empty, so a property whose fixedWidth is 0 must not be
    // passed through here; RigRecord::setValue() tests for that.
    while (cut < text.size() && characters < width) {
        // The size check comes before the look at the next unit, so a high surrogate at the very
        // end is not read past. A surrogate without its partner counts as one character of one
        // unit.
        const bool pair =
            text.at(cut).isHighSurrogate() && cut + 1 < text.size() && text.at(cut + 1).isLowSurrogate();
        cut += pair ? 2 : 1;
        ++characters;
    }
    QString result = text.left(cut);
    // Fills by characters, not units: "AB" at width 12 gets ten spaces, and so does a text of two
    // surrogate pairs, although that one has four units.
    if (characters < width)
        result.append(QString(width - characters, QLatin1Char(' ')));
    return result;
}

} // namespace RigbusSchema
