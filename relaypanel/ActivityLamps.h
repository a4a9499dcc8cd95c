// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// One of the lamps' four pictures as an object of its own, named Picture2 to
// Picture5, for whoever looks for the panel's controls by name: it is shown
// or hidden as that picture is, and nothing changes it but the lamps.
class LampPicture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible)

public:
    LampPicture(const QString &name, std::function<bool()> shown, QObject *parent);
    bool isVisible() const { return m_shown(); }
    bool isHidden() const { return !m_shown(); }

private:
    std::function<bool()> m_shown;
};

// The two port-activity lamps beside "Com Port". Each is a dim picture with a
// bright one over it (Picture3 over Picture2 on the left, Picture5 over
// Picture4 on the right); a flash hides the bright picture that is shown and
// shows the other, so the lamps light in turn.
//
// They flash every 10 ms while they run, but nothing wakes the program for a
// flash: what the lamps show is worked out from a monotonic clock, as the
// number of whole 10 ms steps since start(), so a read at any moment gives
// what a flip every 10 ms would have left. Waking a hundred times a second to
// flip a flag cost more than everything else the idle panel does. The program
// wakes only to paint (paint()), every 150 ms: a paint is most of what the
// idle panel costs, and a blink that slow still plainly says the port is
// working, where twenty a second only shimmered. The paints fall an odd number
// of steps apart, in the middle of a step, so each painted state is the
// opposite of the one before and the lamps visibly alternate; every other one
// falls in the step of a Timer1 tick (100 ms), and is made in its wake.
class ActivityLamps : public QWidget
{
public:
    // Monotonic time since any fixed moment.
    using Clock = std::function<std::chrono::nanoseconds()>;
    static constexpr std::chrono::milliseconds FlashInterval{10};
    static constexpr int PaintEvery = 15; // flashes between paints: odd
    static constexpr std::chrono::milliseconds PaintInterval = PaintEvery * FlashInterval;

    // left and right: where each lamp stands in the parent's coordinates. Without a clock, the
    // system's steady clock.
    ActivityLamps(const QRect &left, const QRect &right, const QColor &background, QWidget *parent,
                  Clock clock = {});

    bool picture3Shown() const { return shownNow().picture3; }
    bool picture5Shown() const { return shownNow().picture5; }
    // What the last paint put on the screen.
    bool picture3Painted() const { return m_painted.picture3; }
    bool picture5Painted() const { return m_painted.picture5; }
    // Picture2 .. Picture5.
    const LampPicture *picture(int n) const;

    // Flashing from now on; the first flash comes one step from now.
    void start();
    // The lamps stay as they are at this moment, and that is painted.
    void stop();
    bool isRunning() const { return m_since.has_value(); }
    // Paints what the lamps show at this moment.
    void paint();
    // How long from now until the next paint is due: the middle of the step PaintEvery steps on
    // from this one.
    std::chrono::milliseconds untilNextPaint() const;
    // Whether the paint last asked for (untilNextPaint() at start() or at the last paint) falls in
    // the step of this moment: made now, it puts on the screen what it would put there when due.
    bool paintDueThisStep() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Bright
    {
        bool picture3 = true;
        bool picture5 = true;
        bool operator==(const Bright &) const = default;
    };
    Bright shownNow() const;
    // Whole steps since start() at this moment: 0 before the first flash.
    std::int64_t stepNow() const;
    void putOnScreen(const Bright &bright);

    Clock m_clock;
    QRect m_left, m_right; // in the box
    QPixmap m_dim, m_bright;
    // As they stood at start(), or since stop().
    Bright m_atStart;
    Bright m_painted;
    // When flashing began; none while the lamps stand still.
    std::optional<std::chrono::nanoseconds> m_since;
    // The step of the last paint while flashing (start() counts as one, at step 0).
    std::int64_t m_paintedStep = 0;
    LampPicture *m_pictures[4] = {};
};
