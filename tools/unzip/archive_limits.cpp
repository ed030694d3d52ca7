// The overlap is found by sorting the members by where their local headers begin: a member
// overlaps an earlier one when it begins before the farthest end seen so far.
#include "tools/unzip/archive_limits.h"

#include <algorithm>
#include <numeric>

namespace unzip {

std::vector<std::pair<size_t, size_t>> overlapping(const std::vector<member_extent>& members) {
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return members[a].header_offset < members[b].header_offset;
    });
    std::vector<std::pair<size_t, size_t>> out;
    size_t farthest = 0; // the member reaching farthest among those before
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        if (k > 0 && members[i].header_offset < members[farthest].data_end)
            out.emplace_back(farthest, i);
        if (k == 0 || members[i].data_end > members[farthest].data_end) farthest = i;
    }
    return out;
}

std::string expansion_problem(const member_extent& m) {
    if (m.size < RATIO_FROM) return "";
    // At least size / MAX_RATIO stored bytes, rounded up, without a product that overflows.
    const uint64_t least = m.size / MAX_RATIO + (m.size % MAX_RATIO != 0);
    if (m.compressed_size >= least) return "";
    const std::string times = m.compressed_size == 0
                                  ? "from nothing"
                                  : std::to_string(m.size / m.compressed_size) + " times";
    return "it would expand " + times + " (" + std::to_string(m.size) + " bytes from " +
           std::to_string(m.compressed_size) + "); no file of " + std::to_string(RATIO_FROM >> 20) +
           " MB or more may expand over " + std::to_string(MAX_RATIO) + " times";
}

uint64_t total_size(const std::vector<member_extent>& members) {
    uint64_t sum = 0;
    for (const member_extent& m : members)
        sum = m.size > UINT64_MAX - sum ? UINT64_MAX : sum + m.size;
    return sum;
}

} // namespace unzip
