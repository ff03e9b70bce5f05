#include "renderer/huffman.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace visagen::renderer {
namespace {

constexpr unsigned kMaxBits = 15;

// Every byte with its bits in the opposite order.
constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) {
      r |= ((v >> b) & 1U) << (7 - b);
    }
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

}  // namespace

void LimitedCodeLengths(std::span<const std::uint32_t> freq, unsigned maxBits, std::span<std::uint8_t> lengths) {
  assert(freq.size() == lengths.size() && freq.size() <= kMaxAlphabet && maxBits <= kMaxBits);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): only the first n are written and read
  std::array<std::uint16_t, kMaxAlphabet> leaves;
  std::size_t n = 0;
  for (std::size_t s = 0; s < freq.size(); ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) {
      leaves[n++] = static_cast<std::uint16_t>(s);
    }
  }
  if (n == 0) {
    return;
  }
  if (n == 1) {
    lengths[leaves[0]] = 1;
    return;
  }
  assert(n <= (std::size_t{1} << maxBits));
  // Ascending weight; equal weights in symbol order (no sort that needs a buffer).
  std::sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(n),
            [&](std::uint16_t a, std::uint16_t b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });

  // A plain Huffman code first (two queues over the sorted leaves, a leaf
  // first among equal weights): where no length exceeds the limit it is
  // optimal, and it costs a fraction of the package-merge below.
  {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): written before read
    std::array<std::uint64_t, 2 * kMaxAlphabet> weight;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
    std::array<std::uint16_t, 2 * kMaxAlphabet> parent;
    for (std::size_t i = 0; i < n; ++i) {
      weight[i] = freq[leaves[i]];
    }
    std::size_t leaf = 0;
    std::size_t inner = n;
    const std::size_t root = 2 * n - 2;
    const auto take = [&](std::size_t made) {
      return leaf < n && (inner == made || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
    };
    for (std::size_t made = n; made <= root; ++made) {
      const std::size_t a = take(made);
      const std::size_t b = take(made);
      weight[made] = weight[a] + weight[b];
      parent[a] = static_cast<std::uint16_t>(made);
      parent[b] = static_cast<std::uint16_t>(made);
    }
    // Parents come after their children, so depths follow from the root down.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): each node's after its parent's
    std::array<std::uint8_t, 2 * kMaxAlphabet> depthOf;
    depthOf[root] = 0;
    unsigned deepest = 0;
    for (std::size_t i = root; i-- > 0;) {
      depthOf[i] = static_cast<std::uint8_t>(std::min<unsigned>(depthOf[parent[i]] + 1U, 255U));
      deepest = std::max<unsigned>(deepest, depthOf[i]);
    }
    if (deepest <= maxBits) {
      for (std::size_t i = 0; i < n; ++i) {
        lengths[leaves[i]] = depthOf[i];
      }
      return;
    }
  }

  // List k is the list for code length maxBits - k: the leaves merged with
  // the packages (adjacent pairs) of list k - 1, leaves first among equal
  // weights. Only the weights of the list below are kept, and of every list
  // which of its items are packages.
  // Left uninitialised (about 14 KiB): every entry is written before it is read.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  std::array<std::uint64_t, 2 * kMaxAlphabet> below;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  std::array<std::uint64_t, 2 * kMaxAlphabet> current;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  std::array<std::array<bool, 2 * kMaxAlphabet>, kMaxBits> isPackage;
  for (std::size_t i = 0; i < n; ++i) {
    below[i] = freq[leaves[i]];
    isPackage[0][i] = false;
  }
  std::size_t belowSize = n;
  for (unsigned k = 1; k < maxBits; ++k) {
    const std::size_t packages = belowSize / 2;
    std::size_t leaf = 0;
    std::size_t pack = 0;
    std::size_t size = 0;
    while (leaf < n || pack < packages) {
      const std::uint64_t packed = pack < packages ? below[2 * pack] + below[2 * pack + 1] : ~std::uint64_t{0};
      const bool takeLeaf = leaf < n && freq[leaves[leaf]] <= packed;
      current[size] = takeLeaf ? freq[leaves[leaf]] : packed;
      isPackage[k][size] = !takeLeaf;
      ++size;
      if (takeLeaf) {
        ++leaf;
      } else {
        ++pack;
      }
    }
    std::copy_n(current.begin(), size, below.begin());
    belowSize = size;
  }

  // The first 2n - 2 items of the top list are chosen; the packages among
  // the chosen items of a list choose twice as many items of the list below.
  // The chosen leaves of any list are the lightest ones, and a leaf's code
  // length is the number of lists that choose it.
  std::array<std::uint8_t, kMaxAlphabet> depth{};
  std::size_t chosen = 2 * n - 2;
  for (unsigned k = maxBits; k-- > 0;) {
    std::size_t packages = 0;
    for (std::size_t i = 0; i < chosen; ++i) {
      packages += isPackage[k][i] ? 1 : 0;
    }
    for (std::size_t i = 0; i < chosen - packages; ++i) {
      ++depth[i];
    }
    chosen = 2 * packages;
  }
  for (std::size_t i = 0; i < n; ++i) {
    lengths[leaves[i]] = depth[i];
  }
}

void CanonicalCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<std::uint16_t, kMaxBits + 2> count{};
  for (const std::uint8_t length : lengths) {
    ++count[length];
  }
  count[0] = 0;
  std::array<std::uint16_t, kMaxBits + 2> next{};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1U;
    next[bits] = static_cast<std::uint16_t>(code);
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned length = lengths[s];
    if (length == 0) {
      codes[s] = 0;
      continue;
    }
    const unsigned value = next[length]++;
    const unsigned reversed = (unsigned{kReversedBytes[value & 0xFFU]} << 8U) | kReversedBytes[value >> 8U];
    codes[s] = static_cast<std::uint16_t>(reversed >> (16 - length));
  }
}

}  // namespace visagen::renderer
