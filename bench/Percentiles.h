// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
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

// The spread of samples taken in nanoseconds, in milliseconds with nearest-rank percentiles, as
// bench/run reads it: "p50 1.2 ms   p95 3.4 ms   max 5.6 ms". There must be at least one.
inline QString millisecondSpread(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto ms = [&](double q) {
        return double(nanoseconds.at(size_t(q * double(nanoseconds.size() - 1) + 0.5))) / 1e6;
    };
    return QStringLiteral("p50 %1 ms   p95 %2 ms   max %3 ms")
        .arg(ms(0.50), 0, 'f', 1)
        .arg(ms(0.95), 0, 'f', 1)
        .arg(double(nanoseconds.back()) / 1e6, 0, 'f', 1);
}

} // namespace Bench
