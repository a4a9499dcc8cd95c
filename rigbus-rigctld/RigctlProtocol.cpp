// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigctlProtocol.h"

#include <cmath>

namespace RigctlProtocol {

namespace {

struct CommandInfo
{
    char shortName; // 0: reached by its long name only
    const char *longName;
    int argCount;
    Command command;
    // In VFO mode hamlib puts the VFO in front of the arguments.
    bool takesVfo = false;
};

// What this server serves, then commands of rigctld that get "not available" rather than
// "invalid", so that a client can tell a missing feature from a typing error.
constexpr CommandInfo kCommands[] = {
    {'f', "get_freq", 0, Command::GetFreq, true},
    {'F', "set_freq", 1, Command::SetFreq, true},
    {'m', "get_mode", 0, Command::GetMode, true},
    {'M', "set_mode", 2, Command::SetMode, true},
    {'v', "get_vfo", 0, Command::GetVfo, true},
    {'V', "set_vfo", 1, Command::SetVfo},
    {'t', "get_ptt", 0, Command::GetPtt, true},
    {'T', "set_ptt", 1, Command::SetPtt, true},
    {'s', "get_split_vfo", 0, Command::GetSplitVfo, true},
    {'S', "set_split_vfo", 2, Command::SetSplitVfo, true},
    {'i', "get_split_freq", 0, Command::GetSplitFreq, true},
    {'I', "set_split_freq", 1, Command::SetSplitFreq, true},
    {0, "get_vfo_info", 1, Command::GetVfoInfo},
    {0, "dump_state", 0, Command::DumpState},
    {0, "chk_vfo", 0, Command::CheckVfo},
    {0, "get_powerstat", 0, Command::GetPowerStat},
    {0, "get_lock_mode", 0, Command::GetLockMode},
    {'q', "quit", 0, Command::Quit},
    {'Q', "quit", 0, Command::Quit},

    {'x', "get_split_mode", -1, Command::Unsupported},
    {'X', "set_split_mode", -1, Command::Unsupported},
    {'l', "get_level", -1, Command::Unsupported},
    {'L', "set_level", -1, Command::Unsupported},
    {'u', "get_func", -1, Command::Unsupported},
    {'U', "set_func", -1, Command::Unsupported},
    {'p', "get_parm", -1, Command::Unsupported},
    {'P', "set_parm", -1, Command::Unsupported},
    {'r', "get_rptr_shift", -1, Command::Unsupported},
    {'R', "set_rptr_shift", -1, Command::Unsupported},
    {'o', "get_rptr_offs", -1, Command::Unsupported},
    {'O', "set_rptr_offs", -1, Command::Unsupported},
    {'j', "get_rit", -1, Command::Unsupported},
    {'J', "set_rit", -1, Command::Unsupported},
    {'z', "get_xit", -1, Command::Unsupported},
    {'Z', "set_xit", -1, Command::Unsupported},
    {'e', "get_mem", -1, Command::Unsupported},
    {'E', "set_mem", -1, Command::Unsupported},
    {'G', "vfo_op", -1, Command::Unsupported},
    {'n', "get_ts", -1, Command::Unsupported},
    {'N', "set_ts", -1, Command::Unsupported},
    {'_', "get_info", -1, Command::Unsupported},
    {'1', "dump_caps", -1, Command::Unsupported},
    {'w', "send_cmd", -1, Command::Unsupported},
    {'b', "send_morse", -1, Command::Unsupported},
    {0, "set_powerstat", -1, Command::Unsupported},
    {0, "set_lock_mode", -1, Command::Unsupported},
    {0, "get_rig_info", -1, Command::Unsupported},
    {0, "get_split_vfo_info", -1, Command::Unsupported},
};

const CommandInfo *findShort(char name)
{
    for (const CommandInfo &info : kCommands) {
        if (info.shortName == name)
            return &info;
    }
    return nullptr;
}

const CommandInfo *findLong(QByteArrayView name)
{
    for (const CommandInfo &info : kCommands) {
        if (name == QByteArrayView(info.longName))
            return &info;
    }
    return nullptr;
}

Parsed rejected(Error error, const QString &why)
{
    Parsed parsed;
    parsed.rejection = Rejection{error, why};
    return parsed;
}

bool isSeparator(char c)
{
    return c == '+' || c == ';' || c == '|' || c == ',';
}

QByteArray echo(const Request &request)
{
    QByteArray line = request.longName.toLatin1() + ':';
    if (!request.vfo.isEmpty())
        line += ' ' + request.vfo.toLatin1();
    if (!request.args.isEmpty())
        line += ' ' + request.args.join(QLatin1Char(' ')).toLatin1();
    return line + request.separator;
}

} // namespace

Parsed parse(const QByteArray &rawLine)
{
    QByteArray line = rawLine;
    if (line.endsWith('\r'))
        line.chop(1);
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte >= 0x7f)
            return rejected(InvalidParameter, QStringLiteral("a line with control or non-ASCII bytes: %1")
                                                  .arg(escapedForLog(line.left(40))));
    }
    line = line.trimmed();
    if (line.isEmpty()) {
        Parsed parsed;
        parsed.blank = true;
        return parsed;
    }

    Request request;
    if (isSeparator(line.front())) {
        request.extended = true;
        request.separator = line.front() == '+' ? '\n' : line.front();
        line.remove(0, 1);
        if (line.isEmpty())
            return rejected(InvalidParameter, QStringLiteral("a prefix without a command"));
    }

    const CommandInfo *info = nullptr;
    QByteArray rest;
    if (line.front() == '\\') {
        qsizetype end = 1;
        while (end < line.size() && line.at(end) != ' ' && line.at(end) != '\t')
            ++end;
        const QByteArray name = line.mid(1, end - 1);
        info = findLong(name);
        if (!info)
            return rejected(InvalidParameter,
                            QStringLiteral("unknown command \\%1").arg(escapedForLog(name.left(40))));
        rest = line.mid(end);
    } else {
        info = findShort(line.front());
        rest = line.mid(1);
        if (!info || (!rest.isEmpty() && rest.front() != ' ' && rest.front() != '\t'))
            return rejected(InvalidParameter,
                            QStringLiteral("unknown command %1").arg(escapedForLog(line.left(40))));
    }

    request.command = info->command;
    request.longName = QLatin1String(info->longName);
    request.args = QString::fromLatin1(rest)
                       .replace(QLatin1Char('\t'), QLatin1Char(' '))
                       .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A VFO in front is taken in either mode, whether or not the client asked which one this server
    // is in: rigctld too reads "F VFOA 7074000" and "F 7074000" alike.
    if (info->takesVfo && request.args.size() == info->argCount + 1) {
        if (!isVfoName(request.args.front()))
            return rejected(
                InvalidParameter,
                QStringLiteral("%1 for a VFO hamlib does not name: %2")
                    .arg(request.longName, escapedForLog(request.args.front().left(40).toLatin1())));
        request.vfo = request.args.takeFirst();
    }
    if (info->argCount >= 0 && request.args.size() != info->argCount) {
        return rejected(InvalidParameter, QStringLiteral("%1 takes %2 argument(s), got %3")
                                              .arg(request.longName)
                                              .arg(info->argCount)
                                              .arg(request.args.size()));
    }
    Parsed parsed;
    parsed.request = request;
    return parsed;
}

QString escapedForLog(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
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
            if (byte < 0x20 || byte >= 0x7f)
                out += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
            else
                out += QLatin1Char(c);
        }
    }
    return out;
}

bool isVfoName(const QString &text)
{
    static const QStringList names{
        QStringLiteral("VFOA"),  QStringLiteral("VFOB"),  QStringLiteral("VFOC"), QStringLiteral("currVFO"),
        QStringLiteral("VFO"),   QStringLiteral("MEM"),   QStringLiteral("Main"), QStringLiteral("MainA"),
        QStringLiteral("MainB"), QStringLiteral("MainC"), QStringLiteral("Sub"),  QStringLiteral("SubA"),
        QStringLiteral("SubB"),  QStringLiteral("SubC"),  QStringLiteral("TX"),   QStringLiteral("RX"),
    };
    return names.contains(text);
}

QByteArray answer(const Request &request, const QList<Record> &records)
{
    if (request.command == Command::DumpState)
        return records.isEmpty() ? QByteArray() : records.front().value.toLatin1();
    if (request.command == Command::CheckVfo) {
        // rigctld answers this one bare even in the extended protocol, labelled.
        const QByteArray value = records.isEmpty() ? QByteArray("0") : records.front().value.toLatin1();
        return request.extended ? "ChkVFO: " + value + '\n' : value + '\n';
    }
    if (!request.extended) {
        if (records.isEmpty())
            return "RPRT 0\n";
        QByteArray out;
        for (const Record &record : records)
            out += record.value.toLatin1() + '\n';
        return out;
    }
    QByteArray out = echo(request);
    for (const Record &record : records)
        out += record.key.toLatin1() + ": " + record.value.toLatin1() + request.separator;
    return out + "RPRT 0\n";
}

QByteArray failure(const Request &request, Error error)
{
    const QByteArray status = "RPRT " + QByteArray::number(-int(error)) + '\n';
    return request.extended ? echo(request) + status : status;
}

QByteArray rejection(Error error)
{
    return "RPRT " + QByteArray::number(-int(error)) + '\n';
}

QByteArray dumpState(const QString &serverVersion)
{
    // Modes a client may choose: those with a Rigbus mode code of their own, plus data USB, which
    // reads back as USB. hamlib's bits: AM 0x1, CW 0x2, USB 0x4, LSB 0x8, RTTY 0x10, FM 0x20,
    // RTTYR 0x100, PKTLSB 0x400, PKTUSB 0x800, PKTFM 0x1000.
    const QByteArray modes = "0x1d3f";
    // VFO A, VFO B and memory.
    const QByteArray vfos = "0x10000003";
    const QByteArray low = QByteArray::number(double(kLowestHz), 'f', 6);
    const QByteArray high = QByteArray::number(double(kHighestHz), 'f', 6);
    QByteArray out;
    out += "1\n"; // protocol version
    out += "2\n"; // hamlib's model number for a NET rigctl rig
    out += "0\n"; // ITU region: not known here
    out += low + ' ' + high + ' ' + modes + " -1 -1 " + vfos + " 0x1\n";
    out += "0 0 0 0 0 0 0\n";
    out += low + ' ' + high + ' ' + modes + " 5000 100000 " + vfos + " 0x1\n";
    out += "0 0 0 0 0 0 0\n";
    out += modes + " 1\n"; // tuning step 1 Hz
    out += "0 0\n";
    // Passbands per mode group, the rig's normal one first: the widths Rigbus has filter or mode
    // codes for.
    out += "0xc0c 2400\n0xc0c 2000\n0xc0c 500\n0xc0c 250\n";
    out += "0x2 500\n0x2 250\n0x2 2400\n";
    out += "0x110 500\n0x110 250\n0x110 2400\n";
    out += "0x1 6000\n0x1 3000\n";
    out += "0x1020 15000\n0x1020 10000\n";
    out += "0 0\n";
    out += "0\n0\n0\n";                      // max RIT, XIT, IF shift
    out += "0\n";                            // announces
    out += "0\n0\n";                         // preamps, attenuators: none
    out += "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n"; // functions, levels, parameters: none
    out += "vfo_ops=0x0\n";
    out += "ptt_type=0x1\n"; // PTT by CAT
    // Frequency, mode and PTT are targetable (0x1 frequency, 0x2 mode, 0x80 PTT), so hamlib never
    // switches VFOs to read one: in VFO mode it names the VFO, and a VFO whose values the record
    // does not hold gets RIG_ENTARGET; otherwise it asks without a VFO, for the current one.
    out += "targetable_vfo=0x83\n";
    out += "has_set_vfo=1\nhas_get_vfo=1\nhas_set_freq=1\nhas_get_freq=1\n";
    out += "timeout=1000\n";
    out += "rig_model=2\n";
    out += "rigctld_version=rigbus-rigctld " + serverVersion.toLatin1() + '\n';
    out += "done\n";
    return out;
}

FrequencyArg parseFrequency(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return {0, InvalidParameter};
    if (value < double(kLowestHz) || value > double(kHighestHz))
        return {0, OutOfDomain};
    return {std::llround(value), Ok};
}

std::optional<int> parseInt(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace RigctlProtocol
