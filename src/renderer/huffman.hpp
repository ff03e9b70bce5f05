// Length-limited Huffman codes for the deflate encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace visagen::renderer {

// The largest alphabet the encoder codes: deflate's literal/length symbols.
inline constexpr std::size_t kMaxAlphabet = 288;

// Code lengths of minimal total cost sum(freq * length) with no length above
// maxBits (package-merge). Symbols of frequency 0 get length 0; a single used
// symbol gets length 1. Ties are broken by symbol order, so the lengths are a
// function of the frequencies alone. Needs freq.size() == lengths.size(),
// at most kMaxAlphabet symbols and 2^maxBits >= the number of used symbols.
void LimitedCodeLengths(std::span<const std::uint32_t> freq, unsigned maxBits, std::span<std::uint8_t> lengths);

// The canonical codes of deflate (RFC 1951, 3.2.2) for the lengths, each with
// its bits reversed, ready to be sent least significant bit first.
void CanonicalCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

}  // namespace visagen::renderer
