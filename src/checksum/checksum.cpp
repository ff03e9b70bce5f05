// The checksums from Nettle and zlib, or the library's own where those are
// absent (VISAGEN_OWN_CHECKSUMS).
#include "checksum/checksum.hpp"

#if !VISAGEN_OWN_CHECKSUMS
#include <nettle/sha1.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#endif

namespace visagen::checksum {

#if VISAGEN_OWN_CHECKSUMS

Sha1Digest Sha1(const std::uint8_t* data, std::size_t size) noexcept { return OwnSha1(data, size); }

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
  return OwnCrc32(crc, data, size);
}

#else

static_assert(SHA1_DIGEST_SIZE == kSha1Size);

Sha1Digest Sha1(const std::uint8_t* data, std::size_t size) noexcept {
  // Nettle's update copies from the data; an empty message still needs a valid pointer.
  static constexpr std::uint8_t kEmpty = 0;
  // Left uninitialised: sha1_init sets the state, and Nettle reads no byte
  // of its block buffer that it has not written; zeroing it first was work
  // on every hash.
  sha1_ctx context;  // NOLINT(cppcoreguidelines-pro-type-member-init,hicpp-member-init)
  sha1_init(&context);
  sha1_update(&context, size, size == 0 ? &kEmpty : data);
  Sha1Digest digest{};
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

// zlib takes lengths of unsigned int: longer runs go in pieces.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
  uLong c = crc;
  for (std::size_t done = 0; done < size;) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size - done, std::numeric_limits<uInt>::max()));
    c = ::crc32(c, data + done, n);
    done += n;
  }
  return static_cast<std::uint32_t>(c);
}

#endif

// Ours everywhere: its folded loop takes about a third of zlib's time on the
// same bytes, and the PNG encoder spends a tenth of a picture here.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) noexcept {
  return OwnAdler32(adler, data, size);
}

}  // namespace visagen::checksum
