// SPDX-License-Identifier: GPL-3.0-or-later
#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    // No width of its own, the layout decides it; the height of one line whatever the text, so
    // that a new text never changes the height of what holds the label.
    const int m = margin() + frameWidth();
    const QRect line = fontMetrics().boundingRect(QRect(0, 0, 1 << 16, 1 << 16),
                                                  Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                                                  QStringLiteral("Xg\u2026"));
    return {0, line.height() + 2 * m};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return sizeHint();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void ElidedLabel::elide()
{
    const int m = margin();
    const int room = contentsRect().adjusted(m, m, -m, -m).width();
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, qMax(room, 0));
    // setText() asks the layout again; only when the text shown changes.
    if (shown != text())
        setText(shown);
}
