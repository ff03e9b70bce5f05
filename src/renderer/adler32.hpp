// Adler-32 (RFC 1950), the checksum that ends a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace visagen::renderer {

// The checksum `adler` (1 for none yet) carried on over n bytes at p.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* p, std::size_t n);

}  // namespace visagen::renderer
