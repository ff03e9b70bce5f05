// Holds the anti-aliased PNG against a real SVG renderer: for each of the
// first N values ("value-0", "value-1", ...) at 16, 32, 64 and 200 pixels,
// the PNG of the icon and rsvg-convert's rendering of its SVG, both over
// white, and how far apart they are in any one channel; the plain raster's
// figures beside them for comparison. Exits 1 when an anti-aliased picture
// is more than 48 levels off in a channel or more than 1 level off on
// average.
//   visagen_antialias_table [VALUES] [--write DIR]
// With --write, the pictures of "value-0" and "alice" at each size go to DIR
// as NAME-SIZE-{plain,antialiased,rsvg}.png, to look at.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/image_compare.hpp"
#include "support/png_decode.hpp"
#include "support/rsvg.hpp"
#include "visagen/visagen.hpp"

namespace {

using visagen::testing::CompareOverWhite;
using visagen::testing::DecodedPNG;
using visagen::testing::OverWhite;

// Both limits are inclusive and apply to each anti-aliased picture by itself: a largest difference
// of 48 passes, 49 fails. The plain raster's differences are printed but not held to them.
constexpr int kLargestAllowed = 48;
constexpr double kMeanAllowed = 1.0;

// An empty failure means that both comparisons were made; otherwise it holds the reason, which
// main prints and counts as a failed picture.
struct Row {
  OverWhite plain;
  OverWhite smooth;
  std::string failure;
};

// Result ends the process when asked for a value it does not hold, so a failed generation or
// export here stops the whole run instead of becoming a Row with a failure.
std::vector<std::uint8_t> png(const std::string& value, std::int64_t size, bool antialias) {
  visagen::Style style;
  style.AntiAlias = antialias;
  return visagen::Generate(value, size, style)->ToPNG().value();
}

void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Binary mode keeps newline bytes inside the PNG from being translated; the temporary stream is
  // flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Row measure(const std::string& tool, const std::string& value, std::int64_t size) {
  Row row;
  // One SVG, made with the default style, serves as reference for both rasters, because
  // anti-aliasing changes the PNG alone.
  const std::string svg = visagen::Generate(value, size)->ToSVG().value();
  const visagen::Result<DecodedPNG> reference = visagen::testing::RenderWithRsvg(tool, svg, size);
  if (!reference) {
    row.failure = reference.error().message();
    return row;
  }
  row.plain = CompareOverWhite(*reference, visagen::testing::DecodePNG(png(value, size, false)));
  row.smooth = CompareOverWhite(*reference, visagen::testing::DecodePNG(png(value, size, true)));
  if (!row.plain.ok || !row.smooth.ok) {
    row.failure = "undecodable or of another size";
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  int values = 300;
  const char* writeTo = nullptr;
  for (int i = 1; i < argc; ++i) {
    // A "--write" without a directory after it falls through to the number parse, which gives 0
    // and so leads to the usage message.
    if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      writeTo = argv[++i];
    } else if (char* end = nullptr; (values = static_cast<int>(std::strtol(argv[i], &end, 10))) > 0 && *end == '\0') {
      // The condition has already stored the count. It must be positive and fill the whole
      // argument: "300x" stops at the x and is refused. A later count replaces an earlier one.
      continue;
    } else {
      (void)std::fprintf(stderr, "usage: %s [VALUES] [--write DIR]\n", argv[0]);
      return 2;
    }
  }
  const std::optional<std::string> tool = visagen::testing::FindRsvgConvert();
  if (!tool) {
    (void)std::fprintf(stderr, "rsvg-convert is not on PATH (Debian package librsvg2-bin)\n");
    // Status 2 means that nothing was measured, apart from status 1 for pictures that failed.
    return 2;
  }
  const std::int64_t sizes[] = {16, 32, 64, 200};
  if (writeTo != nullptr) {
    for (const char* value : {"value-0", "alice"}) {
      for (const std::int64_t size : sizes) {
        const std::string stem = std::string(writeTo) + "/" + value + "-" + std::to_string(size);
        write(stem + "-plain.png", png(value, size, false));
        write(stem + "-antialiased.png", png(value, size, true));
        const std::string svg = visagen::Generate(value, size)->ToSVG().value();
        std::ofstream(stem + ".svg") << svg;
      }
    }
  }

  std::printf("%5s %7s | %-34s | %-34s\n", "size", "values", "anti-aliased: largest, worst mean, mean",
              "plain raster: largest, worst mean, mean");
  bool passed = true;
  for (const std::int64_t size : sizes) {
    // Sized before the threads start, so that each can write its own elements without a lock and
    // without the vector moving.
    std::vector<Row> rows(static_cast<std::size_t>(values));
    std::atomic<int> next{0};
    const auto work = [&] {
      // The atomic counter hands out each index once. Every worker stops at its first index past
      // the end, so 300 values and 8 threads leave the counter at 308.
      for (int v = next++; v < values; v = next++) {
        rows[static_cast<std::size_t>(v)] = measure(*tool, "value-" + std::to_string(v), size);
      }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number is unknown; the bounds turn 0 into 1
    // thread and 16 into 8.
    for (unsigned t = 0; t < std::max(1U, std::min(8U, std::thread::hardware_concurrency())); ++t) {
      threads.emplace_back(work);
    }
    // The workers use this iteration's rows and counter by reference, so all must finish before
    // the rows are read or go out of scope.
    for (std::thread& thread : threads) {
      thread.join();
    }
    // The member pointer picks which raster to sum up. The mean is weighted by channels: totals of
    // 50 and 250 over 100 channels each give 300 / 200 = 1.5.
    const auto summary = [&](OverWhite Row::*which, int& largest, double& worstMean, double& mean) {
      std::uint64_t total = 0;
      std::size_t channels = 0;
      largest = 0;
      worstMean = 0;
      for (const Row& row : rows) {
        const OverWhite& o = row.*which;
        largest = std::max(largest, o.largest);
        worstMean = std::max(worstMean, o.mean);
        total += o.total;
        channels += o.channels;
      }
      mean = channels == 0 ? 0 : static_cast<double>(total) / static_cast<double>(channels);
    };
    int smoothLargest = 0;
    int plainLargest = 0;
    double smoothWorst = 0;
    double plainWorst = 0;
    double smoothMean = 0;
    double plainMean = 0;
    summary(&Row::smooth, smoothLargest, smoothWorst, smoothMean);
    summary(&Row::plain, plainLargest, plainWorst, plainMean);
    for (std::size_t v = 0; v < rows.size(); ++v) {
      const Row& row = rows[v];
      // Judged picture by picture, so that a good average over the size cannot hide one bad value.
      const bool bad = !row.failure.empty() || row.smooth.largest > kLargestAllowed || row.smooth.mean > kMeanAllowed;
      if (bad) {
        // The loops go on after a failure, so every bad picture of every size is reported before
        // the exit status is given.
        passed = false;
        (void)std::fprintf(stderr, "value-%zu at %lld: %s largest %d, mean %.3f\n", v, static_cast<long long>(size),
                           row.failure.c_str(), row.smooth.largest, row.smooth.mean);
      }
    }
    std::printf("%5lld %7d | %7d %12.3f %12.3f     | %7d %12.3f %12.3f\n", static_cast<long long>(size), values,
                smoothLargest, smoothWorst, smoothMean, plainLargest, plainWorst, plainMean);
  }
  std::printf("anti-aliased within %d levels in every channel and %.0f level on average: %s\n", kLargestAllowed,
              kMeanAllowed, passed ? "yes" : "NO");
  return passed ? 0 : 1;
}
