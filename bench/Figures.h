#pragma once
// Sample statistics and the two output forms of every benchmark: a readable row and a
// "BENCH <name> <value> <unit>" line for scripts.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Summary {
    double median;
    double p99;
    double max;
};

inline Summary summarize(std::vector<double> samples) {
    if (samples.empty()) return {0, 0, 0};
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    return {at(0.5), at(0.99), samples.back()};
}

inline void figure(const std::string& name, double value, const std::string& unit) {
    std::printf("BENCH %s %.3f %s\n", name.c_str(), value, unit.c_str());
}

inline void row(const std::string& what, const std::string& text) {
    std::printf("  %-44s %s\n", what.c_str(), text.c_str());
}

/// Prints the row and the median, p99 and max figures of a latency in microseconds.
inline void latency(const std::string& name, const std::string& what,
                    const std::vector<double>& microseconds) {
    const Summary s = summarize(microseconds);
    char text[160];
    std::snprintf(text, sizeof text, "median %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu)",
                  s.median, s.p99, s.max, microseconds.size());
    row(what, text);
    figure(name + "_median", s.median, "us");
    figure(name + "_p99", s.p99, "us");
    figure(name + "_max", s.max, "us");
}

}  // namespace bench
