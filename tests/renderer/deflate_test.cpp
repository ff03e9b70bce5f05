/*
 * Tests the deflate encoder from its code builder up to whole streams. The Huffman part checks
 * LimitedCodeLengths against independently computed Kraft sums and costs, then CanonicalCodes
 * against codes worked out by hand or by formula. The stream part runs one shared list of inputs
 * through DeflateRows, inflates the result and bounds its size. RowDeflater is then held to the
 * same bytes when fed a row at a time: fill Row(), call Push() for each row, then Finish() once.
 */
#include "renderer/deflate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "renderer/huffman.hpp"
#include "support/png_decode.hpp"

namespace visagen::renderer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts code space in units of 2^-maxBits, so a complete prefix code gives exactly 1 << maxBits.
// With maxBits 15, lengths {1, 2, 2} give 16384 + 8192 + 8192 = 32768. No length may exceed
// maxBits, or the shift count wraps.
std::uint64_t kraftSum(const std::vector<std::uint8_t>& lengths, unsigned maxBits) {
  std::uint64_t sum = 0;
  for (const std::uint8_t l : lengths) {
    // Length 0 marks a symbol without a code; shifting for it would count the entire code space.
    sum += l == 0 ? 0 : std::uint64_t{1} << (maxBits - l);
  }
  return sum;
}

std::uint64_t cost(const std::vector<std::uint32_t>& freq, const std::vector<std::uint8_t>& lengths) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < freq.size(); ++i) {
    // Widened before multiplying, so that the product is formed in 64 bits.
    sum += std::uint64_t{freq[i]} * lengths[i];
  }
  return sum;
}

// The cost of an unlimited Huffman code, the classic way.
std::uint64_t huffmanCost(const std::vector<std::uint32_t>& freq) {
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> queue;
  for (const std::uint32_t f : freq) {
    if (f != 0) {
      queue.push(f);
    }
  }
  std::uint64_t total = 0;
  // Each merge puts one more bit on every symbol below it, so the merged weights add up to the
  // code's total cost: {1, 1, 2} merges to 2 and then 4, total 6 = 1*2 + 1*2 + 2*1. A single used
  // symbol costs 0 here, though LimitedCodeLengths gives it one bit, so compare the two only for
  // two or more used symbols.
  while (queue.size() > 1) {
    const std::uint64_t a = queue.top();
    queue.pop();
    const std::uint64_t b = queue.top();
    queue.pop();
    total += a + b;
    queue.push(a + b);
  }
  return total;
}

std::vector<std::uint8_t> lengthsOf(const std::vector<std::uint32_t>& freq, unsigned maxBits) {
  std::vector<std::uint8_t> lengths(freq.size());
  LimitedCodeLengths(freq, maxBits, lengths);
  return lengths;
}

TEST(LimitedCodeLengths, IsOptimalWhereTheLimitDoesNotBind) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint32_t> freq(286);
    for (std::uint32_t& f : freq) {
      // A code 16 deep needs a total weight of at least 2584 (a Fibonacci number) times the
      // smallest, here 258400; about 190 used symbols averaging 550 come to some 105000.
      f = random() % 3 == 0 ? 0 : 100 + random() % 900;  // too even for 15 bits to bind
    }
    const std::vector<std::uint8_t> lengths = lengthsOf(freq, 15);
    EXPECT_EQ(kraftSum(lengths, 15), std::uint64_t{1} << 15U);
    EXPECT_EQ(cost(freq, lengths), huffmanCost(freq));
    for (std::size_t i = 0; i < freq.size(); ++i) {
      EXPECT_EQ(lengths[i] == 0, freq[i] == 0);
    }
  }
}

TEST(LimitedCodeLengths, HoldsSkewedFrequenciesToTheLimit) {
  // Fibonacci frequencies make an unlimited code as deep as the alphabet.
  std::vector<std::uint32_t> freq(30);
  freq[0] = 1;
  freq[1] = 1;
  for (std::size_t i = 2; i < freq.size(); ++i) {
    freq[i] = freq[i - 1] + freq[i - 2];
  }
  // Nineteen Fibonacci weights would go 18 deep without a limit, so both limits bind.
  for (const unsigned maxBits : {7U, 15U}) {
    const std::vector<std::uint8_t> lengths =
        lengthsOf(std::vector<std::uint32_t>(freq.begin(), freq.begin() + 19), maxBits);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), maxBits);
    EXPECT_EQ(kraftSum(lengths, maxBits), std::uint64_t{1} << maxBits);
  }
  const std::vector<std::uint8_t> lengths = lengthsOf(freq, 15);
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 15);
  EXPECT_GT(cost(freq, lengths), huffmanCost(freq));  // the limit costs something here
}

TEST(LimitedCodeLengths, GivesOneBitToALoneSymbolAndNothingToNone) {
  // A tree of one leaf has depth 0, but a symbol needs at least one bit to be sent, hence the
  // length of 1.
  EXPECT_EQ(lengthsOf({0, 0, 5, 0}, 15), (std::vector<std::uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(lengthsOf({0, 0, 0}, 15), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(lengthsOf({3, 3}, 15), (std::vector<std::uint8_t>{1, 1}));
}

TEST(CanonicalCodes, FollowsTheDeflateRules) {
  // The example of RFC 1951, 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) give
  // 010, 011, 100, 101, 110, 00, 1110, 1111, sent with their bits reversed.
  const std::vector<std::uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  std::vector<std::uint16_t> codes(lengths.size());
  CanonicalCodes(lengths, codes);
  // The second symbol's 011 appears as 0b110 and the third's 100 as 0b001; palindromes such as 101
  // look unchanged.
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111}));
}

TEST(CanonicalCodes, ReversesCodesOfEveryLength) {
  // One code of each length from 1 to 14 and two of 15: 0, 10, 110, ...,
  // 111111111111110, 111111111111111, each sent with its bits reversed.
  std::vector<std::uint8_t> lengths;
  for (std::uint8_t l = 1; l <= 15; ++l) {
    lengths.push_back(l);
  }
  // The second code of 15 bits fills the space left by 1/2 + 1/4 + ... + 1/2^15, making the code
  // complete.
  lengths.push_back(15);
  std::vector<std::uint16_t> codes(lengths.size());
  CanonicalCodes(lengths, codes);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned length = lengths[s];
    // All but the last code are ones ending in a zero, 2^length - 2: length 3 gives 6, or 110. The
    // last is all ones.
    const unsigned code = s + 1 < lengths.size() ? ((1U << length) - 2) : ((1U << length) - 1);
    unsigned reversed = 0;
    for (unsigned b = 0; b < length; ++b) {
      reversed |= ((code >> b) & 1U) << (length - 1 - b);
    }
    EXPECT_EQ(codes[s], reversed) << "length " << length;
  }
}

Bytes deflate(const Bytes& data, std::size_t rowBytes, std::size_t pixelBytes) {
  Bytes out;
  DeflateRows(data, rowBytes, pixelBytes, out);
  return out;
}

struct Case {
  std::string name;
  Bytes data;
  std::size_t rowBytes;
  std::size_t pixelBytes;
};

// The generator is seeded anew on each call, so every call returns the same bytes. The random
// cases draw from it in turn: adding one changes the data of those after it.
std::vector<Case> cases() {
  std::mt19937 random(11);
  const auto make = [](std::size_t n, const std::function<std::uint8_t(std::size_t)>& byte) {
    Bytes d(n);
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = byte(i);
    }
    return d;
  };
  std::vector<Case> list;
  list.push_back({"empty", {}, 5, 4});
  list.push_back({"one byte", {42}, 5, 4});
  list.push_back({"tiny", {0, 1, 2, 3, 0, 1, 2, 3, 0}, 5, 4});
  list.push_back({"random", make(100000, [&](std::size_t) { return static_cast<std::uint8_t>(random()); }), 401, 4});
  list.push_back({"flat", Bytes(300000, 7), 801, 4});
  list.push_back({"zeros in rows of one pixel", Bytes(1000, 0), 4, 3});
  list.push_back(
      {"stripes", make(70000, [](std::size_t i) { return static_cast<std::uint8_t>(i / 37 % 3 * 50); }), 101, 3});
  list.push_back({"noisy",
                  make(200000,
                       [&](std::size_t i) {
                         return static_cast<std::uint8_t>(i / 13 % 5 + (random() % 16 == 0 ? random() % 4 : 0));
                       }),
                  129, 4});
  // Two letters at random: short repeats everywhere, at every distance (a
  // two-byte match once slipped through here, found by fuzzing).
  list.push_back(
      {"two letters", make(30000, [&](std::size_t) { return static_cast<std::uint8_t>(random() % 2); }), 257, 4});
  // Runs that end one byte short of, at and past a maximal match.
  list.push_back(
      {"run lengths around 258",
       make(20000,
            [](std::size_t i) {
              // Runs of 257, 258 and 259 bytes, then 257 more to fill the 1031; deflate's longest
              // match is 258.
              return static_cast<std::uint8_t>(i % 1031 < 257 ? 1 : i % 1031 < 515 ? 2 : i % 1031 < 774 ? 3 : 4);
            }),
       1031, 1});
  // A pattern that repeats exactly one window back.
  list.push_back(
      {"repeat at the window's distance",
       make(100000, [](std::size_t i) { return static_cast<std::uint8_t>((i % 32768) * 2654435761U >> 24U); }), 4097,
       4});
  // Rows longer than the window: no row distance is usable.
  list.push_back({"16384-pixel rows",
                  make(65537 * 6,
                       [](std::size_t i) {
                         // A row is one byte and 16384 pixels of four, 65537 bytes, about twice
                         // deflate's 32768-byte window.
                         const std::size_t x = i % 65537;
                         return static_cast<std::uint8_t>(x == 0 ? 0 : x < 30000 ? 0 : (x / 4 + i / 65537) % 7 * 30);
                       }),
                  65537, 4});
  // More segments than wait at once to be cut into blocks, in stretches of
  // two kinds, so that blocks are cut, and a last block left waiting takes
  // on more segments; matches run across every segment's end.
  list.push_back({"segments of two kinds",
                  make(4097 * 1200,
                       [](std::size_t i) {
                         const std::size_t row = i / 4097;
                         const std::size_t x = i % 4097;
                         // For 300 rows the pattern shifts by one pixel per row, then for 300 it
                         // lines up with the row above.
                         const std::size_t cell = (x + row * (row / 300 % 2 == 0 ? 4 : 0)) / 1000;
                         return static_cast<std::uint8_t>(x == 0 ? 0 : (cell + row / 150) % 3 * 60 + x % 4);
                       }),
                  4097, 4});
  return list;
}

TEST(Deflate, EveryStreamInflatesToItsRows) {
  for (const Case& c : cases()) {
    const Bytes z = deflate(c.data, c.rowBytes, c.pixelBytes);
    EXPECT_EQ(testing::Inflate(z), c.data) << c.name;
    EXPECT_EQ(deflate(c.data, c.rowBytes, c.pixelBytes), z) << c.name << ": the same bytes every time";
  }
}

TEST(Deflate, StoresWhatDoesNotCompressAndShrinksWhatDoes) {
  for (const Case& c : cases()) {
    // For n = 100000 the bound below is 100000 + 6 + 5 * 2 = 100016; empty input may still take 11
    // bytes.
    const std::size_t n = c.data.size();
    const Bytes z = deflate(c.data, c.rowBytes, c.pixelBytes);
    // zlib's header and checksum, and five bytes per stored block of up to 65535 bytes.
    EXPECT_LE(z.size(), n + 6 + 5 * (n / 65535 + 1)) << c.name;
  }
  const std::vector<Case> all = cases();
  const auto find = [&](const std::string& name) {
    // The name must be in the list, since the iterator is dereferenced unchecked.
    return *std::find_if(all.begin(), all.end(), [&](const Case& c) { return c.name == name; });
  };
  // At 258 bytes a match, 300000 bytes need about 1163 matches, so 400 bytes allow under three
  // bits for each length and distance together. Fixed Huffman codes would not fit.
  EXPECT_LT(deflate(find("flat").data, 801, 4).size(), 400U);
  EXPECT_LT(deflate(find("16384-pixel rows").data, 65537, 4).size(), 2000U);
}

TEST(RowDeflater, WritesWhatDeflateRowsWrites) {
  for (const Case& c : cases()) {
    // RowDeflater takes whole rows only. This leaves the 250 rows of one pixel, the six
    // 16384-pixel rows and the 1200 rows of two kinds.
    if (c.data.empty() || c.data.size() % c.rowBytes != 0) {
      continue;
    }
    Bytes out;
    RowDeflater deflater(c.rowBytes, c.pixelBytes, c.data.size() / c.rowBytes, out);
    for (std::size_t at = 0; at < c.data.size(); at += c.rowBytes) {
      // Row() is asked for again before each Push() instead of keeping its pointer.
      std::copy_n(c.data.begin() + static_cast<std::ptrdiff_t>(at), c.rowBytes, deflater.Row());
      deflater.Push();
    }
    deflater.Finish();
    EXPECT_EQ(out, deflate(c.data, c.rowBytes, c.pixelBytes)) << c.name;
  }
}

TEST(RowDeflater, AppendsToWhatTheOutputHolds) {
  Bytes out = {1, 2, 3};
  RowDeflater deflater(3, 1, 1, out);
  std::fill_n(deflater.Row(), 3, 9);
  deflater.Push();
  deflater.Finish();
  ASSERT_GT(out.size(), 3U);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 2, 3}));
  // The stream must decode on its own, without the three bytes before it.
  EXPECT_EQ(testing::Inflate(Bytes(out.begin() + 3, out.end())), (Bytes{9, 9, 9}));
}

}  // namespace
}  // namespace visagen::renderer
