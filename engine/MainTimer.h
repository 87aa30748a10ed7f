#pragma once

#include "core/Clock.h"

#include <cstdint>
#include <functional>

namespace quorvel {

class CCycleTimers;
class IBoardService;
class IControls;
class IMessageList;
class ISyslog;
class ITimers;

// A seven-segment date or time display as the clock tick drives it.
class IClockDisplay {
public:
    virtual ~IClockDisplay() = default;
    virtual void SetBackgroundColor(uint32_t rgb) = 0;
    virtual void SetSegmentColor(uint32_t rgb) = 0;
    virtual void SetDate(int year, int month, int day) = 0;
    virtual void SetTime(int hour, int minute, int second, int blink) = 0;
};

// No display: the time shown nowhere, as without a window.
class CNoClockDisplay final : public IClockDisplay {
public:
    void SetBackgroundColor(uint32_t) override {}
    void SetSegmentColor(uint32_t) override {}
    void SetDate(int, int, int) override {}
    void SetTime(int, int, int, int) override {}
};

// All periodic work of the program, one tick at a time by timer id:
// 1 clock, 2 and 3 the cycle timers, 4 inputs, 5 remote control,
// 6 housekeeping.
class CMainTimer {
public:
    struct Parts {
        const IClock& clock;
        CurrentTimeFields& now;
        ITimers& timers;
        IControls& controls;
        IMessageList& messages;
        CCycleTimers& cycle;
        IBoardService& board;
        IClockDisplay& date;
        IClockDisplay& time;
    };

    explicit CMainTimer(Parts parts);

    void SetSyslog(ISyslog* syslog) { m_syslog = syslog; }
    // Work of the remote-control tick and of the housekeeping tick after the
    // message list trim; both are optional.
    void SetRemoteControl(std::function<void()> poll) { m_pollRemote = std::move(poll); }
    void SetSchedulePass(std::function<void()> pass) { m_schedulePass = std::move(pass); }

    void OnTimer(int id);

    // Timers 1, 4, 5 and 6, in that order.
    void StartPeriodicTimers();
    void StopPeriodicTimers();
    // All six, as the window goes away.
    void StopAllTimers();

    int Blink() const { return m_blink; }

    // The message list is emptied once it holds more lines than this.
    static constexpr int kMessageLines = 50;

private:
    void ClockTick();
    void InputTick();
    void ShowInputs();
    void HousekeepingTick();

    Parts m_parts;
    ISyslog* m_syslog = nullptr;
    std::function<void()> m_pollRemote;
    std::function<void()> m_schedulePass;
    int m_blink = 0;
    // Input bits last sent to syslog (1 off, 0 on); 2 until the first report.
    int m_lastReported[2] = {2, 2};
};

} // namespace quorvel
