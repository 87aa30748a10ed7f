/*
 * An event filter on the window turns a left press into a system move or, failing that, a manual
 * drag that later mouse moves carry on until the release.
 */
#include "widgets/BackgroundDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorvel {

// The window is also the parent, so the filter is deleted with it.
CBackgroundDrag::CBackgroundDrag(QWidget* window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool CBackgroundDrag::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    // Presses on controls go to the controls; only the window's own
    // background (and frames that let clicks through) reaches here.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            QWindow* handle = m_window->windowHandle();
            // Stays false once the system has taken over the move, so the MouseMove branch does
            // not move the window as well.
            m_dragging = !(handle && handle->startSystemMove());
            // Measured from the frame because move() places the frame's corner: a press at (500,
            // 300) on a frame at (400, 250) stores (100, 50), and a move to (520, 310) puts it at
            // (420, 260).
            m_offset = press->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (m_dragging && (move->buttons() & Qt::LeftButton))
            m_window->move(move->globalPosition().toPoint() - m_offset);
        break;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
    // Nothing is consumed, so the window still handles these events itself.
    return false;
}

} // namespace quorvel
