// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's rules driven without a window, a bus or a port: a line that records what it is told,
// a rig whose record the test writes, and steps in words that drive them.
#include "BandSource.h"
#include "PanelController.h"
#include "RelayLine.h"
#include "RelayProtocol.h"

#include <QTest>

// The module's end of the line: each write as the module would take it.
class RecordingLine : public RelayLine
{
public:
    bool open = true;
    QStringList written;

    bool isOpen() const override { return open; }
    bool write(const QByteArray &bytes) override
    {
        if (!open)
            return false;
        written << describe(bytes);
        return true;
    }
    QString errorString() const override { return open ? QString() : QStringLiteral("not open"); }

    // A band code as Label2 shows it ("1010"), a relay command as "r3 on".
    static QString describe(const QByteArray &bytes)
    {
        if (bytes.size() != 1) {
            QString code;
            for (char byte : bytes)
                code += QString::number(byte & 1);
            return code;
        }
        return QStringLiteral("r%1 %2").arg((bytes[0] >> 1) + 1).arg(bytes[0] & 1 ? "on" : "off");
    }
};

// The rig's record as a band source tells of it: announcements and poll
// answers come when the test says so.
class ScriptedRig : public BandSource
{
public:
    RigReading record{
        RigReading::Field::of(0), RigReading::Field::of(0), RigReading::Field::of(1), {true, 0.0}};
    int reads = 0;
    int requests = 0;
    bool gone = false;

    void setHandlers(ReadingHandler onReading, LinkHandler onLink) override
    {
        m_onReading = std::move(onReading);
        m_onLink = std::move(onLink);
    }
    bool bind(QString *) override { return true; }
    RigReading readNow() override
    {
        ++reads;
        return gone ? RigReading::failed() : record;
    }
    bool requestReading() override
    {
        ++requests;
        return true;
    }

    void tell(const RigReading &reading) { m_onReading(reading); }
    void link(Link link)
    {
        gone = link == Link::Gone;
        m_onLink(link);
    }

private:
    ReadingHandler m_onReading;
    LinkHandler m_onLink;
};

// A band map with a gap, a row without a band button and two segments of one band.
inline QList<BandMapRow> segments()
{
    return {
        {QStringLiteral("6 m"), 50.0, 54.0, QStringLiteral("0101"), 0},
        {QStringLiteral("80 m CW"), 3.5, 3.6, QStringLiteral("0011"), 2},
        {QStringLiteral("80 m SSB"), 3.6, 4.0, QStringLiteral("0111"), 2},
    };
}

inline RigReading::Field fieldOf(const QString &text)
{
    return text == QLatin1String("?") ? RigReading::Field::unreadable() : RigReading::Field::of(text.toInt());
}

// Steps as words:
//   "stored 1"      the settings file lit band 1 (loaded, nothing sent)
//   "start"         start-up binds, reads the rig and sends the lit band
//   "rig band 5"    the rig's record changes and the change is announced;
//                   also "rig ptt 1", "rig cat 0"; "?" for a value that cannot be read
//   "record band 4" the record changes before anyone listens: only a read finds it
//   "rig freq 50.125" the rig's frequency in MHz
//   "map segments", "map yaesu"  the band map: segments() or the Yaesu BCD preset
//   "poll"          a poll answer: the whole record as it is
//   "flood 1000"    so many announcements of other fields: no band, PTT or CAT in them
//   "click 2"       band button 2;  "relay 3"  relay button 3
//   "tick"          Timer1
//   "gone", "back"  Rigbus left the bus, another one came
//   "hold off", "hold on", "port closed", "port open"
inline void run(PanelController &panel, RecordingLine &line, ScriptedRig &rig, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString verb = w.value(0);
        if (verb == QLatin1String("stored")) {
            PanelState state = panel.state();
            state.indicatorLit.fill(false);
            state.setBandLit(w.value(1).toInt(), true);
            panel.load(state);
        } else if (verb == QLatin1String("start")) {
            QVERIFY(panel.bind(nullptr));
            panel.sendStartUpBand();
        } else if (verb == QLatin1String("map")) {
            panel.setBandMap(w.value(1) == QLatin1String("yaesu") ? BandMap::yaesuBcd() : segments());
        } else if ((verb == QLatin1String("rig") || verb == QLatin1String("record")) &&
                   w.value(1) == QLatin1String("freq")) {
            RigReading news;
            news.freq = {true, w.value(2).toDouble()};
            rig.record.merge(news);
            if (verb == QLatin1String("rig"))
                rig.tell(news);
        } else if (verb == QLatin1String("rig") || verb == QLatin1String("record")) {
            RigReading news;
            RigReading::Field &field = w.value(1) == QLatin1String("band")  ? news.band
                                       : w.value(1) == QLatin1String("ptt") ? news.ptt
                                                                            : news.cat;
            field = fieldOf(w.value(2));
            rig.record.merge(news);
            if (verb == QLatin1String("rig"))
                rig.tell(news);
        } else if (verb == QLatin1String("poll")) {
            rig.tell(rig.record);
        } else if (verb == QLatin1String("flood")) {
            for (int i = w.value(1).toInt(); i > 0; --i)
                rig.tell(RigReading());
        } else if (verb == QLatin1String("click")) {
            panel.clickBand(w.value(1).toInt());
        } else if (verb == QLatin1String("relay")) {
            panel.clickRelay(w.value(1).toInt());
        } else if (verb == QLatin1String("tick")) {
            panel.tick();
        } else if (verb == QLatin1String("gone") || verb == QLatin1String("back")) {
            rig.link(verb == QLatin1String("gone") ? BandSource::Link::Gone : BandSource::Link::Back);
        } else if (verb == QLatin1String("hold")) {
            panel.setHoldBandWhileTransmitting(w.value(1) == QLatin1String("on"));
        } else if (verb == QLatin1String("port")) {
            line.open = w.value(1) == QLatin1String("open");
            panel.portChanged();
        } else {
            QFAIL(qPrintable(QStringLiteral("no such step: %1").arg(step)));
        }
    }
}

