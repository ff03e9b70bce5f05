// The SVG document drawn by a real SVG renderer (rsvg-convert) against the
// PNG of the same icon.
//
// rsvg-convert anti-aliases and places edges exactly; the PNG painter rounds
// every vertex, centre and radius to whole pixels (up to half a pixel each)
// and paints both ends of each span (one pixel more), so its edges may lie up
// to two pixels from the true ones. The comparison therefore skips every
// pixel within two pixels of a colour change in the rsvg picture and asks
// the rest, at least half the picture, to have exactly the same colour in
// both (tests/support/image_compare.hpp). A wrong colour, even by one step,
// a missing or extra shape or hole, or a shape of another outline changes
// pixels well inside some region and fails.
//
// In the SVG all shapes of one colour form one path and paths are sorted by
// colour text, while the PNG paints the groups in drawing order. The two
// agree only because shapes of different groups never overlap, which the
// first test checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/generator.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
#include "support/image_compare.hpp"
#include "support/png_decode.hpp"
#include "support/rsvg.hpp"
#include "visagen/export.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

using testing::CompareAwayFromEdges;
using testing::Comparison;
using testing::DecodedPNG;

constexpr testing::CompareTolerance kTolerance{.edgeBand = 2, .channel = 0, .settledPercent = 50};

// ---- shapes of different groups never overlap -------------------------------

struct Box {
  double left, top, right, bottom;

  [[nodiscard]] bool contains(const Box& b) const {
    return b.left >= left && b.right <= right && b.top >= top && b.bottom <= bottom;
  }
  [[nodiscard]] bool overlaps(const Box& b) const {
    return b.left < right && left < b.right && b.top < bottom && top < b.bottom;
  }
};

Box cellOf(const engine::Shape& shape) {
  const engine::Transform& t = shape.Transform;
  return {t.x, t.y, t.x + t.size, t.y + t.size};
}

// The image box of a shape as the export walk places it.
Box boundsOf(const engine::Shape& shape) {
  if (shape.Type == "circle") {
    const renderer::Point c = detail::toImage(shape.Transform, shape.Points[0]);
    const double r = shape.Points[1].X;
    return {c.X - r, c.Y - r, c.X + r, c.Y + r};
  }
  Box box{1e300, 1e300, -1e300, -1e300};
  for (const engine::Point& point : shape.Points) {
    const renderer::Point p = detail::toImage(shape.Transform, point);
    box = {std::min(box.left, p.X), std::min(box.top, p.Y), std::max(box.right, p.X), std::max(box.bottom, p.Y)};
  }
  return box;
}

// The boxes a group may paint: each side or corner shape its own cell, the
// centre shapes (one of which spreads over several cells) the block of the
// four centre cells. Fails the test when a shape leaves them.
std::vector<Box> groupRegions(const engine::ShapeGroup& group, const std::string& label) {
  std::vector<Box> regions;
  for (const engine::Shape& shape : group.Shapes) {
    regions.push_back(cellOf(shape));
  }
  if (group.ShapeType == "center" && !regions.empty()) {
    Box block = regions.front();
    for (const Box& cell : regions) {
      block = {std::min(block.left, cell.left), std::min(block.top, cell.top), std::max(block.right, cell.right),
               std::max(block.bottom, cell.bottom)};
    }
    regions = {block};
  }
  for (const engine::Shape& shape : group.Shapes) {
    if (shape.Type == "empty") {
      continue;
    }
    const Box bounds = boundsOf(shape);
    const bool inside = std::any_of(regions.begin(), regions.end(), [&](const Box& r) { return r.contains(bounds); });
    EXPECT_TRUE(inside) << label << ": a " << std::string_view(shape.Type) << " of the "
                        << std::string_view(group.ShapeType) << " leaves its cells";
  }
  return regions;
}

TEST(RealRendererPremise, ShapesOfDifferentGroupsNeverOverlap) {
  int icons = 0;
  for (int v = 0; v < 300; ++v) {
    for (const double size : {64.0, 100.0, 200.0}) {
      const std::string label = "value-" + std::to_string(v) + " at " + std::to_string(size);
      engine::Generator generator = engine::NewDefaultGenerator();
      const engine::IconRef icon = generator.Generate(ComputeHash("value-" + std::to_string(v)), size).value();
      std::vector<std::vector<Box>> regions;
      for (const engine::ShapeGroup& group : icon->Shapes) {
        regions.push_back(groupRegions(group, label));
      }
      for (std::size_t a = 0; a < regions.size(); ++a) {
        for (std::size_t b = a + 1; b < regions.size(); ++b) {
          if (icon->Shapes[a].Color.String() == icon->Shapes[b].Color.String()) {
            continue;  // one path in the SVG, one colour in the PNG: order cannot show
          }
          for (const Box& x : regions[a]) {
            for (const Box& y : regions[b]) {
              ASSERT_FALSE(x.overlaps(y)) << label << ": " << std::string_view(icon->Shapes[a].ShapeType) << " and "
                                          << std::string_view(icon->Shapes[b].ShapeType) << " overlap";
            }
          }
        }
      }
      ++icons;
    }
  }
  EXPECT_EQ(icons, 900);
}

// ---- rsvg-convert against the PNG -------------------------------------------

class RealRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> found = testing::FindRsvgConvert();
    if (!found && VISAGEN_REQUIRE_TEST_TOOLS) {
      FAIL() << "rsvg-convert is not on PATH: install Debian's librsvg2-bin (tools/install-packages.sh test)";
    }
    if (!found) {
      GTEST_SKIP() << "rsvg-convert is not on PATH (Debian package librsvg2-bin), so no real renderer checks the SVG";
    }
    tool_ = *found;
  }

  [[nodiscard]] DecodedPNG rsvg(const std::string& svg, std::int64_t size) const {
    Result<DecodedPNG> image = testing::RenderWithRsvg(tool_, svg, size);
    EXPECT_TRUE(image) << image.error().message();
    return image ? std::move(image).value() : DecodedPNG{};
  }

  std::string tool_;
};

std::string describe(const Comparison& c) {
  return std::to_string(c.settled) + " of " + std::to_string(c.pixels) + " pixels compared, " +
         std::to_string(c.mismatched) + " differ; " + c.problem;
}

// Values that draw every shape of the catalogue at least twice: each of the
// 14 centre shapes (hash digit 1) and each of the 4 outer shapes for the
// sides (digit 2) and the corners (digit 4).
std::vector<std::string> catalogueValues() {
  std::array<int, 14> centre{};
  std::array<int, 4> sides{};
  std::array<int, 4> corners{};
  const auto complete = [&] {
    return std::all_of(centre.begin(), centre.end(), [](int n) { return n >= 2; }) &&
           std::all_of(sides.begin(), sides.end(), [](int n) { return n >= 2; }) &&
           std::all_of(corners.begin(), corners.end(), [](int n) { return n >= 2; });
  };
  std::vector<std::string> values;
  for (int v = 0; v < 1000 && !complete(); ++v) {
    std::string value = "value-" + std::to_string(v);
    const std::string hash = ComputeHash(value);
    int& c = centre[engine::Generator::parseHex(hash, 1, 1) % 14];
    int& s = sides[engine::Generator::parseHex(hash, 2, 1) % 4];
    int& k = corners[engine::Generator::parseHex(hash, 4, 1) % 4];
    if (c < 2 || s < 2 || k < 2) {
      ++c;
      ++s;
      ++k;
      values.push_back(std::move(value));
    }
  }
  EXPECT_TRUE(complete()) << "the first 1000 values do not draw the whole catalogue twice";
  return values;
}

TEST_F(RealRenderer, SVGAndPNGShowTheSameColoursInTheSamePlaces) {
  // Sizes with whole, half and odd pixel coordinates; below about 100 pixels
  // the shapes are too small to leave much that is two pixels from an edge.
  const std::int64_t sizes[] = {100, 128, 150, 177, 200, 256};
  std::vector<std::string> values = catalogueValues();
  values.insert(values.end(), {"", "alice", "abc", "\xC3\xA9t\xC3\xA9"});
  std::size_t n = 0;
  for (const std::string& value : values) {
    const std::int64_t size = sizes[n++ % std::size(sizes)];
    const Icon icon = Generate(value, size).value();
    const DecodedPNG reference = rsvg(icon.ToSVG().value(), size);
    const DecodedPNG candidate = testing::DecodePNG(icon.ToPNG().value());
    const Comparison result = CompareAwayFromEdges(reference, candidate, kTolerance);
    EXPECT_TRUE(result.Agrees(kTolerance)) << '"' << value << "\" at " << size << ": " << describe(result);
  }
  EXPECT_GE(values.size(), 30U);
}

// The comparison is sharp enough to see what could go wrong in an export.
TEST_F(RealRenderer, SeesAnotherValueAWrongColourAndAMissingGroup) {
  const std::int64_t size = 128;
  for (const char* value : {"alice", "bob", "value-7", "value-12"}) {
    const Icon icon = Generate(value, size).value();
    const std::string svg = icon.ToSVG().value();
    const DecodedPNG png = testing::DecodePNG(icon.ToPNG().value());

    const DecodedPNG otherValue = testing::DecodePNG(Generate(std::string(value) + "!", size)->ToPNG().value());
    EXPECT_FALSE(CompareAwayFromEdges(rsvg(svg, size), otherValue, kTolerance).Agrees(kTolerance)) << value;

    // The first path's blue one step off: the lowest bit of its last digit flipped.
    std::string recoloured = svg;
    const std::size_t digit = recoloured.find("<path fill=\"#") + 18;
    constexpr std::string_view kHex = "0123456789abcdef";
    recoloured[digit] = kHex[kHex.find(recoloured[digit]) ^ 1U];
    EXPECT_FALSE(CompareAwayFromEdges(rsvg(recoloured, size), png, kTolerance).Agrees(kTolerance)) << value;

    // Without its last path.
    std::string missing = svg;
    missing.erase(missing.rfind("<path"), missing.rfind("</svg>") - missing.rfind("<path"));
    EXPECT_FALSE(CompareAwayFromEdges(rsvg(missing, size), png, kTolerance).Agrees(kTolerance)) << value;
  }
}

// The catalogue's icons have no holes (the generator keeps one primitive per
// cell), so the renderers are fed a square with a hole cut by an inverted
// circle directly, as the export walk would feed them.
struct Holed {
  bool svgHole;
  bool pngHole;
};

template <class Renderer>
void drawHoledSquare(Renderer& renderer, bool hole) {
  renderer.BeginShape("#2a5b8f");
  const std::array<renderer::Point, 4> square = {{{20, 20}, {108, 20}, {108, 108}, {20, 108}}};
  renderer.AddPolygon(square);
  renderer.AddCircle({64.5, 64.5}, 30.5, hole);
}

TEST_F(RealRenderer, SeesAMissingHole) {
  const std::int64_t size = 128;
  const Holed cases[] = {{true, true}, {false, false}, {true, false}, {false, true}};
  for (const Holed& c : cases) {
    renderer::SVGRenderer svg = renderer::NewSVGRenderer(size);
    drawHoledSquare(svg, c.svgHole);
    const std::unique_ptr<renderer::PNGRenderer> png = renderer::NewPNGRenderer(size).value();
    drawHoledSquare(*png, c.pngHole);
    const Comparison result =
        CompareAwayFromEdges(rsvg(svg.ToSVG(), size), testing::DecodePNG(png->ToPNG().value()), kTolerance);
    EXPECT_EQ(result.Agrees(kTolerance), c.svgHole == c.pngHole)
        << "SVG hole " << c.svgHole << ", PNG hole " << c.pngHole << ": " << describe(result);
  }
}

}  // namespace
}  // namespace visagen

// ---- the anti-aliased PNG against rsvg-convert, over white -------------------

namespace visagen {
namespace {

// A sample of what tools/antialias_table.cpp measures over 300 values: the
// anti-aliased PNG over white within 48 levels of rsvg's rendering of the
// SVG in every channel, and within 1 level on average at each size. The
// default raster, the same way, is off by up to 209 levels.
TEST_F(RealRenderer, AntiAliasedPNGIsWithinAFewLevelsOfTheSVG) {
  Style smooth;
  smooth.AntiAlias = true;
  std::vector<std::string> values = catalogueValues();
  values.insert(values.end(), {"alice", "abc"});
  for (const std::int64_t size : {16, 32, 64, 200}) {
    std::uint64_t total = 0;
    std::size_t channels = 0;
    int plainLargest = 0;
    for (const std::string& value : values) {
      const DecodedPNG reference = rsvg(Generate(value, size)->ToSVG().value(), size);
      const testing::OverWhite off =
          testing::CompareOverWhite(reference, testing::DecodePNG(Generate(value, size, smooth)->ToPNG().value()));
      ASSERT_TRUE(off.ok) << value << " at " << size;
      EXPECT_LE(off.largest, 48) << '"' << value << "\" at " << size;
      total += off.total;
      channels += off.channels;
      const testing::OverWhite plain =
          testing::CompareOverWhite(reference, testing::DecodePNG(Generate(value, size)->ToPNG().value()));
      plainLargest = std::max(plainLargest, plain.largest);
    }
    EXPECT_LE(static_cast<double>(total) / static_cast<double>(channels), 1.0) << "mean at " << size;
    EXPECT_GT(plainLargest, 48) << "the comparison cannot tell the plain raster from the smooth one at " << size;
  }
}

}  // namespace
}  // namespace visagen
