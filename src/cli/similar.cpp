/*
 * Picks the candidate closest to a typed word by giving each one a Jaro similarity and keeping the
 * best above a threshold.
 */
#include "cli/similar.hpp"

#include <algorithm>
#include <vector>

namespace fennox::cli {

namespace {

// Jaro similarity of two byte strings: 1 for equal texts, 0 for nothing in common.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Equal bytes match only up to this distance apart: two texts of 6 give 2. The inner maximum
    // keeps the unsigned value from wrapping when both are one byte long.
    const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > window ? i - window : 0;
        const std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    // Counts matched bytes that come in a different order; half of them are charged. "lsit"
    // against "list" has 4 matches and 2 such bytes: (1 + 1 + 3/4) / 3, about 0.92.
    std::size_t transpositions = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions) / 2.0) / m) /
           3.0;
}

}  // namespace

std::string_view most_similar(std::string_view typed, std::span<const std::string_view> candidates) {
    std::string_view best;
    double best_score = 0.7;
    for (const auto candidate : candidates) {
        const double score = jaro(typed, candidate);
        // A score of exactly 0.7 is not enough, and on a tie the earlier candidate stays. With no
        // winner the result is empty.
        if (score > best_score) {
            best = candidate;
            best_score = score;
        }
    }
    return best;
}

}  // namespace fennox::cli
