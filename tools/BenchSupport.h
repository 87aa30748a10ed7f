#pragma once

// What the benchmark programs share: message lists and boxes that only
// count, and the median and percentiles of a run of timings.

#include "core/Controls.h"
#include "core/MessageList.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace quorvel::bench {

class CountedMessages final : public IMessageList {
public:
    int lines = 0;
    void Append(const QString&) override { ++lines; }
    int Count() const override { return lines; }
    void DeleteFirst() override {}
    void DeleteAll() override { lines = 0; }
};

class CountedBoxes final : public IMessageBoxes {
public:
    int shown = 0;
    QString last;
    void Show(const QString& text) override
    {
        ++shown;
        last = text;
    }
};

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which the given fraction of the timings fall (nearest rank).
inline double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

} // namespace quorvel::bench
