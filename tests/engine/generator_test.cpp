/*
 * Checks the path from a hash and a size to an icon: validation, the choice of shapes, rotations
 * and colours from single hash digits, the placing of shapes on the 4 by 4 grid, and the cache in
 * front of it. Most tests set one digit of an otherwise zero hash and look at the group it steers.
 * Digit 1 picks the centre shape, 3 and 5 turn sides and corners, 8 to 10 pick the group colours,
 * and the last seven give the hue. The groups come in the fixed order sides, corners, centre.
 */
#include "engine/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace visagen::engine {
namespace {

constexpr const char* kAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";  // the hash of "abc"

std::string errorOf(Generator& generator, std::string_view hash, double size) {
  // The text "(no error)" stands for success, so success and failure can both be checked with one
  // string comparison.
  const Result<IconRef> icon = generator.Generate(hash, size);
  return icon ? std::string("(no error)") : icon.error().message();
}

// A hash whose digits at the given positions are set, zeros elsewhere.
std::string hashWith(std::initializer_list<std::pair<std::size_t, char>> digits) {
  std::string hash(40, '0');
  for (const auto& [position, digit] : digits) {
    hash[position] = digit;
  }
  return hash;
}

TEST(Generator, ChecksHashAndSizeInOrder) {
  Generator generator = NewDefaultGenerator();
  EXPECT_EQ(errorOf(generator, "", 64), "hash cannot be empty");
  // Both arguments are bad here; the hash is reported because emptiness is tested before the size,
  // and the size before the hash format.
  EXPECT_EQ(errorOf(generator, "", -5), "hash cannot be empty");
  EXPECT_EQ(errorOf(generator, kAbc, 0), "size must be positive, got 0.000000");
  EXPECT_EQ(errorOf(generator, kAbc, -5), "size must be positive, got -5.000000");
  EXPECT_EQ(errorOf(generator, "0123456789", 64), "invalid hash format: 0123456789");
  EXPECT_EQ(errorOf(generator, "0123456789g", 64), "invalid hash format: 0123456789g");
  // Eleven digits are the minimum, just enough for the third colour digit at position 10.
  EXPECT_EQ(errorOf(generator, "0123456789a", 64), "(no error)");
  // The accented letter is two bytes, so the length passes and the digit check refuses it; the
  // message repeats the bytes unchanged.
  EXPECT_EQ(errorOf(generator, "0123456789\xC3\xA9", 64), "invalid hash format: 0123456789\xC3\xA9");
}

// Every byte at every position of a 40-digit hash: the digits 0-9, a-f and
// A-F pass, their neighbours in ASCII and bytes beyond it do not.
TEST(Generator, ValidHashesHoldHexadecimalDigitsOnly) {
  const std::string good = "0123456789abcdefABCDEF";
  // Slash and colon border 0-9, @ and G border A-F, backtick and g border a-f. The zero byte is
  // appended separately, since building a string from a literal stops at the first one.
  const std::string bad = std::string("/:@G`g \x7f\x80\xff") + std::string(1, '\0');
  for (std::size_t position = 0; position < 40; ++position) {
    for (const char c : good) {
      std::string hash(40, 'a');
      hash[position] = c;
      EXPECT_TRUE(Generator::isValidHash(hash)) << position << " " << c;
    }
    for (const char c : bad) {
      std::string hash(40, '0');
      hash[position] = c;
      EXPECT_FALSE(Generator::isValidHash(hash)) << position << " " << static_cast<int>(c);
    }
  }
  EXPECT_TRUE(Generator::isValidHash("0123456789A"));
  EXPECT_FALSE(Generator::isValidHash("0123456789"));
}

TEST(Generator, RefusesSizesBeyondExactIntegers) {
  Generator generator = NewDefaultGenerator();
  EXPECT_EQ(errorOf(generator, kAbc, 9007199254740992.0), "(no error)");
  // Above 2^53 = 9007199254740992 doubles are 2 apart, so this is the next size that can be passed
  // at all.
  EXPECT_EQ(errorOf(generator, kAbc, 9007199254740994.0),
            "size must be at most 9007199254740992, got 9007199254740994.000000");
  // NaN is refused by the upper bound and not as a size that is not positive, because it compares
  // false with 0 as well.
  EXPECT_EQ(errorOf(generator, kAbc, std::nan("")), "size must be at most 9007199254740992, got NaN");
  EXPECT_EQ(errorOf(generator, kAbc, INFINITY), "size must be at most 9007199254740992, got +Inf");
}

TEST(Generator, UpperCaseHashGivesTheSamePictureUnderAnotherKey) {
  Generator generator = NewDefaultGenerator();
  std::string upper = kAbc;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const IconRef lower = generator.Generate(kAbc, 64).value();
  const IconRef other = generator.Generate(upper, 64).value();
  // The key uses the hash text as given, so upper and lower case make two entries even though
  // their digits have the same values.
  EXPECT_NE(lower, other);
  EXPECT_EQ(generator.GetCacheSize(), 2U);
  ASSERT_EQ(lower->Shapes.size(), other->Shapes.size());
  for (std::size_t g = 0; g < lower->Shapes.size(); ++g) {
    EXPECT_EQ(lower->Shapes[g].Color, other->Shapes[g].Color);
    for (std::size_t s = 0; s < lower->Shapes[g].Shapes.size(); ++s) {
      EXPECT_EQ(lower->Shapes[g].Shapes[s].Transform, other->Shapes[g].Shapes[s].Transform);
    }
  }
}

TEST(Generator, CachesByHashAndSizeToTwoDecimals) {
  Generator generator = NewDefaultGenerator();
  const IconRef first = generator.Generate(kAbc, 64).value();
  EXPECT_EQ(generator.Generate(kAbc, 64).value(), first);
  // 64.001 is written as 64.00 in the key and finds the first icon, whose Size stays 64. Whichever
  // size comes first within a hundredth decides what later callers get.
  EXPECT_EQ(generator.Generate(kAbc, 64.001).value(), first);
  EXPECT_EQ(generator.Generate(kAbc, 64.001).value()->Size, 64);
  EXPECT_NE(generator.Generate(kAbc, 65).value(), first);
  EXPECT_EQ(generator.GetCacheSize(), 2U);
  EXPECT_EQ(Generator::cacheKey(kAbc, 64), std::string(kAbc) + ":64.00");

  EXPECT_FALSE(generator.Generate("xyz", 64));  // failures store nothing
  EXPECT_EQ(generator.GetCacheSize(), 2U);
  generator.ClearCache();
  EXPECT_EQ(generator.GetCacheSize(), 0U);
  // The same input now compares unequal, so comparing two IconRef values tells whether they are
  // the same icon object, not whether the pictures match.
  EXPECT_NE(generator.Generate(kAbc, 64).value(), first);
}

TEST(Generator, ValidatesItsCopyOfTheConfiguration) {
  ColorConfig config = DefaultColorConfig();
  config.ColorLightness = {0.9, 0.2};
  config.ColorSaturation = 3;
  Generator generator = NewGenerator(config);
  const IconRef icon = generator.Generate(kAbc, 64).value();
  // The icon carries the validated configuration: the range is in order and saturation 3 is
  // clamped to 1.
  EXPECT_EQ(icon->Config.ColorLightness, (LightnessRange{0.2, 0.9}));
  EXPECT_EQ(icon->Config.ColorSaturation, 1);
  EXPECT_EQ(config.ColorLightness, (LightnessRange{0.9, 0.2}));  // the caller's configuration is its own
}

TEST(Generator, UncachedGivesTheSameIconAndKeepsNothing) {
  Generator generator = NewDefaultGenerator();
  const IconRef once = generator.generateUncached(kAbc, 64).value();
  // Must be checked before the Generate call below, which does fill the cache.
  EXPECT_EQ(generator.GetCacheSize(), 0U);
  const IconRef cached = generator.Generate(kAbc, 64).value();
  ASSERT_EQ(once->Shapes.size(), cached->Shapes.size());
  for (std::size_t g = 0; g < once->Shapes.size(); ++g) {
    EXPECT_EQ(once->Shapes[g].Color, cached->Shapes[g].Color);
    for (std::size_t s = 0; s < once->Shapes[g].Shapes.size(); ++s) {
      EXPECT_EQ(once->Shapes[g].Shapes[s].Transform, cached->Shapes[g].Shapes[s].Transform);
      // Reading Points[0] needs a shape that has points; this hash leaves no cell empty, while a
      // shape of type "empty" has none.
      EXPECT_EQ(once->Shapes[g].Shapes[s].Points[0], cached->Shapes[g].Shapes[s].Points[0]);
    }
  }
  EXPECT_EQ(generator.generateUncached("", 64).error().message(), "hash cannot be empty");
  EXPECT_EQ(generator.generateUncached(kAbc, 0).error().message(), "size must be positive, got 0.000000");
  EXPECT_EQ(generator.generateUncached("xyz", 64).error().message(), "invalid hash format: xyz");
}

TEST(Generator, ParsesHexDigitsAtPositions) {
  // A negative start counts from the end: 40 - 7 = 33, so this line and the next read the same
  // digits.
  EXPECT_EQ(Generator::parseHex(kAbc, -7, 7), 0xcd0d89d);
  EXPECT_EQ(Generator::parseHex(kAbc, 33, 7), 0xcd0d89d);
  // A start past either end gives 0; -41 lies one before the first of 40 digits.
  EXPECT_EQ(Generator::parseHex(kAbc, 40, 1), 0);
  EXPECT_EQ(Generator::parseHex(kAbc, -41, 1), 0);
  // A range running over the end is cut, leaving the two digits 9d.
  EXPECT_EQ(Generator::parseHex(kAbc, 38, 7), 0x9d);
  EXPECT_EQ(Generator::parseHex(kAbc, 0, 0), 0);
  EXPECT_EQ(Generator::parseHex("ABCDEF", 0, 6), 0xabcdef);
  EXPECT_EQ(Generator::parseHex("7fffffffffffffff", 0, 16), INT64_MAX);
  EXPECT_EQ(Generator::parseHex("8000000000000000", 0, 16), 0);  // too large for 64 signed bits
  EXPECT_EQ(Generator::parseHex("12x4", 0, 4), 0);
  EXPECT_EQ(Generator::parseHex(kAbc, 0, INT64_MAX), 0);  // 40 digits do not fit
  // Seven f digits are 268435455 over 268435455, so the hue can be exactly 1; RestrictHue turns
  // that into 0.
  EXPECT_EQ(Generator::extractHue("0000fffffff"), 1.0);
  EXPECT_EQ(Generator::extractHue("ffff0000000"), 0.0);
}

TEST(Generator, SelectsColoursAvoidingTwoDarksOrTwoLights) {
  const ColorTheme theme = GenerateColorTheme(0, DefaultColorConfig());
  // Each digit modulo 5 proposes a theme index. Indices 0 and 4 are the dark ones, 2 and 3 the
  // light ones; a proposal from a pair that an earlier group already used becomes 1, the mid
  // colour. For 2, 3, f: 2 is kept, 3 meets the light 2 and becomes 1, and f = 15 gives 0, which
  // is kept. Repeating the same index counts too, as 5, a, f shows: 0, then 1, 1.
  const struct {
    char a, b, c;
    std::array<std::size_t, 3> slots;
  } cases[] = {{'0', '4', '0', {0, 1, 1}}, {'2', '3', 'f', {2, 1, 0}}, {'5', 'a', 'f', {0, 1, 1}},
               {'1', '1', '1', {1, 1, 1}}, {'3', '3', '8', {3, 1, 1}}, {'4', '2', '3', {4, 2, 1}}};
  for (const auto& c : cases) {
    const std::string hash = hashWith({{8, c.a}, {9, c.b}, {10, c.c}});
    EXPECT_EQ(Generator::selectColors(hash, theme).value().index, c.slots) << c.a << c.b << c.c;
  }
  // An empty theme is an error, since no index could refer to a colour.
  EXPECT_EQ(Generator::selectColors(kAbc, {}).error().message(), "no available colors");
}

TEST(Generator, ChoosesTheSelectedThemeColoursForEveryColourDigit) {
  const Generator generator = NewDefaultGenerator();
  const char* const digits = "0123456789abcdef";
  // Runs through all 16 * 16 * 16 = 4096 combinations of the three colour digits.
  for (int a = 0; a < 16; ++a) {
    for (int b = 0; b < 16; ++b) {
      for (int c = 0; c < 16; ++c) {
        std::string hash = hashWith({{8, digits[a]}, {9, digits[b]}, {10, digits[c]}});
        // Fills positions 33 to 39, the seven digits of the hue, and leaves the colour digits at 8
        // to 10 alone.
        hash.replace(33, 7, "5a3c0e1");  // some hue
        const ColorTheme theme = GenerateColorTheme(Generator::extractHue(hash), generator.GetConfig());
        const auto slots = Generator::selectColors(hash, theme).value().index;
        const IconChoice choice = generator.Choose(hash, 64).value();
        IconChoice valid;
        // The returned value holds an error or nothing, so false means success and the choice has
        // been written to the last argument.
        EXPECT_FALSE(generator.ChooseForValidHash(hash, 64, valid));
        for (std::size_t g = 0; g < slots.size(); ++g) {
          EXPECT_EQ(choice.Groups[g].color, theme[slots[g]]) << hash << " group " << g;
          EXPECT_EQ(valid.Groups[g].color, choice.Groups[g].color) << hash << " group " << g;
        }
      }
    }
  }
}

TEST(Generator, ChoosingForAValidHashStillChecksTheSize) {
  const Generator generator = NewDefaultGenerator();
  IconChoice choice;
  EXPECT_EQ(generator.ChooseForValidHash(kAbc, 0, choice)->message(), "size must be positive, got 0.000000");
  // Only the beginning is compared, because 1e300 printed in full has 301 digits before the point;
  // rfind from 0 matches at the start or not at all.
  EXPECT_EQ(generator.ChooseForValidHash(kAbc, 1e300, choice)->message().rfind("size must be at most", 0), 0U);
  // On failure the output argument is not touched, so a caller that reuses it still sees the old
  // choice.
  EXPECT_EQ(choice.Size, 0);  // left as it was
  EXPECT_FALSE(generator.ChooseForValidHash(kAbc, 64, choice));
  const IconChoice checked = generator.Choose(kAbc, 64).value();
  EXPECT_EQ(choice.Size, 64);
  for (std::size_t g = 0; g < choice.Groups.size(); ++g) {
    EXPECT_EQ(choice.Groups[g].shapeIndex, checked.Groups[g].shapeIndex);
    EXPECT_EQ(choice.Groups[g].rotation, checked.Groups[g].rotation);
    EXPECT_EQ(choice.Groups[g].color, checked.Groups[g].color);
  }
}

std::set<std::pair<double, double>> cellsOf(const ShapeGroup& group) {
  std::set<std::pair<double, double>> cells;
  for (const Shape& shape : group.Shapes) {
    // The set merges shapes on the same cell, so its size is the number of distinct cells.
    // Comparing doubles exactly works because positions are whole pixels.
    cells.insert({shape.Transform.x, shape.Transform.y});
  }
  return cells;
}

TEST(Generator, PutsAllCornerShapesOnOneCornerCell) {
  const Grid grid = NewGrid(64, 0.08);
  const std::pair<char, Position> cases[] = {{'0', {0, 0}}, {'1', {0, 3}}, {'2', {3, 3}}, {'3', {3, 0}}, {'7', {3, 0}}};
  for (const auto& [digit, cell] : cases) {
    Generator generator = NewDefaultGenerator();
    const IconRef icon = generator.Generate(hashWith({{5, digit}}), 64).value();
    const ShapeGroup& corners = icon->Shapes[1];
    ASSERT_EQ(corners.ShapeType, "corners");
    const Point at = grid.CellToCoordinate(cell.X, cell.Y);
    // The cell turns against the order of the corners while the rotation grows by one per corner,
    // so the two cancel. For digit 0, corner (3,0) with rotation 1 goes to (0,0), as does (3,3)
    // with rotation 2.
    EXPECT_EQ(cellsOf(corners), (std::set<std::pair<double, double>>{{at.X, at.Y}})) << digit;
    for (std::size_t i = 0; i < 4; ++i) {
      // Each shape takes the digit plus its own index modulo 4, so the four lie on one cell in
      // four different directions.
      EXPECT_EQ(corners.Shapes[i].Transform.rotation, ((digit - '0') + static_cast<std::int64_t>(i)) % 4);
    }
  }
}

TEST(Generator, PutsSideShapesOnTwoCellsFourEach) {
  const Grid grid = NewGrid(64, 0.08);
  const struct {
    char digit;
    Position first, second;
  } cases[] = {{'0', {1, 0}, {0, 1}}, {'1', {0, 2}, {1, 3}}, {'2', {2, 3}, {3, 2}}, {'3', {3, 1}, {2, 0}}};
  for (const auto& c : cases) {
    Generator generator = NewDefaultGenerator();
    const IconRef icon = generator.Generate(hashWith({{3, c.digit}}), 64).value();
    const ShapeGroup& sides = icon->Shapes[0];
    ASSERT_EQ(sides.Shapes.size(), 8U);
    const Point first = grid.CellToCoordinate(c.first.X, c.first.Y);
    const Point second = grid.CellToCoordinate(c.second.X, c.second.Y);
    // The eight side cells split in two sets by the same cancelling: for digit 0, cell (2,3) at
    // index 2 turned twice lands on (1,0), and so does (3,1) at index 5 turned once.
    for (const std::size_t i : {0U, 2U, 5U, 7U}) {
      EXPECT_EQ((Point{sides.Shapes[i].Transform.x, sides.Shapes[i].Transform.y}), first) << c.digit << i;
    }
    for (const std::size_t i : {1U, 3U, 4U, 6U}) {
      EXPECT_EQ((Point{sides.Shapes[i].Transform.x, sides.Shapes[i].Transform.y}), second) << c.digit << i;
    }
  }
}

TEST(Generator, KeepsEmptyCentreCells) {
  Generator generator = NewDefaultGenerator();
  const IconRef icon = generator.Generate(hashWith({{1, 'd'}}), 64).value();  // centre shape 13
  const ShapeGroup& centre = icon->Shapes[2];
  ASSERT_EQ(centre.ShapeType, "center");
  ASSERT_EQ(centre.Shapes.size(), 4U);
  EXPECT_EQ(centre.Shapes[0].Type, "circle");
  const Position cells[] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  const Grid grid = NewGrid(64, 0.08);
  for (std::size_t i = 0; i < 4; ++i) {
    // Cells for which the centre shape draws nothing keep a placeholder, so index i still names
    // cell i in the group.
    if (i > 0) {
      EXPECT_EQ(centre.Shapes[i].Type, "empty");
      EXPECT_TRUE(centre.Shapes[i].Points.empty());
    }
    const Point at = grid.CellToCoordinate(cells[i].X, cells[i].Y);
    EXPECT_EQ(centre.Shapes[i].Transform, (Transform{at.X, at.Y, 13, 0}));
  }
}

TEST(Generator, KeepsOnlyTheFirstPrimitiveOfACell) {
  Generator generator = NewDefaultGenerator();
  // Digit 9 picks a shape made of two primitives, but the cell keeps the first, the full square
  // that starts at (0, 0) and is not inverted.
  const IconRef icon = generator.Generate(hashWith({{1, '9'}}), 100).value();  // square, then inverted square
  for (const Shape& shape : icon->Shapes[2].Shapes) {
    EXPECT_EQ(shape.Type, "polygon");
    EXPECT_EQ(shape.Points.size(), 4U);
    EXPECT_EQ(shape.Points[0], (Point{0, 0}));
    EXPECT_FALSE(shape.Invert);
  }
}

TEST(Generator, ReproducesTheWorkedExampleForAbcAt64) {
  Generator generator = NewDefaultGenerator();
  const IconRef icon = generator.Generate(kAbc, 64).value();
  // The last seven digits cd0d89d divided by fffffff give 0.801.
  EXPECT_NEAR(Generator::extractHue(kAbc), 0.801, 0.0005);
  EXPECT_EQ(icon->Hash, kAbc);
  EXPECT_EQ(icon->Size, 64);
  ASSERT_EQ(icon->Shapes.size(), 3U);

  const ShapeGroup& sides = icon->Shapes[0];
  EXPECT_EQ(sides.ShapeType, "sides");
  // Colour digit 4 gives index 4, the dark colour. The corners follow with 7 % 5 = 2, the light
  // grey.
  EXPECT_EQ(sides.Color.String(), "#9238a8");
  const std::int64_t sideRotations[] = {1, 2, 3, 0, 1, 2, 3, 0};
  // At size 64 the cells start at 6, 19, 32 and 45. Digit 3 is 9, and 9 % 4 = 1 is the first
  // rotation: cell (1,0) turned once becomes (0,2), pixel (6, 32); cell (2,0) turned twice becomes
  // (1,3), pixel (19, 45).
  const Point sideCells[] = {{6, 32}, {19, 45}, {6, 32}, {19, 45}, {19, 45}, {6, 32}, {19, 45}, {6, 32}};
  ASSERT_EQ(sides.Shapes.size(), 8U);
  for (std::size_t i = 0; i < 8; ++i) {
    const Shape& shape = sides.Shapes[i];
    EXPECT_EQ(shape.Type, "polygon");
    EXPECT_EQ(shape.Transform, (Transform{sideCells[i].X, sideCells[i].Y, 13, sideRotations[i]})) << i;
    EXPECT_EQ(shape.Points[2], (Point{0, 6.5}));  // outer shape 1
  }

  const ShapeGroup& corners = icon->Shapes[1];
  EXPECT_EQ(corners.ShapeType, "corners");
  EXPECT_EQ(corners.Color.String(), "#e8e8e8");
  // Digit 5 is e = 14, and 14 % 4 = 2 starts the count, which goes on 3, 0, 1.
  const std::int64_t cornerRotations[] = {2, 3, 0, 1};
  ASSERT_EQ(corners.Shapes.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(corners.Shapes[i].Type, "circle");
    EXPECT_EQ(corners.Shapes[i].Transform, (Transform{45, 45, 13, cornerRotations[i]}));
  }

  const ShapeGroup& centre = icon->Shapes[2];
  EXPECT_EQ(centre.ShapeType, "center");
  // Digit 10 is 0 and proposes the dark grey, but the sides already hold the dark colour, so the
  // centre falls back to index 1.
  EXPECT_EQ(centre.Color.String(), "#bf75d1");
  const Point centreCells[] = {{19, 19}, {32, 19}, {32, 32}, {19, 32}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(centre.Shapes[i].Transform, (Transform{centreCells[i].X, centreCells[i].Y, 13, 0}));
    EXPECT_EQ(centre.Shapes[i].Points.size(), 4U);
    EXPECT_EQ(centre.Shapes[i].Points[2], (Point{13, 13}));
  }
  EXPECT_EQ(icon->Config, DefaultColorConfig());
}

TEST(Generator, TinySizesKeepEveryGroupInZeroSizedCells) {
  Generator generator = NewDefaultGenerator();
  // The cell size is the inner width over 4, cut to a whole number, so it is 0 for widths below 4.
  for (const double size : {1.0, 2.0, 3.0}) {
    const IconRef icon = generator.Generate(kAbc, size).value();
    EXPECT_EQ(icon->Shapes.size(), 3U) << size;  // cells of size 0 still hold their shapes
    EXPECT_EQ(icon->Shapes[0].Shapes[0].Transform.size, 0);
  }
}

}  // namespace
}  // namespace visagen::engine
