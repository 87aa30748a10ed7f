#pragma once

#include <QDateTime>

namespace quorvel {

// Where every rule that depends on the time of day gets it. The program uses
// the system's local time; tests set the time (and TZ) themselves.
class IClock {
public:
    virtual ~IClock() = default;
    virtual QDateTime Now() const = 0;  // local time
};

class CSystemClock final : public IClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// The main window's current time fields, refreshed from the clock.
struct CurrentTimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    static CurrentTimeFields From(const QDateTime& t)
    {
        const QDate d = t.date();
        const QTime h = t.time();
        return {d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second()};
    }
};

} // namespace quorvel
