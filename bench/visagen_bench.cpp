// The speed of every stage, from hashing to encoded PNG. The PNG encoder is
// measured side by side with the one the library had before (libpng's
// writer at zlib level 9, bench/png_before.cpp), and its sizes held against
// zlib level 9 on the same rows.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/png_before.hpp"
#include "engine/generator.hpp"
#include "renderer/buffer_pool.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
#include "support/png_decode.hpp"
#include "visagen/export.hpp"
#include "visagen/visagen.hpp"

namespace {

// Distinct values, so that no stage profits from seeing one value again.
const std::vector<std::string>& values() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v;
    v.reserve(1024);
    for (int i = 0; i < 1024; ++i) {
      v.push_back("user-" + std::to_string(i) + "@example.com");
    }
    return v;
  }();
  return list;
}

const std::string& valueAt(std::size_t i) { return values()[i % values().size()]; }

void BM_ComputeHash(benchmark::State& state) {
  const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
  for (auto _ : state) {
    benchmark::DoNotOptimize(visagen::ComputeHash(value));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ComputeHash)->Arg(16)->Arg(1024);

void BM_EngineGenerate(benchmark::State& state) {
  std::vector<std::string> hashes;
  for (const std::string& v : values()) {
    hashes.push_back(visagen::ComputeHash(v));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    visagen::engine::Generator generator = visagen::engine::NewDefaultGenerator();
    benchmark::DoNotOptimize(generator.Generate(hashes[i++ % hashes.size()], 200));
  }
}
BENCHMARK(BM_EngineGenerate);

void BM_EngineCacheHit(benchmark::State& state) {
  visagen::engine::Generator generator = visagen::engine::NewDefaultGenerator();
  const std::string hash = visagen::ComputeHash("cached");
  (void)generator.Generate(hash, 200);
  for (auto _ : state) {
    benchmark::DoNotOptimize(generator.Generate(hash, 200));
  }
}
BENCHMARK(BM_EngineCacheHit);

std::vector<visagen::Icon> icons(std::int64_t size) {
  std::vector<visagen::Icon> list;
  for (const std::string& v : values()) {
    list.push_back(visagen::Generate(v, size).value());
  }
  return list;
}

void BM_ToSVG(benchmark::State& state) {
  const std::vector<visagen::Icon> list = icons(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list[i++ % list.size()].ToSVG());
  }
}
BENCHMARK(BM_ToSVG)->Arg(64)->Arg(200)->Arg(512);

void BM_GenerateToSVG(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(visagen::Generate(valueAt(i++), state.range(0)).value().ToSVG());
  }
}
BENCHMARK(BM_GenerateToSVG)->Arg(64)->Arg(200)->Arg(512);

// A size no call has used for a long while: every document misses the
// per-thread path tables and draws its groups' outlines.
std::int64_t freshSize(std::size_t i) { return 100 + static_cast<std::int64_t>(i % 2000); }

void BM_GenerateToSVGNewSize(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(visagen::Generate(valueAt(i), freshSize(i)).value().ToSVG());
    ++i;
  }
}
BENCHMARK(BM_GenerateToSVGNewSize);

// The way every document used to be made, for comparison in the same run:
// the whole icon description drawn, then every number formatted by the SVG
// renderer.
void BM_ModelToSVG(benchmark::State& state, bool newSize) {
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int64_t size = newSize ? freshSize(i) : state.range(0);
    const visagen::engine::Generator generator = visagen::engine::NewDefaultGenerator();
    const visagen::engine::IconRef icon =
        generator.generateUncached(visagen::ComputeHash(valueAt(i)), static_cast<double>(size)).value();
    visagen::renderer::SVGRenderer svg = visagen::renderer::NewSVGRenderer(size);
    visagen::detail::drawIcon(*icon, svg);
    benchmark::DoNotOptimize(svg.ToSVG());
    ++i;
  }
}
BENCHMARK_CAPTURE(BM_ModelToSVG, same_size, false)->Arg(200);
BENCHMARK_CAPTURE(BM_ModelToSVG, new_size, true);

// ---- PNG: ours side by side with the encoder we had before ------------------

// The PNG of one value, from the hash to the file's bytes, with either encoder.
enum class Encoder { ours, before };

std::vector<std::uint8_t> pngOf(const std::string& value, std::int64_t size, Encoder encoder) {
  visagen::engine::Generator generator = visagen::engine::NewDefaultGenerator();
  const visagen::engine::IconRef icon =
      generator.Generate(visagen::ComputeHash(value), static_cast<double>(size)).value();
  auto png = visagen::renderer::NewPNGRenderer(size).value();
  visagen::detail::drawIcon(*icon, *png);
  if (encoder == Encoder::ours) {
    return png->ToPNG().value();
  }
  visagen::renderer::BufferPool::Lease buffer = visagen::renderer::bufferPool().Get();
  const auto side = static_cast<std::uint32_t>(size);
  visagen::bench::EncodePNGBefore(png->raster().bytes(), side, side, *buffer);
  return {buffer->begin(), buffer->end()};
}

void BM_GenerateToPNG(benchmark::State& state) {
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> png = visagen::Generate(valueAt(i++), state.range(0)).value().ToPNG().value();
    bytes += png.size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GenerateToPNG)->Arg(64)->Arg(200)->Arg(512)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The default raster and the anti-aliased one side by side: the same
// values, hash to file, with their mean file sizes. Google Benchmark runs
// the two in turn within one process; compare the pairs of one run.
void pngInStyle(benchmark::State& state, bool antialias) {
  visagen::Style style;
  style.AntiAlias = antialias;
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> png = visagen::Generate(valueAt(i++), state.range(0), style)->ToPNG().value();
    bytes += png.size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
void BM_PNGPlain(benchmark::State& state) { pngInStyle(state, false); }
void BM_PNGAntiAliased(benchmark::State& state) { pngInStyle(state, true); }
BENCHMARK(BM_PNGPlain)->Arg(64)->Arg(200)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PNGAntiAliased)->Arg(64)->Arg(200)->Arg(512)->Unit(benchmark::kMicrosecond);

// The same work, hash to file, once with our encoder and once with the one before.
void BM_GenerateToPNGOurs(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pngOf(valueAt(i++), state.range(0), Encoder::ours));
  }
}
void BM_GenerateToPNGBefore(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pngOf(valueAt(i++), state.range(0), Encoder::before));
  }
}
BENCHMARK(BM_GenerateToPNGOurs)->Arg(64)->Arg(200)->Arg(512)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateToPNGBefore)->Arg(64)->Arg(200)->Arg(512)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The lossless WebP of the same pictures, beside BM_GenerateToPNG: hash to file.
void BM_GenerateToWebP(benchmark::State& state) {
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> webp = visagen::Generate(valueAt(i++), state.range(0)).value().ToWebP().value();
    bytes += webp.size();
  }
  state.counters["webp_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GenerateToWebP)->Arg(64)->Arg(200)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ---- sizes: ours against zlib level 9 on the same rows ----------------------

// The bytes of the zlib stream that zlib's strongest level makes of the
// rows our file holds, in a file of the same chunks.
std::size_t zlib9FileSize(const std::vector<std::uint8_t>& ours) {
  const visagen::testing::DecodedPNG decoded = visagen::testing::DecodePNG(ours);
  const std::vector<std::uint8_t> rows = visagen::testing::Inflate(decoded.idat).value();
  uLongf length = compressBound(rows.size());
  std::vector<std::uint8_t> z(length);
  compress2(z.data(), &length, rows.data(), rows.size(), 9);
  return ours.size() - decoded.idat.size() + length;
}

// Rasters of many values in three backgrounds (none, opaque, translucent).
struct Painted {
  std::string name;
  std::unique_ptr<visagen::renderer::PNGRenderer> png;
};

std::vector<Painted> corpus(std::int64_t size) {
  static const char* const kBackgrounds[] = {nullptr, "#f0f0f0", "#1428c880"};
  const std::size_t perBackground = size >= 1024 ? 16 : size >= 512 ? 32 : 96;
  std::vector<Painted> list;
  for (const char* background : kBackgrounds) {
    for (std::size_t i = 0; i < perBackground; ++i) {
      visagen::engine::Generator generator = visagen::engine::NewDefaultGenerator();
      const visagen::engine::IconRef icon =
          generator.Generate(visagen::ComputeHash(valueAt(i)), static_cast<double>(size)).value();
      auto png = visagen::renderer::NewPNGRenderer(size).value();
      if (background != nullptr) {
        png->SetBackground(background, 1);
      }
      visagen::detail::drawIcon(*icon, *png);
      list.push_back({valueAt(i) + (background != nullptr ? std::string(" on ") + background : "") + " at " +
                          std::to_string(size) + " px",
                      std::move(png)});
    }
  }
  return list;
}

// Encoding alone over the corpus; the counters hold our size against zlib
// level 9 on the same rows: the ratio of the means, the worst single file
// (named in the label) and the share of files larger than zlib's.
void BM_EncodeOurs(benchmark::State& state) {
  const std::vector<Painted> list = corpus(state.range(0));
  double ours = 0;
  double theirs = 0;
  double worst = 0;
  double larger = 0;
  std::string worstName;
  for (const Painted& p : list) {
    const std::vector<std::uint8_t> file = p.png->ToPNG().value();
    const auto z = static_cast<double>(zlib9FileSize(file));
    const double ratio = static_cast<double>(file.size()) / z;
    ours += static_cast<double>(file.size());
    theirs += z;
    larger += ratio > 1 ? 1 : 0;
    if (ratio > worst) {
      worst = ratio;
      worstName = p.name;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list[i++ % list.size()].png->ToPNG());
  }
  state.counters["mean_bytes"] = ours / static_cast<double>(list.size());
  state.counters["zlib9_mean_bytes"] = theirs / static_cast<double>(list.size());
  state.counters["mean_ratio"] = ours / theirs;
  state.counters["worst_ratio"] = worst;
  state.counters["larger_share"] = larger / static_cast<double>(list.size());
  state.SetLabel("worst: " + worstName);
}
BENCHMARK(BM_EncodeOurs)->Arg(64)->Arg(200)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_EncodeBefore(benchmark::State& state) {
  const std::vector<Painted> list = corpus(state.range(0));
  const auto side = static_cast<std::uint32_t>(state.range(0));
  std::size_t i = 0;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    visagen::bench::EncodePNGBefore(list[i++ % list.size()].png->raster().bytes(), side, side, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeBefore)->Arg(64)->Arg(200)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
