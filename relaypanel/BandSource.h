// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

// What the panel learned of the rig at one moment: its band and frequency,
// whether it transmits, whether a rig program talks to it. A field that was
// not part of the news is absent; one that came but could not be used (a
// failed read, a value of the wrong type) is present without a value. A
// frequency that is no frequency (not a Double, NaN, infinite) is absent: it
// leaves the band as it is.
struct RigReading
{
    struct Field
    {
        bool present = false;
        std::optional<qint32> value;

        static Field of(qint32 v) { return {true, v}; }
        static Field unreadable() { return {true, std::nullopt}; }
        bool unreadableNow() const { return present && !value; }
    };

    struct FreqField
    {
        bool present = false;
        std::optional<double> value; // MHz
    };

    Field band;
    Field ptt;
    Field cat;
    FreqField freq;

    // A read that failed: nothing of it can be used.
    static RigReading failed()
    {
        return {Field::unreadable(), Field::unreadable(), Field::unreadable(), {true, std::nullopt}};
    }
    // Band, PTT, CAT and Freq out of a property map (GetAll's answer or
    // PropertiesChanged's changes); names not in the map stay absent.
    static RigReading fromProperties(const QVariantMap &properties);
    // The record's properties it is made of.
    static QStringList propertyNames();
    // Newer news over older: what `newer` says wins, the rest stays.
    void merge(const RigReading &newer);
    bool empty() const { return !band.present && !ptt.present && !cat.present && !freq.present; }
};

// Where the panel gets the rig's state from. The panel holds at most one;
// without one it switches bands only when the operator clicks.
//
// bind() runs on every start-up, after the settings are loaded: it takes a
// new connection to the rig-state record and only then lets go of the one
// taken by the previous start-up, so the record lives on between the two.
// A false return (with a reason for the operator) stops start-up and ends
// the panel. Once bound, readNow() reads the record once, waiting briefly;
// what was announced before its answer is older and will not be told as news
// after it.
//
// The source tells its news through the handlers, always on the window's
// thread and never from inside a call of the panel: changes the record
// announces arrive at once, a burst of them as one reading; requestReading()
// (every Timer1 tick) asks for the whole of it again without waiting, in
// case an announcement was lost. While a request is still out it returns
// false and asks nothing, so requests never pile up behind a slow link; a
// source that hears the record's announcements may also let some ticks pass
// without asking. A request that fails or outlasts a short timeout reads as
// failed().
class BandSource
{
public:
    enum class Link { Gone, Back };
    using ReadingHandler = std::function<void(const RigReading &reading)>;
    // Gone: the link component left the bus. Back: another copy of it came
    // and the source bound to it by itself.
    using LinkHandler = std::function<void(Link link)>;

    virtual ~BandSource() = default;
    virtual void setHandlers(ReadingHandler onReading, LinkHandler onLink) = 0;
    virtual bool bind(QString *error) = 0;
    virtual RigReading readNow() = 0;
    virtual bool requestReading() = 0;
};
