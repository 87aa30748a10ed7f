#pragma once

// A clock display that records what the main timer asks of it.

#include "engine/MainTimer.h"

#include <QStringList>

namespace quorvel::test {

class RecordedDisplay final : public IClockDisplay {
public:
    QStringList calls;
    void SetBackgroundColor(uint32_t rgb) override { calls << QString("bg %1").arg(rgb, 6, 16, QChar('0')); }
    void SetSegmentColor(uint32_t rgb) override { calls << QString("seg %1").arg(rgb, 6, 16, QChar('0')); }
    void SetDate(int y, int m, int d) override { calls << QString("date %1-%2-%3").arg(y).arg(m).arg(d); }
    void SetTime(int h, int m, int s, int blink) override
    {
        calls << QString("time %1:%2:%3 %4").arg(h).arg(m).arg(s).arg(blink);
    }
};

} // namespace quorvel::test
