// The three checksums the library needs: SHA-1 for the hash of a value,
// CRC-32 for PNG chunks and Adler-32 for the zlib stream.
//
// SHA-1 and CRC-32 come from Nettle and zlib wherever those exist. Where they
// do not (a build for the browser, VISAGEN_OWN_CHECKSUMS), the library uses
// its own, below, which every native test build compiles as well and holds to
// Nettle and zlib. Adler-32 is always the library's own: it is faster than
// zlib's on the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace visagen::checksum {

inline constexpr std::size_t kSha1Size = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Size>;

// The SHA-1 digest of `size` bytes at `data` (any pointer when size is 0).
Sha1Digest Sha1(const std::uint8_t* data, std::size_t size) noexcept;

// The running CRC-32 (PNG's, zlib's crc32) and Adler-32 (zlib's adler32) of
// what came before, extended by `size` bytes. Start from 0 and 1.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept;
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) noexcept;

// The library's own implementations, in every build.
Sha1Digest OwnSha1(const std::uint8_t* data, std::size_t size) noexcept;
std::uint32_t OwnCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept;
std::uint32_t OwnAdler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace visagen::checksum
