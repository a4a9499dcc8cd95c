// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The text side of hamlib's rigctld network protocol as hamlib 4.5 speaks it: turning one line from
// a client into a request this server understands, and answers back into the exact bytes hamlib's
// NET rigctl backend (model 2) and people at a terminal expect. Nothing here knows about Rigbus.
namespace RigctlProtocol {

// Hamlib's error numbers; a reply carries them negated ("RPRT -5").
enum Error {
    Ok = 0,
    InvalidParameter = 1, // RIG_EINVAL
    NotImplemented = 4,   // RIG_ENIMPL
    TimedOut = 5,         // RIG_ETIMEOUT: "Communication timed out", what clients show as a silent rig
    IoError = 6,          // RIG_EIO
    NotAvailable = 11,    // RIG_ENAVAIL
    NotTargetable = 12,   // RIG_ENTARGET: "Target VFO unaccessible"
    OutOfDomain = 17,     // RIG_EDOM
};

enum class Command {
    GetFreq,
    SetFreq,
    GetMode,
    SetMode,
    GetVfo,
    SetVfo,
    GetPtt,
    SetPtt,
    GetSplitVfo,
    SetSplitVfo,
    GetSplitFreq,
    SetSplitFreq,
    GetVfoInfo,
    DumpState,
    CheckVfo,
    GetPowerStat,
    GetLockMode,
    Quit,
    // Known to hamlib, named in answers, not served here.
    Unsupported,
};

struct Request
{
    Command command = Command::Unsupported;
    QString longName;      // "get_freq", for the extended answer's first line
    QString vfo;           // the VFO named in front of the arguments, or empty
    QStringList args;      // as the client wrote them, after the VFO
    bool extended = false; // '+', ';', '|' or ',' in front
    char separator = '\n'; // between the records of an extended answer
};

// A line that is no request: the answer it gets (RPRT -n).
struct Rejection
{
    Error error;
    QString why; // for the log
};

struct Parsed
{
    std::optional<Request> request;
    std::optional<Rejection> rejection;
    bool blank = false; // nothing to answer
};

// One line without its newline. Bytes outside printable ASCII never make a request.
Parsed parse(const QByteArray &line);

// hamlib's names of VFOs, as a client in VFO mode (rigctld --vfo) puts them in front of a command's
// arguments.
bool isVfoName(const QString &text);

// One labelled value of a read, e.g. {"Frequency", "14074000"}.
struct Record
{
    QString key;
    QString value;
};

// The answer to a request that succeeded: the values of a read (none for a set).
QByteArray answer(const Request &request, const QList<Record> &records);
// The answer to a request that failed.
QByteArray failure(const Request &request, Error error);
// For a line that never became a request.
QByteArray rejection(Error error);

// The rig this server presents at open (\dump_state): hamlib's protocol version 1 layout.
QByteArray dumpState(const QString &serverVersion);

// Client bytes as they may go into a log: a line end, an escape sequence or a byte of another
// character set would otherwise reach the terminal or journal as it is. Control bytes and bytes
// outside ASCII become C escapes (\n, \r, \t, \x1b, \xe9); a backslash stays as it is, since
// every long command name starts with one.
QString escapedForLog(QByteArrayView bytes);

// Frequency arguments as clients send them ("7074000", "7074000.000000"): whole Hz inside the
// range the rig is presented with, or the error to answer.
struct FrequencyArg
{
    qint64 hz = 0;
    Error error = Ok;
};
FrequencyArg parseFrequency(const QString &text);
std::optional<int> parseInt(const QString &text);

// The frequency range presented in \dump_state, in Hz.
constexpr qint64 kLowestHz = 30'000;
constexpr qint64 kHighestHz = 470'000'000;

} // namespace RigctlProtocol
