// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

namespace Bench {

// Latencies in microseconds.
struct Figures
{
    double p50;
    double p99;
};

// Nearest-rank percentiles of samples taken in nanoseconds; there must be at least one.
inline Figures percentiles(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&](double q) {
        return nanoseconds.at(size_t(q * double(nanoseconds.size() - 1))) / 1000.0;
    };
    return {at(0.50), at(0.99)};
}

} // namespace Bench
