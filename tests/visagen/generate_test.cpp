/*
 * Checks icon generation and export from the public handle down to single pixels. The Generate and
 * Icon tests use the public calls and compare whole documents, messages and decoded files. The
 * export walk tests build engine icons by hand and feed them to a Recorder, which turns the
 * drawing calls into text; the Exports tests feed the same walk to the real SVG and PNG renderers.
 * The concurrency tests compare results made on many threads with references made on one thread
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/generator.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
#include "support/png_decode.hpp"
#include "visagen/export.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

// The adjacent literals join into one string without line breaks. It is compared byte for byte, so
// a change in number format, path order or colour shows up. The third path holds the same circle
// four times, and each copy belongs to the expected output.
constexpr const char* kAbc64 =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<path fill="#9238a8" d="M6 45L6 32L12.5 32ZM19 45L32 45L32 51.5ZM19 32L19 45L12.5 45ZM32 58L19 58L19 51.5Z)"
    R"(M19 58L19 45L25.5 45ZM6 32L19 32L19 38.5ZM32 45L32 58L25.5 58ZM19 45L6 45L6 38.5Z"/>)"
    R"(<path fill="#bf75d1" d="M19 19L32 19L32 32L19 32ZM32 19L45 19L45 32L32 32ZM32 32L45 32L45 45L32 45Z)"
    R"(M19 32L32 32L32 45L19 45Z"/>)"
    R"(<path fill="#e8e8e8" d="M47.2 51.5a4.3,4.3 0 1,1 8.7,0a4.3,4.3 0 1,1 -8.7,0)"
    R"(M47.2 51.5a4.3,4.3 0 1,1 8.7,0a4.3,4.3 0 1,1 -8.7,0M47.2 51.5a4.3,4.3 0 1,1 8.7,0a4.3,4.3 0 1,1 -8.7,0)"
    R"(M47.2 51.5a4.3,4.3 0 1,1 8.7,0a4.3,4.3 0 1,1 -8.7,0"/></svg>)";

TEST(Generate, ReproducesTheDocumentOfAbcAt64) {
  const Result<Icon> icon = Generate("abc", 64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->ToSVG().value(), kAbc64);
}

TEST(Generate, ReportsTheEngineErrorsAndTheSizeLimit) {
  EXPECT_EQ(Generate("x", 0).error().message(), "size must be positive, got 0.000000");
  EXPECT_EQ(Generate("x", -1).error().message(), "size must be positive, got -1.000000");
  // The lower bound reports the size with six decimals, the upper one as an integer. INT64_MIN is
  // a power of two, so its digits survive the floating-point form exactly.
  EXPECT_EQ(Generate("x", INT64_MIN).error().message(), "size must be positive, got -9223372036854775808.000000");
  // The limit is 2^53. One more has no double of its own and would round back to the limit, so the
  // exact digits in this message need the integer value.
  EXPECT_EQ(Generate("x", kMaxSize + 1).error().message(),
            "size must be at most 9007199254740992, got 9007199254740993");
  EXPECT_EQ(Generate("x", INT64_MAX).error().message(),
            "size must be at most 9007199254740992, got 9223372036854775807");
  EXPECT_TRUE(Generate("x", 1));
  EXPECT_TRUE(Generate("", 1));  // the empty value has a hash too
}

TEST(Generate, WorksAtTheLargestSizeAsSVG) {
  const Result<Icon> icon = Generate("x", kMaxSize);
  ASSERT_TRUE(icon);
  const std::string svg = icon->ToSVG().value();
  EXPECT_NE(svg.find(R"(width="9007199254740992")"), std::string::npos);
  // The PNG limit is lower and is met only on export: the same handle has just given an SVG.
  EXPECT_EQ(icon->ToPNG().error().message(), "PNG size must be at most 16384, got 9007199254740992");
}

TEST(Icon, HandlesAreIndependentButExportAlike) {
  const Icon a = Generate("alice", 100).value();
  const Icon b = Generate("alice", 100).value();
  EXPECT_EQ(a.ToSVG().value(), b.ToSVG().value());
  // Exporting one handle twice shows that an export leaves the icon as it was.
  EXPECT_EQ(a.ToSVG().value(), a.ToSVG().value());
  EXPECT_EQ(a.ToPNG().value(), b.ToPNG().value());
  EXPECT_EQ(a.ToPNG().value(), a.ToPNG().value());
  const Icon copy = a;  // NOLINT(performance-unnecessary-copy-initialization): copies must share the icon
  EXPECT_EQ(copy.ToSVG().value(), a.ToSVG().value());
}

TEST(Icon, DefaultHandleExportsNothing) {
  // A handle without an icon exports successfully with empty results, so value() can be called on
  // both.
  const Icon none;
  EXPECT_FALSE(none.has_icon());
  EXPECT_EQ(none.ToSVG().value(), "");
  EXPECT_TRUE(none.ToPNG().value().empty());
}

TEST(Icon, PNGIsTheSizeAskedForAndTransparentWhereNothingIsPainted) {
  const testing::DecodedPNG file = testing::DecodePNG(Generate("alice", 200)->ToPNG().value());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.width, 200U);
  EXPECT_EQ(file.height, 200U);
  // Colour type 6 is RGBA in the PNG format. Index 3 below is the alpha byte of the first pixel,
  // at the top left.
  EXPECT_EQ(file.colorType, 6);
  EXPECT_EQ(file.rgba[3], 0);  // the padding corner
}

// ---- the export walk, fed to a recorder ------------------------------------

std::string xy(renderer::Point p) {
  // The casts drop fractions toward zero, so the recorded text shows whole coordinates only.
  std::string text = std::to_string(static_cast<int>(p.X));
  text += ',';
  text += std::to_string(static_cast<int>(p.Y));
  return text;
}

// Has the methods that drawIcon calls on a renderer, and writes each call down as one line of
// text. A test can then compare the order and the arguments of all calls at once.
struct Recorder {
  std::vector<std::string> calls;
  void SetBackground(std::string_view colour, double opacity) {
    calls.push_back("background " + std::string(colour) + " " + std::to_string(opacity));
  }
  void BeginShape(std::string_view colour) { calls.push_back("begin " + std::string(colour)); }
  void AddPolygon(std::span<const renderer::Point> points) {
    std::string call = "polygon";
    for (const auto& p : points) {
      call += ' ';
      call += xy(p);
    }
    calls.push_back(call);
  }
  void AddCircle(renderer::Point centre, double radius, bool invert) {
    std::string call = "circle ";
    call += xy(centre);
    call += " r";
    call += std::to_string(static_cast<int>(radius));
    // Only an inverted circle gets a suffix, so a plain one ends with its radius.
    call += invert ? " inverted" : "";
    calls.push_back(call);
  }
};

engine::Shape shape(std::string type, std::initializer_list<engine::Point> points, engine::Transform transform = {},
                    bool invert = false) {
  engine::Shape s;
  s.Type = std::move(type);
  s.Points = points;
  s.Transform = transform;
  s.Invert = invert;
  return s;
}

engine::ShapeGroup group(std::uint8_t red, std::initializer_list<engine::Shape> shapes) {
  engine::ShapeGroup g;
  // The last four values are red, green, blue and alpha, so group(0x11, ...) is recorded as "begin
  // #110000". Groups in these tests differ in red alone.
  g.Color = {0, 0, 0, red, 0, 0, 255};
  for (const auto& s : shapes) {
    g.Shapes.push_back(s);
  }
  return g;
}

std::vector<std::string> walk(const engine::Icon& icon) {
  Recorder recorder;
  detail::drawIcon(icon, recorder);
  return recorder.calls;
}

using Calls = std::vector<std::string>;

TEST(ExportWalk, FeedsGroupsAndShapesInOrderAndSkipsTheRest) {
  engine::Icon icon;
  icon.Size = 20;
  // The transform {10, 20, 8, 1} makes a quarter turn in a square of side 8 at (10, 20): x becomes
  // 10 + 8 - y and y becomes 20 + x. So (1, 2) lands on (16, 21), (3, 4) on (14, 23) and (5, 6) on
  // (12, 25).
  icon.Shapes.push_back(group(0x11, {shape("empty", {}), shape("polygon", {{1, 2}, {3, 4}, {5, 6}}, {10, 20, 8, 1})}));
  icon.Shapes.push_back(group(0x22, {shape("empty", {})}));
  // A circle takes its centre from the first point and its radius from the x of the second, here
  // 3; the third point is ignored. Type names must match exactly, so "Circle" is skipped like
  // "square".
  icon.Shapes.push_back(
      group(0x11, {shape("circle", {{1, 2}}),  // one point: skipped
                   shape("circle", {{1, 2}, {3, 9}, {7, 7}}, {10, 20, 8, 1}, true), shape("Circle", {{1, 2}, {3, 3}}),
                   shape("square", {{1, 2}, {3, 3}}), shape("polygon", {})}));
  // A group begins even when none of its shapes is drawn, as #220000 shows, and a polygon without
  // points is still passed on.
  EXPECT_EQ(walk(icon), (Calls{"begin #110000", "polygon 16,21 14,23 12,25", "begin #220000", "begin #110000",
                               "circle 16,21 r3 inverted", "polygon"}));
}

TEST(ExportWalk, SetsAConfiguredBackgroundOnceOpaqueFirst) {
  engine::Icon icon;
  icon.Config.BackColor = engine::Color{0, 0, 0, 0xaa, 0xbb, 0xcc, 0x80};
  icon.Shapes.push_back(group(0x11, {}));
  // The alpha 0x80 travels inside the colour string while the separate opacity stays at 1.
  EXPECT_EQ(walk(icon), (Calls{"background #aabbcc80 1.000000", "begin #110000"}));
}

TEST(ExportWalk, TruncatesTheIconSize) {
  engine::Icon icon;
  // 99.9 tells truncation from rounding, which would give 100.
  icon.Size = 99.9;
  EXPECT_EQ(detail::iconSize(icon), 99);
}

TEST(Exports, SameColourGroupsShareAPathAndNoGroupsGiveAnEmptyDocument) {
  engine::Icon icon;
  icon.Size = 20;
  icon.Shapes.push_back(group(0x11, {shape("polygon", {{0, 0}, {1, 0}, {1, 1}})}));
  icon.Shapes.push_back(group(0x11, {shape("polygon", {{2, 2}, {3, 2}, {3, 3}})}));
  renderer::SVGRenderer svg = renderer::NewSVGRenderer(detail::iconSize(icon));
  detail::drawIcon(icon, svg);
  // Both groups end up in one path element, each polygon as a closed subpath of its own, in the
  // order they were added.
  EXPECT_EQ(svg.ToSVG(), R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
                         R"(<path fill="#110000" d="M0 0L1 0L1 1ZM2 2L3 2L3 3Z"/></svg>)");
  // An icon without groups or background adds nothing, so only the svg element remains.
  renderer::SVGRenderer empty = renderer::NewSVGRenderer(20);
  detail::drawIcon(engine::Icon{}, empty);
  EXPECT_EQ(empty.ToSVG(),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20"></svg>)");
}

TEST(Exports, BackgroundShowsWhereNothingIsPaintedOrCleared) {
  engine::Icon icon;
  icon.Size = 10;
  icon.Config.BackColor = engine::Color{0, 0, 0, 0, 0, 255, 255};
  icon.Shapes.push_back(
      group(0xff, {shape("polygon", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}), shape("circle", {{7, 7}, {1, 1}}, {}, true)}));
  auto png = renderer::NewPNGRenderer(10).value();
  detail::drawIcon(icon, *png);
  EXPECT_EQ(png->raster().At(2, 2), (renderer::RGBA{255, 0, 0, 255}));
  EXPECT_EQ(png->raster().At(9, 0), (renderer::RGBA{0, 0, 255, 255}));
  // The inverted circle clears down to full transparency: the opaque blue background does not show
  // through it.
  EXPECT_EQ(png->raster().At(7, 7), (renderer::RGBA{0, 0, 0, 0}));
}

// The decoded file holds exactly the rasteriser's pixels, for many values
// and sizes, in both colour types: without a background (RGBA), over an
// opaque one (RGB) and over a translucent one (RGBA again).
TEST(Exports, PNGPixelsEqualTheRaster) {
  const std::optional<engine::Color> backgrounds[] = {
      std::nullopt,
      engine::Color{0, 0, 0, 0xf0, 0x20, 0x80, 255},
      engine::Color{0, 0, 0, 0x10, 0x90, 0x30, 200},
  };
  // Small and odd sizes stand beside powers of two, so that rows of many different lengths pass
  // through the encoder.
  const std::int64_t sizes[] = {1, 2, 3, 7, 16, 31, 64, 99, 128, 200};
  int checked = 0;
  int rgbFiles = 0;
  for (const std::optional<engine::Color>& background : backgrounds) {
    engine::ColorConfig config = engine::DefaultColorConfig();
    config.BackColor = background;
    for (int v = 0; v < 30; ++v) {
      for (const std::int64_t size : sizes) {
        engine::Generator generator = engine::NewGenerator(config);
        // Goes through the engine instead of Generate, because the background has to come in with
        // the configuration.
        const engine::IconRef icon =
            generator.Generate(ComputeHash("value-" + std::to_string(v)), static_cast<double>(size)).value();
        auto png = renderer::NewPNGRenderer(size).value();
        detail::drawIcon(*icon, *png);
        const testing::DecodedPNG file = testing::DecodePNG(png->ToPNG().value());
        ASSERT_TRUE(file.ok);
        ASSERT_EQ(file.width, static_cast<std::uint32_t>(size));
        const std::uint8_t* raster = png->raster().bytes();
        bool opaque = true;
        // Starting at 3 in steps of 4 visits the alpha bytes alone; a single one below 255 makes
        // the picture not opaque.
        for (std::size_t i = 3; i < file.rgba.size(); i += 4) {
          opaque = opaque && raster[i] == 255;
        }
        // Colour type 2 is RGB without alpha. The expected type follows from the pixels themselves
        // and not from the configured background.
        ASSERT_EQ(file.colorType, opaque ? 2 : 6) << v << " " << size;
        rgbFiles += opaque ? 1 : 0;
        for (std::size_t i = 0; i < file.rgba.size(); i += 4) {
          // Where the raster's alpha is 0, the file must hold zeros in all four bytes, whatever
          // colour the raster keeps there.
          const bool clear = raster[i + 3] == 0;
          for (std::size_t b = 0; b < 4; ++b) {
            ASSERT_EQ(file.rgba[i + b], clear ? 0 : raster[i + b])
                << file.colorType << " " << v << " " << size << " " << i;
          }
        }
        ++checked;
      }
    }
  }
  // 3 backgrounds times 30 values times 10 sizes make 900, which shows that no combination was
  // left out.
  EXPECT_EQ(checked, 900);
  // A lower bound rather than an equality, since a picture over another background would count too
  // if all its pixels were opaque.
  EXPECT_GE(rgbFiles, 300);  // every file over the opaque background
}

TEST(Concurrency, ManyThreadsExportOneHandleAlike) {
  const Icon icon = Generate("shared", 128).value();
  const std::string svg = icon.ToSVG().value();
  const std::vector<std::uint8_t> png = icon.ToPNG().value();
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the test reads them after
  // the joins.
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        mismatches[t] += icon.ToSVG().value() != svg ? 1 : 0;
        mismatches[t] += icon.ToPNG().value() != png ? 1 : 0;
        mismatches[t] += Generate("shared", 128)->ToSVG().value() != svg ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const int m : mismatches) {
    EXPECT_EQ(m, 0);
  }
}

// Sixteen threads at once, many times over: each exports handles that all of
// them share (in both formats, so the buffer pool and the shared icons are
// contended) and generates pictures of the same values afresh and of a value
// of its own. Every result equals what one thread made before they started.
TEST(Concurrency, SixteenThreadsAgreeWithOneThread) {
  constexpr std::size_t kThreads = 16;
  constexpr int kRounds = 6;
  struct Picture {
    std::string value;
    std::int64_t size;
    Icon icon;
    std::string svg;
    std::vector<std::uint8_t> png;
  };
  // Makes the reference results on the calling thread. Both exports are taken before the icon is
  // moved into the Picture.
  const auto picture = [](std::string value, std::int64_t size) {
    Icon icon = Generate(value, size).value();
    std::string svg = icon.ToSVG().value();
    std::vector<std::uint8_t> png = icon.ToPNG().value();
    return Picture{std::move(value), size, std::move(icon), std::move(svg), std::move(png)};
  };
  std::vector<Picture> shared;
  // Four values at three sizes give 12 shared pictures. They include the empty string and two
  // bytes that are not valid UTF-8.
  for (const char* value : {"shared", "alice", "", "\xff\xfe"}) {
    for (const std::int64_t size : {1, 33, 64}) {
      shared.push_back(picture(value, size));
    }
  }
  std::vector<Picture> own;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // Sizes run from 40 to 55, so both the value and the size differ from thread to thread.
    own.push_back(picture("thread-" + std::to_string(t), 40 + static_cast<std::int64_t>(t)));
  }

  // Holds the threads until all 16 have arrived, so that they overlap. Its count must equal the
  // number of threads started, or they would wait forever.
  std::latch start(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<int> exports(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Compares both formats with the reference and counts two exports, in elements that belong
      // to this thread alone.
      const auto same = [&](const Picture& p, const Icon& icon) {
        mismatches[t] += icon.ToSVG().value() != p.svg ? 1 : 0;
        mismatches[t] += icon.ToPNG().value() != p.png ? 1 : 0;
        exports[t] += 2;
      };
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts at another shared picture, so that different
        // handles are exported side by side as well as the same one.
        for (std::size_t i = 0; i < shared.size(); ++i) {
          // With 12 pictures, thread 3 starts at index 3 and wraps round after 11, while threads 0
          // and 12 start on the same one.
          const Picture& p = shared[(i + t) % shared.size()];
          same(p, p.icon);
          same(p, Generate(p.value, p.size).value());
        }
        same(own[t], Generate(own[t].value, own[t].size).value());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // Guards against rounds that were cut short. Each shared picture is exported twice in both
    // formats, so a round makes 4 * 12 + 2 = 50 exports and six rounds make 300.
    EXPECT_EQ(exports[t], kRounds * (4 * static_cast<int>(shared.size()) + 2)) << "thread " << t;
  }
}

}  // namespace
}  // namespace visagen
