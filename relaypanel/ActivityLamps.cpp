// SPDX-License-Identifier: GPL-3.0-or-later
#include "ActivityLamps.h"

#include <QPaintEvent>
#include <QPainter>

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

ActivityLamps::ActivityLamps(const QRect &left, const QRect &right, const QColor &background, QWidget *parent)
    : QWidget(parent)
{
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
        QStringLiteral("Picture3"), [this] { return m_shown.picture3; }, this);
    m_pictures[2] = new LampPicture(
        QStringLiteral("Picture4"), [] { return true; }, this);
    m_pictures[3] = new LampPicture(
        QStringLiteral("Picture5"), [this] { return m_shown.picture5; }, this);
}

const LampPicture *ActivityLamps::picture(int n) const
{
    return n >= 2 && n <= 5 ? m_pictures[n - 2] : nullptr;
}

void ActivityLamps::flash()
{
    const bool left = !m_shown.picture3;
    m_shown = {left, !left};
    if (++m_flashes % PaintEvery == 0)
        settle();
}

void ActivityLamps::settle()
{
    if (m_painted == m_shown)
        return;
    m_painted = m_shown;
    update();
}

void ActivityLamps::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(m_left.topLeft(), m_painted.picture3 ? m_bright : m_dim);
    painter.drawPixmap(m_right.topLeft(), m_painted.picture5 ? m_bright : m_dim);
}
