// The icon generator: a hash text and a size become an Icon description,
// remembered in a cache keyed by hash and size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/config.hpp"
#include "engine/layout.hpp"
#include "engine/model.hpp"
#include "engine/shapes.hpp"
#include "visagen/result.hpp"

namespace visagen::engine {

// The largest size the generator accepts: 2^53. Up to it every whole size is
// exact as a double and every coordinate converts to a 64-bit integer.
inline constexpr double kMaxIconSize = 9007199254740992.0;

// Records what the catalogue draws instead of drawing it. The generator keeps
// only the first primitive of each catalogue call, so the collector writes
// that one straight into the icon's shape and only counts the rest.
class shapeCollector final : public Renderer {
 public:
  explicit shapeCollector(Shape& first) : first_(&first) {}

  void AddPolygon(std::span<const Point> points) override;
  void AddCircle(Point center, double radius, bool invert) override;

  [[nodiscard]] std::size_t recorded() const { return recorded_; }

 private:
  Shape* first_;
  std::size_t recorded_ = 0;
};

using IconRef = std::shared_ptr<const Icon>;

// Not thread-safe: the cache is read and written by Generate, so a shared
// generator needs its callers to serialise.
class Generator {
 public:
  explicit Generator(ColorConfig config);

  // The icon for the hash (at least 11 hexadecimal digits) and the size
  // (above 0, at most 2^53), the same object for a repeated hash and size.
  Result<IconRef> Generate(std::string_view hash, double size);

  void ClearCache() { cache_.clear(); }
  [[nodiscard]] std::size_t GetCacheSize() const { return cache_.size(); }

  // Internal steps, public for the tests.
  static std::string cacheKey(std::string_view hash, double size);
  static bool isValidHash(std::string_view hash);
  static std::int64_t parseHex(std::string_view hash, std::int64_t startPosition, std::int64_t octets);
  static double extractHue(std::string_view hash);
  struct ColorSlots {
    std::array<std::size_t, 3> index{};
  };
  static Result<ColorSlots> selectColors(std::string_view hash, std::span<const Color> availableColors);
  static bool isDuplicateColor(std::size_t index, std::span<const std::size_t> selected,
                               std::array<std::size_t, 2> forbidden);
  Result<IconRef> generateIcon(std::string_view hash, double size) const;

  // What Generate returns on a first request, without touching the cache:
  // a generator made for one call and then dropped can never be asked
  // again, so remembering its icon would be wasted work.
  [[nodiscard]] Result<IconRef> generateUncached(std::string_view hash, double size) const;

 private:
  [[nodiscard]] static std::optional<Error> checkRequest(std::string_view hash, double size);

  ColorConfig config_;
  std::unordered_map<std::string, IconRef> cache_;
};

Generator NewGenerator(ColorConfig config);
Generator NewDefaultGenerator();

}  // namespace visagen::engine
