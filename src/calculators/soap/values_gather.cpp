/*
 * Splits the centres of a system into groups of bounded work and sums the pair values of each
 * group into the output rows. `CenterGroups` cuts the centres into contiguous ranges and, when
 * there are several, lists the pairs of each; a pair whose atoms fall in two groups is listed in
 * both, so each group writes only the rows of its own centres. `ValuesGather` collects evaluated
 * pairs with their directions, and `flush` sorts them by centre and neighbour type, then lets
 * `add_block` sum them into each matching block.
 */
#include "calculators/soap/values_gather.hpp"

#include <algorithm>
#include <limits>

namespace spheraxis::soap {

CenterGroups::CenterGroups(std::span<const Pair> pairs, const PairAccumulationResult& result, size_t threads):
    all_pairs_(pairs.size()) {
    const size_t centers = result.centers_count;
    // pair directions of each centre
    auto directions = std::vector<size_t>(centers, 0);
    size_t total = 0;
    // pairs with at least one requested centre
    size_t touching = 0;
    for (const auto& pair: pairs) {
        bool touches = false;
        for (auto atom: {pair.first, pair.second}) {
            // A centre paired with its own image counts as two directions here but as one touching
            // pair.
            if (auto center = result.center_index(atom)) {
                directions[*center]++;
                total++;
                touches = true;
            }
        }
        touching += touches ? 1 : 0;
    }

    // alone on its thread, a system is one group (each pair evaluated
    // once); shared by more threads, about four groups per thread
    size_t budget = std::numeric_limits<size_t>::max();
    if (threads > 1) {
        budget = std::clamp(total / (4 * threads), kSmallestGroup, kPairsPerChunk);
    }
    first_centers_.push_back(0);
    size_t filled = 0;
    for (size_t center = 0; center < centers; center++) {
        // Testing `filled` first avoids empty groups and lets a centre above the budget form its
        // own group. With a budget of 100 and directions 60, 50, 30 and 150, the groups are {0},
        // {1, 2} and {3}, stored as first centres 0, 1, 3 and the end 4.
        if (filled > 0 && filled + directions[center] > budget) {
            first_centers_.push_back(center);
            filled = 0;
        }
        filled += directions[center];
    }
    first_centers_.push_back(centers);
    // A single group gets no pair lists, so it has to skip pairs without a centre while it runs;
    // `largest_` counts only the pairs that have one.
    if (count() == 1) {
        largest_ = touching;
        return;
    }

    // the group of each centre, then the pairs of each group in list order
    auto group_of = std::move(directions);
    for (size_t group = 0; group < count(); group++) {
        for (size_t center = first_centers_[group]; center < first_centers_[group + 1]; center++) {
            group_of[center] = group;
        }
    }
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    auto groups_of_pair = [&](const Pair& pair) {
        auto first = result.center_index(pair.first);
        auto second = result.center_index(pair.second);
        const size_t first_group = first ? group_of[*first] : kNone;
        const size_t second_group = second ? group_of[*second] : kNone;
        // A pair inside one group must be listed there once, since the group handles both
        // directions in one visit; the second entry is therefore dropped when the groups agree.
        return std::pair<size_t, size_t>{first_group, second_group == first_group ? kNone : second_group};
    };
    offsets_.assign(count() + 1, 0);
    for (const auto& pair: pairs) {
        const auto [first, second] = groups_of_pair(pair);
        for (auto group: {first, second}) {
            if (group != kNone) {
                offsets_[group + 1]++;
            }
        }
    }
    for (size_t group = 0; group < count(); group++) {
        // The maximum has to be taken first, while slot group + 1 still holds the group's own
        // count and not yet the running sum.
        largest_ = std::max(largest_, offsets_[group + 1]);
        offsets_[group + 1] += offsets_[group];
    }
    indexes_.resize(offsets_.back());
    auto next = std::vector<size_t>(offsets_.begin(), offsets_.end() - 1);
    for (size_t index = 0; index < pairs.size(); index++) {
        const auto [first, second] = groups_of_pair(pairs[index]);
        for (auto group: {first, second}) {
            if (group != kNone) {
                indexes_[next[group]++] = index;
            }
        }
    }
}

void ValuesGather::flush(const PairAccumulationResult& result, const std::vector<double>& signs,
                         size_t first_center) {
    // entries grouped by centre, in their order within each centre
    touched_.clear();
    for (const auto& entry: entries_) {
        if (counts_[entry.center]++ == 0) {
            touched_.push_back(entry.center);
        }
    }
    // Counting sort: each count becomes the write position of its centre and ends one past its
    // last entry. Entries with centres 2, 0, 2 give starts 0 for centre 2 and 2 for centre 0, and
    // final positions 2 and 3.
    size_t start = 0;
    for (auto center: touched_) {
        starts_[center] = start;
        start += counts_[center];
        counts_[center] = starts_[center];
    }
    for (const auto& entry: entries_) {
        sorted_[counts_[entry.center]++] = entry;
    }

    for (auto center: touched_) {
        const auto* begin = sorted_.data() + starts_[center];
        const auto* end = sorted_.data() + counts_[center];
        // The next flush relies on zero counts to recognise a centre's first entry, so each
        // touched count is cleared here.
        counts_[center] = 0;
        // few types: one pass over the entries per neighbour type
        const size_t center_type = begin->center_type;
        for (size_t type = 0; type < result.types_count; type++) {
            const auto& blocks = result.blocks_for(center_type, type);
            if (blocks.empty()) {
                continue;
            }
            selected_.clear();
            for (const auto* entry = begin; entry != end; entry++) {
                if (entry->neighbor_type == type) {
                    selected_.push_back({parts_.data() + entry->slot * part_size_, entry->reversed});
                }
            }
            if (selected_.empty()) {
                continue;
            }
            for (const auto* block: blocks) {
                // Entries number their centres from the start of the group, while the row tables
                // cover the whole system.
                add_block(*block, first_center + center, signs);
            }
        }
    }
    // With the entries cleared, a further flush without new ones adds nothing, so the closing
    // flush of a group needs no test.
    entries_.clear();
}

// A stored part holds the `angular_` angular values, at l * l + m, followed by the radial values
// by l and then n. With `angular_` = 16, 8 radial indexes and l = 2, the angular values are 4 to 8
// and the radial ones start at 16 + 2 * 8 = 32. Reversed pairs are multiplied by `signs[l]`.
void ValuesGather::add_block(const ViewBlock& block, size_t center, const std::vector<double>& signs) {
    const size_t row = block.rows->sample_rows[center];
    if (row == kNoRow) {
        return;
    }
    const size_t l = block.o3_lambda();
    const size_t components = 2 * l + 1;
    const size_t n_count = max_radial_;
    const double sign = signs[l];
    const size_t radial_offset = angular_ + l * n_count;
    const auto& columns = block.columns();
    double* output = block.output->values.data() + row * block.row_size();
    // the sums [2l + 1, N] start from the row: the row itself when its
    // columns are all the radial indexes in order, else a copy of its
    // columns (the others start at zero and are dropped)
    double* sums = output;
    if (!columns.identity) {
        sums = sums_.data();
        std::fill(sums, sums + components * n_count, 0.0);
        for (size_t m = 0; m < components; m++) {
            for (size_t p = 0; p < columns.count(); p++) {
                sums[m * n_count + columns.ns[p]] = output[m * columns.count() + p];
            }
        }
    }
    // two m and 8 radial indexes at a time: the sums stay in registers
    // over the pairs, and each radial factor is loaded once for both m
    size_t m = 0;
    for (; m + 2 <= components; m += 2) {
        const size_t lm = l * l + m;
        size_t n_start = 0;
        for (; n_start + 8 <= n_count; n_start += 8) {
            double first[8];
            double second[8];
            std::copy(sums + m * n_count + n_start, sums + m * n_count + n_start + 8, first);
            std::copy(sums + (m + 1) * n_count + n_start, sums + (m + 1) * n_count + n_start + 8, second);
            for (const auto& pair: selected_) {
                const double factor = pair.reversed ? sign : 1.0;
                const double y_first = factor * pair.part[lm];
                const double y_second = factor * pair.part[lm + 1];
                const double* radial = pair.part + radial_offset + n_start;
                for (size_t j = 0; j < 8; j++) {
                    first[j] += y_first * radial[j];
                    second[j] += y_second * radial[j];
                }
            }
            std::copy(first, first + 8, sums + m * n_count + n_start);
            std::copy(second, second + 8, sums + (m + 1) * n_count + n_start);
        }
        // Radial indexes beyond the last full eight: with 12 of them, 8 to 11 are summed one at a
        // time.
        for (size_t n = n_start; n < n_count; n++) {
            double& sum_first = sums[m * n_count + n];
            double& sum_second = sums[(m + 1) * n_count + n];
            sum_first = sum_over_pairs(sum_first, lm, radial_offset + n, sign);
            sum_second = sum_over_pairs(sum_second, lm + 1, radial_offset + n, sign);
        }
    }
    // 2l + 1 is odd, so exactly one m is left for this loop.
    for (; m < components; m++) {
        const size_t lm = l * l + m;
        size_t n_start = 0;
        for (; n_start + 8 <= n_count; n_start += 8) {
            double sum[8];
            std::copy(sums + m * n_count + n_start, sums + m * n_count + n_start + 8, sum);
            for (const auto& pair: selected_) {
                const double y = (pair.reversed ? sign : 1.0) * pair.part[lm];
                const double* radial = pair.part + radial_offset + n_start;
                for (size_t j = 0; j < 8; j++) {
                    sum[j] += y * radial[j];
                }
            }
            std::copy(sum, sum + 8, sums + m * n_count + n_start);
        }
        for (size_t n = n_start; n < n_count; n++) {
            double& sum = sums[m * n_count + n];
            sum = sum_over_pairs(sum, lm, radial_offset + n, sign);
        }
    }
    if (!columns.identity) {
        // Assigned, not added: the sums started from these columns and already contain their
        // earlier values.
        for (size_t m_out = 0; m_out < components; m_out++) {
            for (size_t p = 0; p < columns.count(); p++) {
                output[m_out * columns.count() + p] = sums[m_out * n_count + columns.ns[p]];
            }
        }
    }
}

} // namespace spheraxis::soap
