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
using ShapeList = StaticVector<Shape, kMaxGroupShapes>;

// The three groups of cells, in icon order.
enum class GroupKind : std::uint8_t { sides, corners, center };

// What the hash chooses for one group. Its outlines depend on these and the
// grid alone, never on the rest of the hash: on the shape index modulo the
// catalogue's count (4 outer shapes, 14 centre shapes) and on the turn
// modulo 4, so a group has at most kGroupVariants outlines at one grid.
struct GroupChoice {
  GroupKind kind = GroupKind::sides;
  std::int64_t shapeIndex = 0;  // the hash digit of the shape, 0 to 15
  std::int64_t rotation = 0;    // the hash digit of the first cell's turn; 0 for the centre
  Color color;

  // 0 to kGroupVariants - 1: equal for choices that draw the same outlines.
  [[nodiscard]] std::size_t Variant() const;
};
inline constexpr std::size_t kGroupVariants = 16;
static_assert(kOuterShapeCount * 4 <= std::int64_t{kGroupVariants} &&
              kCenterShapeCount <= std::int64_t{kGroupVariants});

// Everything the hash chooses for an icon, before anything is drawn.
struct IconChoice {
  double Size = 0;
  std::array<GroupChoice, kMaxGroups> Groups;  // sides, corners, centre
};

// Draws the group's outlines on the grid of `layout`: one shape per cell of
// the group, in the cells' list order, each placed by its transform. Fails
// only when the catalogue draws nothing for an outer shape index.
std::optional<Error> DrawGroup(GroupKind kind, std::int64_t shapeIndex, std::int64_t rotation,
                               const LayoutEngine& layout, ShapeList& shapes);

// The icon description of a choice made under `config` for `hash`.
Result<IconRef> BuildIcon(std::string_view hash, const IconChoice& choice, const ColorConfig& config);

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

  // What the icon of Generate would show, checked as Generate checks, but
  // neither cached nor drawn: BuildIcon(hash, Choose(hash, size), GetConfig())
  // is the icon of generateUncached.
  [[nodiscard]] Result<IconChoice> Choose(std::string_view hash, double size) const;

  // Choose for a hash known to be valid, such as every text ComputeHash
  // makes: only the size is checked. The choice is written into `choice`
  // (where the caller keeps it, rather than copied there); on an error it
  // is left as it was.
  [[nodiscard]] std::optional<Error> ChooseForValidHash(std::string_view hash, double size, IconChoice& choice) const;

  // The validated configuration.
  [[nodiscard]] const ColorConfig& GetConfig() const { return config_; }

 private:
  [[nodiscard]] static std::optional<Error> checkRequest(std::string_view hash, double size);
  [[nodiscard]] IconChoice chooseChecked(std::string_view hash, double size) const;
  void chooseChecked(std::string_view hash, double size, IconChoice& choice) const;

  ColorConfig config_;
  ThemePalette palette_;  // of config_
  std::unordered_map<std::string, IconRef> cache_;
};

Generator NewGenerator(ColorConfig config);
Generator NewDefaultGenerator();

}  // namespace visagen::engine
