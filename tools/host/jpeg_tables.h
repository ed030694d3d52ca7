// A look at a JPEG file's Huffman tables before the decoder builds them: a table that lists
// more than 256 codes makes the decoder write past the end of its own table.
#pragma once
#include <cstdint>
#include <span>

namespace host {

// True when `bytes` is a JPEG file (it starts with the SOI marker) one of whose DHT segments
// lists more than 256 codes in a table, or a table that runs past its segment.
bool jpeg_has_oversized_huffman_table(std::span<const uint8_t> bytes);

} // namespace host
