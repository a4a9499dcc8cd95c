// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

// The loggers' radio broadcast, <RadioInfo>...</RadioInfo> in one UDP datagram, and how its fields
// map onto Rigbus's record. Pure functions, so every rule is tested without a socket or a bus.
//
// Frequencies travel as numbers of tens of Hz (352211 is 3522.11 kHz); Rigbus keeps MHz. Booleans
// are True or False, in any case.
namespace RadioInfoCodec {

// Anything bigger is refused unread: a RadioInfo is a few hundred bytes.
inline constexpr qsizetype MaxDatagram = 8 * 1024;
// Above 300 GHz no radio amateur transmits: a frequency beyond it is a broken sender.
inline constexpr double MaxFreqTensOfHz = 3e10;
// The app name this program writes into its own datagrams.
inline const QString AppName = QStringLiteral("rigbus-udp");

// What a datagram says, field by field; a field it lacks is empty.
struct RadioInfo
{
    QString app;
    QString instance; // InstanceId: set by rigbus-udp, to know its own datagrams again
    QString station;
    int radioNr = 1; // a sender with one radio may leave it out
    std::optional<int> activeRadioNr;
    std::optional<int> focusRadioNr;
    double freqMhz = 0;
    std::optional<double> txFreqMhz; // left out, or 0, when the sender does not know it
    QString mode;                    // as the logger spells it
    std::optional<bool> transmitting;
    std::optional<bool> split;
    std::optional<bool> connected;
};

// Why a datagram is dropped. Each kind is counted and logged on its own.
enum class Fault {
    TooLarge, // more than MaxDatagram bytes
    NotXml,   // not a well-formed XML document
    NoFreq,   // a RadioInfo without a Freq
    BadFreq,  // a Freq or TXFreq that is negative, zero, not a number or beyond MaxFreqTensOfHz
    BadValue, // a boolean that is neither True nor False, a radio number that is none
    OtherXml, // well-formed, but no RadioInfo: loggers send contacts and more to the same port
};
inline constexpr int FaultKinds = 6;
QString faultName(Fault fault);

// The RadioInfo in `datagram`, or none with the kind of fault and the reason in words. Elements it
// does not know are passed over, in any order; the last of a repeated element counts.
std::optional<RadioInfo> parse(const QByteArray &datagram, Fault *fault, QString *why);

// The logger's mode word <-> Rigbus's mode code (rblMode). Unknown words have no code; the data
// modes a logger names by their protocol (FT8, PSK31, ...) run on the upper sideband.
std::optional<int> rblModeFor(const QString &mode);
QString modeFor(int rblMode);

// The record fields a RadioInfo sets, for one whole write: Freq and its Band (0 outside the nine
// HF bands and 6 m), and TXFreq, Mode, PTT, Split and CAT where the datagram tells them (a mode
// without a code leaves Mode as it is).
QVariantMap recordFields(const RadioInfo &info);

// Who sends, written into every datagram.
struct Sender
{
    QString station;
    QString instance;
    int radioNr = 1;
};

// The RadioInfo for the record's Freq, TXFreq, Mode, PTT, Split and CAT. TXFreq is the transmit
// frequency: the record's TXFreq while split, Freq otherwise. A mode without a word is left out.
QByteArray format(const QVariantMap &record, const Sender &sender);

} // namespace RadioInfoCodec
