// What an archive may make of itself before anything is written: members whose stored data
// overlap (one stream made to stand for many files), and sizes beyond what an installation
// of this terminal can need.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/unzip/zip_layout.h"

namespace unzip {

// The distribution is under a megabyte; these leave it a few hundred times its size.
constexpr uint64_t MAX_TOTAL_SIZE = uint64_t{256} << 20; // bytes all members may expand to
constexpr uint64_t MAX_RATIO = 100; // how many times a member's stored data may expand ...
constexpr uint64_t RATIO_FROM = uint64_t{1} << 20; // ... once it is this large

// Pairs (a, b) of members, indexes into `members`, whose ranges from local header to end of
// data overlap; each member that overlaps an earlier one is named once, as b.
std::vector<std::pair<size_t, size_t>> overlapping(const std::vector<member_extent>& members);

// Why the member would expand too far, or "" when it may be written.
std::string expansion_problem(const member_extent& m);

// The sum of the declared sizes, saturating.
uint64_t total_size(const std::vector<member_extent>& members);

} // namespace unzip
