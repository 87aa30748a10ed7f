#pragma once

#include <QColor>
#include <QPushButton>

namespace quorvel {

// A flat push button with its icon beside the text, a plain idle background
// and a brighter rounded rectangle under the mouse.
class CKitButton : public QPushButton {
    Q_OBJECT
public:
    explicit CKitButton(QWidget* parent = nullptr);

    static constexpr QColor kDefaultBackground{236, 233, 216};

    // Adds the same amount to each channel, stopping at 255.
    static QColor OffsetColor(const QColor& color, int amount);

    // The usual set-up: icon beside the text, idle background, mouse-over
    // background brighter by 30, tooltip, rounded.
    void SetUp(const QIcon& icon, const QString& tooltip);

    void SetInactiveBackground(const QColor& color);
    // Makes the mouse-over background brighter (or darker) than it is now.
    void OffsetActiveBackground(int amount);
    // The text as a label is written: "&&" for one "&", a lone "&" dropped.
    void SetTooltipText(const QString& text);
    void SetRounded(bool rounded);

    QColor InactiveBackground() const { return m_inactive; }
    QColor ActiveBackground() const { return m_active; }
    bool IsRounded() const { return m_rounded; }
    bool IsHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_inactive = kDefaultBackground;
    QColor m_active = kDefaultBackground;
    bool m_rounded = false;
    bool m_hovered = false;
};

} // namespace quorvel
