/*
 * Paints a push button by hand. The colour and rounding setters and the enter and leave handlers
 * store their state and ask for an update, and the paint handler reads it when it next runs. The
 * idle colour fills the whole widget, with a framed highlight on top while the button is pressed,
 * or hovered and enabled. One helper resolves ampersands for both the tooltip and the label's
 * measured width.
 */
#include "widgets/KitButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace quorvel {
namespace {

// The text as drawn: "&&" shows one "&", a lone "&" marks the mnemonic.
QString ShownText(const QString& label)
{
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // Skipping the ampersand and copying whatever follows turns "&Open" into "Open" and "A&&B"
        // into "A&B"; one at the very end is kept.
        if (label[i] == u'&' && i + 1 < label.size())
            ++i;
        shown += label[i];
    }
    return shown;
}

} // namespace

CKitButton::CKitButton(QWidget* parent) : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover);
}

QColor CKitButton::OffsetColor(const QColor& color, int amount)
{
    auto shift = [amount](int channel) { return std::clamp(channel + amount, 0, 255); };
    return QColor(shift(color.red()), shift(color.green()), shift(color.blue()));
}

void CKitButton::SetUp(const QIcon& icon, const QString& tooltip)
{
    setIcon(icon);
    // Uses the button's size at this moment, so size it first: a 30 by 24 button gets a 24 by 18
    // icon.
    setIconSize(QSize(32, 32).boundedTo(size() - QSize(6, 6)));
    // Offsets add up across calls: 236, 233, 216 becomes 255, 255, 246 the first time.
    OffsetActiveBackground(30);
    SetInactiveBackground(kDefaultBackground);
    SetTooltipText(tooltip);
    SetRounded(true);
}

void CKitButton::SetInactiveBackground(const QColor& color)
{
    m_inactive = color;
    update();
}

void CKitButton::OffsetActiveBackground(int amount)
{
    m_active = OffsetColor(m_active, amount);
    update();
}

void CKitButton::SetTooltipText(const QString& text)
{
    // Written like the button's text, so "&&" shows one "&" here too.
    setToolTip(ShownText(text));
}

void CKitButton::SetRounded(bool rounded)
{
    m_rounded = rounded;
    update();
}

void CKitButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void CKitButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void CKitButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels, keeping it sharp under
    // antialiasing.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(rect(), m_inactive);

    const bool highlighted = m_hovered && isEnabled();
    if (highlighted || isDown()) {
        painter.setPen(palette().color(QPalette::Mid));
        // Pressed wins over hovered, and darkens the idle colour, not the active one.
        painter.setBrush(isDown() ? m_inactive.darker(110) : m_active);
        const qreal radius = m_rounded ? 6.0 : 0.0;
        painter.drawRoundedRect(frame, radius, radius);
    }

    // Icon beside the text, both centred as one group.
    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const QString label = text();
    const QFontMetrics metrics(font());
    const int gap = (!iconSz.isEmpty() && !label.isEmpty()) ? 4 : 0;
    const int textWidth = metrics.horizontalAdvance(ShownText(label));
    const int left = (width() - iconSz.width() - gap - textWidth) / 2;
    if (!iconSz.isEmpty()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        icon().paint(&painter, QRect(QPoint(left, (height() - iconSz.height()) / 2), iconSz),
                     Qt::AlignCenter, mode);
    }
    if (!label.isEmpty()) {
        QStyleOptionButton option;
        option.initFrom(this);
        const QRect textRect(left + iconSz.width() + gap, 0, textWidth + 2, height());
        style()->drawItemText(&painter, textRect, Qt::AlignVCenter | Qt::TextShowMnemonic,
                              option.palette, isEnabled(), label, QPalette::ButtonText);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Dark), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // An outline reaches one pixel past its rectangle's size, so 3 and -4 leave equal margins.
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

} // namespace quorvel
