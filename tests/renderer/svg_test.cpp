/*
 * Pins down the exact text of the SVG output, from single numbers up to whole documents. The
 * number tests fix how a double is rounded and printed, and the path tests fix how those numbers
 * are joined into path data. The renderer tests then check how shapes gathered by BeginShape and
 * the Add calls become one path per colour. Document assembly is also compared with a simple
 * reference built here on a sorted map. Comparisons are mostly byte for byte, so a change in
 * spacing, attribute order or digits fails them.
 */
#include "renderer/svg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace visagen::renderer {
namespace {

// Opening tag only: expected documents append their paths and the closing tag to it.
constexpr const char* kRoot64 =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)";

TEST(SvgValue, RoundsToOneDecimalHalvesAwayFromZero) {
  // 2.25 and -3.25 are exact in binary, so they are true ties and show halves moving away from
  // zero, to 2.3 and -3.3. Values that round to zero print "0" without a minus sign, as -0.04
  // does.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {10, "10"},
      {1000000, "1000000"},
      {7.5, "7.5"},
      {2.25, "2.3"},
      {-3.25, "-3.3"},
      {0.04, "0"},
      {-0.04, "0"},
      {-0.05, "-0.1"},
      {0.96, "1"},
      {123.456, "123.5"},
      {16.666666666666668, "16.7"},
      {12.0, "12"},
      {11.96, "12"},
      {-0.0, "0"},
      {0.05, "0.1"},
      {-7.5, "-7.5"},
      {9007199254740992.0, "9007199254740992"},
      {4503599627370497.0, "4503599627370497"},
      {281474976710656.5, "281474976710656.5"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(svgValue(value), text) << value;
  }
}

TEST(SvgValue, IsTotalBeyondTheIntegerRange) {
  // 1e19 is past the signed 64-bit maximum of about 9.22e18, so a conversion through such an
  // integer cannot produce these digits.
  EXPECT_EQ(svgValue(1e19), "10000000000000000000");
  EXPECT_EQ(svgValue(-1e19), "-10000000000000000000");
  const std::string huge = svgValue(1e300);
  EXPECT_EQ(huge.size(), 301U);
  // Only the leading digits are compared, because the double nearest to 1e300 is not exactly that
  // power of ten.
  EXPECT_EQ(huge.substr(0, 5), "10000");
  EXPECT_EQ(svgValue(std::numeric_limits<double>::max()).size(), 309U);  // ten times it overflows
  EXPECT_EQ(svgValue(-std::numeric_limits<double>::max()).size(), 310U);
  EXPECT_EQ(svgValue(std::nan("")), "NaN");
  EXPECT_EQ(svgValue(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(svgValue(-std::numeric_limits<double>::infinity()), "-Inf");
}

// Below 2^48 the shortcut through integer tenths must agree with the plain
// definition round(v * 10) / 10 formatted with one decimal.
TEST(SvgValue, AgreesWithThePlainDefinitionAcrossMagnitudes) {
  // Growing by a factor rather than a step covers small fractions as well as values on both sides
  // of 2^48.
  for (double magnitude = 1e-3; magnitude < 1e16; magnitude *= 1.37) {
    for (const double value : {magnitude, -magnitude, magnitude + 0.05, magnitude * 3.3}) {
      const double rounded = std::round(value * 10) / 10;
      char expected[64];
      if (rounded == std::trunc(rounded)) {
        // Replaces negative zero, which %.0f would print as "-0": -0.001 times ten rounds to -0.0.
        std::snprintf(expected, sizeof expected, "%.0f", rounded == 0 ? 0.0 : rounded);
      } else {
        std::snprintf(expected, sizeof expected, "%.1f", rounded);
      }
      EXPECT_EQ(svgValue(value), expected) << value;
    }
  }
}

TEST(SVGPath, WritesPolygonsAndCirclesWithoutSeparators) {
  SVGPath path;
  path.AddPolygon(std::vector<Point>{});
  EXPECT_EQ(path.DataString(), "");
  path.AddPolygon(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}});
  path.AddCircle({32, 32}, 8, false);
  path.AddPolygon(std::vector<Point>{{5, 5}});
  // The circle starts at its leftmost point, 32 - 8 = 24, and is closed by two relative half arcs
  // of 16 and -16. The empty polygon left no trace, while a single point still gives a move and a
  // close.
  EXPECT_EQ(path.DataString(), "M0 0L10 0L10 10ZM24 32a8,8 0 1,1 16,0a8,8 0 1,1 -16,0M5 5Z");
}

TEST(SVGPath, CircleFormatsEveryNumberOnItsOwn) {
  const auto circle = [](Point centre, double radius, bool ccw) {
    SVGPath path;
    path.AddCircle(centre, radius, ccw);
    return std::string(path.DataString());
  };
  EXPECT_EQ(circle({32, 32}, 8, true), "M24 32a8,8 0 1,0 16,0a8,8 0 1,0 -16,0");
  // Each number is rounded from its unrounded value: 10 - 2.25 = 7.75 gives 7.8, and the diameter
  // is 4.5, not twice the printed radius of 2.3.
  EXPECT_EQ(circle({10, 10}, 2.25, false), "M7.8 10a2.3,2.3 0 1,1 4.5,0a2.3,2.3 0 1,1 -4.5,0");
  // The minus of the second arc stays even at zero, although svgValue prints -0.0 as "0".
  EXPECT_EQ(circle({5, 5}, 0, false), "M5 5a0,0 0 1,1 0,0a0,0 0 1,1 -0,0");
}

TEST(SVGRenderer, WritesOnePathPerColourSortedByText) {
  SVGRenderer svg = NewSVGRenderer(64);
  svg.BeginShape("#4a8bd1");
  svg.AddPolygon(std::vector<Point>{{0, 0}, {10, 0}, {0, 10}});
  svg.BeginShape("#2a5b8f");
  svg.AddCircle({32, 32}, 8, false);
  // Returning to an earlier colour extends that colour's path instead of starting a second one.
  svg.BeginShape("#4a8bd1");
  svg.AddPolygon(std::vector<Point>{{1, 1}, {2, 1}, {1, 2}});
  EXPECT_EQ(svg.ToSVG(), std::string(kRoot64) + R"(<path fill="#2a5b8f" d="M24 32a8,8 0 1,1 16,0a8,8 0 1,1 -16,0"/>)"
                                                R"(<path fill="#4a8bd1" d="M0 0L10 0L0 10ZM1 1L2 1L1 2Z"/></svg>)");
  // Writing the document must not use up or alter the collected shapes.
  EXPECT_EQ(svg.ToSVG(), svg.ToSVG());
}

TEST(SVGRenderer, SortsByBytesAndKeepsCaseDistinct) {
  SVGRenderer svg = NewSVGRenderer(8);
  for (const char* colour : {"#ffffff", "#00ff00", "#FFFFFF", "#fff"}) {
    svg.BeginShape(colour);
    svg.AddPolygon(std::vector<Point>{{0, 0}, {1, 0}, {0, 1}});
  }
  const std::string doc = svg.ToSVG();
  // The closing quote in the search text keeps "#fff" from matching inside "#ffffff".
  const auto at = [&](const char* colour) { return doc.find(std::string("fill=\"") + colour + "\""); };
  EXPECT_LT(at("#00ff00"), at("#FFFFFF"));
  EXPECT_LT(at("#FFFFFF"), at("#fff"));
  EXPECT_LT(at("#fff"), at("#ffffff"));
}

// The document as defined, through a map sorted by bytes.
std::string plainDocument(std::string_view root, const std::vector<PathPiece>& pieces) {
  std::map<std::string, std::string> paths;
  for (const PathPiece& piece : pieces) {
    // Pieces of equal colour are joined in list order, so only the colours are sorted, not the
    // data within one.
    paths[std::string(piece.color)] += piece.data;
  }
  std::string document(root);
  for (const auto& [color, data] : paths) {
    // Only empty data drops an entry; an empty colour that has data is still written at this
    // level.
    if (!data.empty()) {
      document += "<path fill=\"" + color + "\" d=\"" + data + "\"/>";
    }
  }
  return document + "</svg>";
}

TEST(WriteSVGDocument, SortsAndJoinsEveryListOfUpToFourPieces) {
  // Colours that tie on their first bytes: prefixes, a zero byte, texts
  // longer than eight bytes that share them, bytes above 0x7f, and equal texts.
  const std::string colours[] = {"#a83838", "#545454", "#a8383", "#a83838ff", "#a83838fe", std::string("#a8\0", 4),
                                 "#a8",     "\xff",    ""};
  const std::string data[] = {"M0 0Z", "", "M1 1L2 2Z", "M3 3Z"};
  std::vector<PathPiece> pieces;
  std::size_t lists = 0;
  // Walks all colour sequences depth first, receiving itself as an argument so that it can
  // recurse. Each list is checked before it is extended, which covers the shorter lengths and the
  // empty list too.
  const auto each = [&](const auto& self, std::size_t length) -> void {
    EXPECT_EQ(WriteSVGDocument(kRoot64, {}, pieces), plainDocument(kRoot64, pieces));
    ++lists;
    if (length == 4) {
      return;
    }
    for (const std::string& colour : colours) {
      // Varies the data with the running count, so empty data meets different colours and
      // positions. The first push has lists = 1 and length = 0 and takes data[1], the empty one.
      pieces.push_back({colour, data[(lists + length) % 4]});
      self(self, length + 1);
      pieces.pop_back();
    }
  };
  each(each, 0);
  // Nine colours give 9^n lists of length n, so the sum proves that no list was skipped.
  EXPECT_EQ(lists, 1 + 9 + 81 + 729 + 6561U);
}

TEST(SVGRenderer, DropsShapesWithoutAColourAndEmptyPaths) {
  SVGRenderer svg = NewSVGRenderer(64);
  // No colour is set yet, which must act like the empty colour below.
  svg.AddPolygon(std::vector<Point>{{0, 0}, {1, 0}, {0, 1}});  // before any BeginShape
  svg.BeginShape("");
  svg.AddCircle({1, 1}, 1, false);
  svg.BeginShape("#123456");
  svg.AddPolygon(std::vector<Point>{});
  svg.BeginShape("#abcdef");
  EXPECT_EQ(svg.ToSVG(), std::string(kRoot64) + "</svg>");
}

TEST(SVGRenderer, WritesTheBackgroundBeforeThePaths) {
  const auto withBackground = [](const char* colour, double opacity) {
    SVGRenderer svg = NewSVGRenderer(64);
    svg.BeginShape("#000000");
    svg.AddPolygon(std::vector<Point>{{0, 0}, {1, 0}, {0, 1}});
    svg.SetBackground(colour, opacity);  // late, yet written first
    std::string doc = svg.ToSVG();
    // Cuts out what lies between the root tag and the first path; the polygon above is there so
    // that a path exists to find.
    return doc.substr(std::string(kRoot64).size(), doc.find("<path") - std::string(kRoot64).size());
  };
  EXPECT_EQ(withBackground("#fff", 1), R"(<rect width="100%" height="100%" fill="#fff"/>)");
  EXPECT_EQ(withBackground("#fff", 1.5), R"(<rect width="100%" height="100%" fill="#fff"/>)");
  EXPECT_EQ(withBackground("#fff", 0.5), R"(<rect width="100%" height="100%" fill="#fff" opacity="0.50"/>)");
  // Any opacity above zero keeps the rectangle, even when two decimals show it as 0.00.
  EXPECT_EQ(withBackground("#fff", 0.004), R"(<rect width="100%" height="100%" fill="#fff" opacity="0.00"/>)");
  EXPECT_EQ(withBackground("not a colour", 1), R"(<rect width="100%" height="100%" fill="not a colour"/>)");
  EXPECT_EQ(withBackground("#fff", 0), "");
  EXPECT_EQ(withBackground("#fff", -1), "");
  // NaN compares false with everything, so a rewritten test such as "skip if opacity <= 0" would
  // let it through.
  EXPECT_EQ(withBackground("#fff", std::nan("")), "");
  EXPECT_EQ(withBackground("", 1), "");
}

TEST(SVGRenderer, WritesAnySizeInTheRootElement) {
  EXPECT_EQ(NewSVGRenderer(0).ToSVG(),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0" viewBox="0 0 0 0"></svg>)");
  // Sizes are written as given, with no clamping of zero or negative values.
  EXPECT_EQ(NewSVGRenderer(-3).ToSVG(),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="-3" height="-3" viewBox="0 0 -3 -3"></svg>)");
}

TEST(BaseRenderer, StoresWhatItIsGiven) {
  BaseRenderer base = NewBaseRenderer(42);
  EXPECT_EQ(base.GetSize(), 42);
  EXPECT_EQ(base.GetCurrentColor(), "");
  EXPECT_EQ(base.GetBackground().color, "");
  EXPECT_EQ(base.GetBackground().opacity, 0);
  base.SetBackground("#abc", 1.5);
  base.BeginShape("#def");
  EXPECT_EQ(base.GetBackground().color, "#abc");
  // Opacity is stored unclamped, here 1.5 and later -1; the range only matters when the background
  // is written.
  EXPECT_EQ(base.GetBackground().opacity, 1.5);
  EXPECT_EQ(base.GetCurrentColor(), "#def");
  base.SetBackground("#123", -1);
  EXPECT_EQ(base.GetBackground().opacity, -1);
}

}  // namespace
}  // namespace visagen::renderer
