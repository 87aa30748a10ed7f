/*
 * Builds the engine's parts around shared output states and time fields, and passes events between
 * them. The connection reports to the controller, which answers by reading the outputs back or
 * marking them unknown, and the main timer starts the schedule pass through it.
 */
#include "Controller.h"

#include "Controls.h"

namespace quorvel {

// The parts get a function that asks for the board, not a pointer, so they follow a board that is
// closed or reopened later.
CController::CController(Window window, CSettings& settings, CScheduleStore& store,
                         const IClock& clock)
    : m_window(window), m_clock(clock),
      m_connection(window.controls, window.messages, window.boxes, settings),
      m_readBack(m_outputs, m_now, window.controls, window.messages, [this] { return Board(); },
                 [this] { m_connection.CheckBoard(); }),
      m_cycle(m_outputs, window.controls, window.boxes, window.timers, m_readBack),
      m_manual(m_outputs, m_now, window.controls, window.messages, window.boxes, m_readBack,
               [this] { return Board(); }, [this] { m_connection.CheckBoard(); }),
      m_mainTimer({clock, m_now, window.timers, window.controls, window.messages, m_cycle,
                   [this] { return Board(); }, window.date, window.time}),
      m_executor({store, clock, m_now, m_outputs, m_readBack, [this] { return Board(); },
                  window.boxes, window.messages})
{
    m_connection.SetEvents(this);
    m_mainTimer.SetSchedulePass([this] {
        // A tick that comes while the executor is still busy skips its pass, so passes do not
        // nest.
        if (m_executor.Busy() == 0)
            m_executor.RunSchedulePass();
    });
}

void CController::SetSyslog(ISyslog* syslog)
{
    m_connection.SetSyslog(syslog);
    m_readBack.SetSyslog(syslog);
    m_mainTimer.SetSyslog(syslog);
}

void CController::RefreshTimeFields()
{
    m_now = CurrentTimeFields::From(m_clock.Now());
}

void CController::OpenBoardAndStartTimers()
{
    m_connection.OpenBoard();
    m_mainTimer.StartPeriodicTimers();
}

void CController::Release()
{
    m_connection.ReleaseBoard();
    m_mainTimer.StopAllTimers();
}

bool CController::MayOpenSchedule()
{
    if (CycleRunning()) {
        m_window.boxes.Show(QStringLiteral("Timer Stop First !!"));
        return false;
    }
    return true;
}

void CController::BoardAnswered()
{
    m_readBack.ReadBackOutput(1);
    m_readBack.ReadBackOutput(2);
}

void CController::OutputsUnknown()
{
    // Clears what the cycle would switch to next, for both outputs.
    for (OutputState& output : m_outputs.output)
        output.nextCycleState = -1;
}

} // namespace quorvel
