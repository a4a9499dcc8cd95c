// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What travels over the page's WebSocket, as one table of formats that knows nothing of sockets
// or buses.
//
// Server to page, a whole picture each time (small, and a page that missed one is right again
// with the next):
//   {"type":"state","panel":{"running":true,"relays":[...12],"labels":[...12],"band":5,
//    "code":"1010","portOpen":true,"pending":0,"antenna":"Beam","antennas":["Beam","Dipole"],
//    "txInhibit":false},
//   "rig":{"running":true,"Freq":7.074,"Mode":"USB","PTT":0,"CAT":1,"SMeter":5}}
//   {"type":"error","text":"..."}   a click that was not carried out, to that page only
// Page to server:
//   {"relay":3,"on":true}   {"band":5}   {"antenna":"Dipole"}
namespace WebProtocol {

constexpr int kRelays = 12;
constexpr int kBands = 9;

struct Panel
{
    bool running = false;
    QList<bool> relays = QList<bool>(kRelays, false);
    QStringList labels = QStringList(kRelays);
    int band = 0;
    QString code;
    bool portOpen = false;
    int pending = 0;
    // The selected antenna (empty for none) and those the rig's band map row allows.
    QString antenna;
    QStringList antennas;
    bool txInhibit = false;
};

struct Rig
{
    bool running = false;
    double freq = 0;
    int mode = 0;
    int ptt = 0;
    int cat = 0;
    int smeter = 0;
};

QByteArray state(const Panel &panel, const Rig &rig);
QByteArray error(const QString &text);
// The record's mode number as its name ("USB"); the number itself when it is none of them.
QString modeName(int mode);

struct Command
{
    enum class Kind { Relay, Band, Antenna } kind;
    int number = 0;
    bool on = false;
    // An antenna's name as the page sent it; whether the panel knows it is the panel's to say.
    QString name = {};
};
// A page's message, or nothing and `why` set: wrong JSON, an unknown request, a relay outside
// 1..12, a band outside 1..9, an antenna that is not a name on one line.
std::optional<Command> parse(const QByteArray &message, QString *why);

} // namespace WebProtocol
