/*
 * Turns timer ticks into work: the clock display, the cycle timers, the input poll, remote control
 * and housekeeping. OnTimer refreshes the shared time fields and then picks the handler by timer
 * id. Remote control and the schedule pass are callbacks the owner installs, and either may be
 * unset.
 */
#include "engine/MainTimer.h"

#include "core/BoardService.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "cycle/CycleTimers.h"
#include "core/MessageList.h"

namespace quorvel {
namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr int kPeriodicTimers[] = {kClockTimer, kInputTimer, kRemoteControlTimer,
                                   kHousekeepingTimer};

} // namespace

CMainTimer::CMainTimer(Parts parts) : m_parts(std::move(parts)) {}

void CMainTimer::OnTimer(int id)
{
    // Done before the handler is chosen, so whatever the tick sets off works with its time.
    m_parts.now = CurrentTimeFields::From(m_parts.clock.Now());
    switch (id) {
    case kClockTimer:
        ClockTick();
        break;
    case kCycleTimer1:
    case kCycleTimer2:
        m_parts.cycle.Tick(id == kCycleTimer1 ? 1 : 2);
        break;
    case kInputTimer:
        InputTick();
        break;
    case kRemoteControlTimer:
        if (m_pollRemote)
            m_pollRemote();
        break;
    case kHousekeepingTimer:
        HousekeepingTick();
        break;
    default:
        break;
    }
}

void CMainTimer::ClockTick()
{
    m_blink = m_blink == 0 ? 1 : 0;
    const CurrentTimeFields& now = m_parts.now;
    m_parts.date.SetBackgroundColor(kBlack);
    m_parts.date.SetSegmentColor(kGreen);
    m_parts.date.SetDate(now.year, now.month, now.day);
    m_parts.time.SetBackgroundColor(kBlack);
    m_parts.time.SetSegmentColor(kGreen);
    m_parts.time.SetTime(now.hour, now.minute, now.second, m_blink);
}

void CMainTimer::InputTick()
{
    m_parts.board.PollInputs([this] { ShowInputs(); });
}

// Runs as the callback of PollInputs and reads the service's snapshot, so it shows what the
// service kept and not a raw reading.
void CMainTimer::ShowInputs()
{
    // A failed read keeps the inputs last read; without a board they are not
    // known, as after a close.
    const BoardSnapshot& board = m_parts.board.Snapshot();
    if (!board.board.open) {
        m_parts.controls.SetText(IDC_INPUT1, QStringLiteral("None"));
        m_parts.controls.SetText(IDC_INPUT2, QStringLiteral("None"));
        return;
    }
    // Syslog's bits: 1 off, 0 on. An input not yet read from this board is
    // neither shown nor reported.
    const int bits[2] = {board.inputsKept[0] == Level::On ? 0 : 1, board.inputsKept[1] == Level::On ? 0 : 1};
    for (int i = 0; i < 2; ++i) {
        if (board.inputsKept[i] == Level::Unknown)
            continue;
        const bool on = bits[i] == 0;
        m_parts.controls.SetText(i == 0 ? IDC_INPUT1 : IDC_INPUT2,
                                 on ? QStringLiteral("ON") : QStringLiteral("OFF"));
        // Only changes are sent: input 1 going from off to on turns its bit from 1 to 0 and sends
        // "Input 1 status: On". While syslog is off the remembered bit stays, so a difference is
        // sent once it is on again.
        if (m_syslog && m_syslog->Enabled() && bits[i] != m_lastReported[i]) {
            m_lastReported[i] = bits[i];
            m_syslog->Send(14, 6, 2,
                           QStringLiteral("Input %1 status: %2").arg(i + 1).arg(on ? "On" : "Off"));
        }
    }
}

void CMainTimer::HousekeepingTick()
{
    // Past the limit the whole list is emptied, not just trimmed. This precedes the schedule pass,
    // so lines the pass adds survive this tick.
    if (m_parts.messages.Count() > kMessageLines) {
        while (m_parts.messages.Count() > 0)
            m_parts.messages.DeleteFirst();
    }
    if (m_schedulePass)
        m_schedulePass();
}

void CMainTimer::StartPeriodicTimers()
{
    for (int id : kPeriodicTimers)
        m_parts.timers.Start(id);
}

void CMainTimer::StopPeriodicTimers()
{
    for (int id : kPeriodicTimers)
        m_parts.timers.Stop(id);
}

// Unlike StopPeriodicTimers this covers the cycle timers too. It counts through the ids, so every
// timer's id must lie between kClockTimer and kHousekeepingTimer.
void CMainTimer::StopAllTimers()
{
    for (int id = kClockTimer; id <= kHousekeepingTimer; ++id)
        m_parts.timers.Stop(id);
}

} // namespace quorvel
