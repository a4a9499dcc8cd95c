// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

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
// They flash a hundred times a second. The pictures are not widgets of their
// own: showing and hiding a widget sets off Qt's work of finding out what
// covers what and what needs painting, which costs many times what the flash
// itself does. Here a flash flips one flag, and only every fifth flash is
// painted: twenty times a second, which a screen shows as well as a hundred,
// and since five is odd, each painted state is the opposite of the one before,
// so the lamps still visibly alternate.
class ActivityLamps : public QWidget
{
public:
    // left and right: where each lamp stands in the parent's coordinates.
    ActivityLamps(const QRect &left, const QRect &right, const QColor &background, QWidget *parent);

    bool picture3Shown() const { return m_shown.picture3; }
    bool picture5Shown() const { return m_shown.picture5; }
    // Picture2 .. Picture5.
    const LampPicture *picture(int n) const;

    void flash();
    // The lamps have stopped: what they show now is painted.
    void settle();

    static constexpr int PaintEvery = 5;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect m_left, m_right; // in the box
    QPixmap m_dim, m_bright;
    struct Bright
    {
        bool picture3 = true;
        bool picture5 = true;
        bool operator==(const Bright &) const = default;
    };
    Bright m_shown, m_painted;
    int m_flashes = 0;
    LampPicture *m_pictures[4] = {};
};
