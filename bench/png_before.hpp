// The encoders the benchmark holds ours against.
#pragma once

#include <cstdint>
#include <vector>

namespace visagen::bench {

// The library's PNG encoder before it had its own deflate: libpng's writer,
// zlib level 9, the same row filters; IDAT chunks of up to 1 MiB.
bool EncodePNGBefore(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t>& out);

}  // namespace visagen::bench
