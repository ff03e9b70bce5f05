// The speed of every stage, from hashing to encoded PNG, with libpng's own
// defaults at zlib level 9 as the yardstick for the PNG encoder.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/generator.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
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

// ---- the yardstick: libpng's defaults at zlib level 9 ------------------------

void appendData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp /*png*/) {}

std::vector<std::uint8_t> encodeWithDefaults(const std::uint8_t* rgba, std::uint32_t side) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {  // NOLINT(cert-err52-cpp)
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendData, noFlush);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < side; ++y) {
    png_write_row(png, rgba + std::size_t{4} * side * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The rasters of many icons, painted once, so that both encoders see the same pixels.
std::vector<std::unique_ptr<visagen::renderer::PNGRenderer>> rasters(std::int64_t size) {
  std::vector<std::unique_ptr<visagen::renderer::PNGRenderer>> list;
  const std::size_t count = size >= 1024 ? 8 : 128;
  for (std::size_t i = 0; i < count; ++i) {
    visagen::engine::Generator generator = visagen::engine::NewDefaultGenerator();
    const visagen::engine::IconRef icon =
        generator.Generate(visagen::ComputeHash(valueAt(i)), static_cast<double>(size)).value();
    auto png = visagen::renderer::NewPNGRenderer(size).value();
    visagen::detail::drawIcon(*icon, *png);
    list.push_back(std::move(png));
  }
  return list;
}

void BM_EncodeOurs(benchmark::State& state) {
  const auto list = rasters(state.range(0));
  // How often our file comes out larger than the yardstick's for the same raster.
  double larger = 0;
  for (const auto& png : list) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    larger += png->ToPNG().value().size() > encodeWithDefaults(png->raster().bytes(), side).size() ? 1 : 0;
  }
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes += list[i++ % list.size()]->ToPNG().value().size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["larger_than_libpng"] = larger / static_cast<double>(list.size());
}
BENCHMARK(BM_EncodeOurs)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_EncodeLibpngDefaults(benchmark::State& state) {
  const auto list = rasters(state.range(0));
  const auto side = static_cast<std::uint32_t>(state.range(0));
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes += encodeWithDefaults(list[i++ % list.size()]->raster().bytes(), side).size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeLibpngDefaults)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
