// SPDX-License-Identifier: GPL-3.0-or-later
#include "ActivityLamps.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

QPixmap lampImage(bool bright)
{
    QPixmap pixmap(15, 15);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = bright ? QColor(255, 220, 40) : QColor(110, 90, 20);
    QRadialGradient glow(QPointF(6, 6), 8);
    glow.setColorAt(0, bright ? Qt::white : body.lighter(130));
    glow.setColorAt(1, body);
    p.setBrush(glow);
    p.setPen(QPen(QColor(40, 30, 0), 1));
    p.drawEllipse(QRectF(1.5, 1.5, 12, 12));
    return pixmap;
}

// One picture as a whole picture box: the image centred on the background, so
// that painting it is a single copy that covers every pixel of the box.
QPixmap pictureBox(const QPixmap &image, const QSize &size, const QColor &background, qreal ratio)
{
    QPixmap box(size * ratio);
    box.setDevicePixelRatio(ratio);
    box.fill(background);
    QPainter painter(&box);
    const QSizeF imageSize = image.deviceIndependentSize();
    painter.drawPixmap(
        QPointF((size.width() - imageSize.width()) / 2, (size.height() - imageSize.height()) / 2), image);
    return box;
}

} // namespace

LampPicture::LampPicture(const QString &name, std::function<bool()> shown, QObject *parent)
    : QObject(parent), m_shown(std::move(shown))
{
    setObjectName(name);
}

ActivityLamps::ActivityLamps(const QRect &left, const QRect &right, const QColor &background, QWidget *parent,
                             Clock clock)
    : QWidget(parent), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
    setObjectName(QStringLiteral("ActivityLamps"));
    const QRect box = left.united(right);
    setGeometry(box);
    m_left = left.translated(-box.topLeft());
    m_right = right.translated(-box.topLeft());
    // The two pictures cover the box between them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const qreal ratio = devicePixelRatio();
    m_dim = pictureBox(lampImage(false), left.size(), background, ratio);
    m_bright = pictureBox(lampImage(true), left.size(), background, ratio);
    // The dim pictures lie under the bright ones and are never hidden.
    m_pictures[0] = new LampPicture(
        QStringLiteral("Picture2"), [] { return true; }, this);
    m_pictures[1] = new LampPicture(
        QStringLiteral("Picture3"), [this] { return picture3Shown(); }, this);
    m_pictures[2] = new LampPicture(
        QStringLiteral("Picture4"), [] { return true; }, this);
    m_pictures[3] = new LampPicture(
        QStringLiteral("Picture5"), [this] { return picture5Shown(); }, this);
}

const LampPicture *ActivityLamps::picture(int n) const
{
    return n >= 2 && n <= 5 ? m_pictures[n - 2] : nullptr;
}

ActivityLamps::Bright ActivityLamps::shownNow() const
{
    if (!m_since)
        return m_atStart;
    const auto flashes = (m_clock() - *m_since) / FlashInterval;
    if (flashes <= 0)
        return m_atStart;
    // Each flash lights the left lamp when it was dark and the right one when the left was lit:
    // after the first the two always differ, and every flash swaps them.
    const bool left = flashes % 2 == 1 ? !m_atStart.picture3 : m_atStart.picture3;
    return {left, !left};
}

void ActivityLamps::start()
{
    m_since = m_clock();
    m_paintedStep = 0;
}

void ActivityLamps::stop()
{
    m_atStart = shownNow();
    m_since.reset();
    putOnScreen(m_atStart);
}

void ActivityLamps::paint()
{
    if (m_since)
        m_paintedStep = stepNow();
    putOnScreen(shownNow());
}

std::int64_t ActivityLamps::stepNow() const
{
    return m_since ? std::max<std::int64_t>((m_clock() - *m_since) / FlashInterval, 0) : 0;
}

bool ActivityLamps::paintDueThisStep() const
{
    return m_since && stepNow() == m_paintedStep + PaintEvery;
}

std::chrono::milliseconds ActivityLamps::untilNextPaint() const
{
    using namespace std::chrono;
    if (!m_since)
        return PaintInterval;
    const nanoseconds now = m_clock();
    const auto step = std::max<nanoseconds::rep>((now - *m_since) / FlashInterval, 0);
    const nanoseconds due = *m_since + (step + PaintEvery) * FlashInterval + FlashInterval / 2;
    return ceil<milliseconds>(due - now);
}

void ActivityLamps::putOnScreen(const Bright &bright)
{
    if (m_painted == bright)
        return;
    m_painted = bright;
    // At once, not through update(): that posts a request and wakes the event loop a second time
    // for each paint, and paints are most of what the idle panel costs.
    repaint();
}

void ActivityLamps::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(m_left.topLeft(), m_painted.picture3 ? m_bright : m_dim);
    painter.drawPixmap(m_right.topLeft(), m_painted.picture5 ? m_bright : m_dim);
}
