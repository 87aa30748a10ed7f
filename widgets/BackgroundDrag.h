#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace quorvel {

// Lets the user move a window by pressing the left button anywhere on its
// background, as if on its title bar. The window system moves it where it
// can; elsewhere (offscreen, some Wayland shells) the window follows the
// mouse itself.
class CBackgroundDrag : public QObject {
    Q_OBJECT
public:
    explicit CBackgroundDrag(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    bool m_dragging = false;
    QPoint m_offset;
};

} // namespace quorvel
