#include "engine/generator.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "numeric/number_format.hpp"

namespace visagen::engine {
namespace {

using ShapeList = StaticVector<Shape, kMaxGroupShapes>;

// Hash digit positions.
constexpr std::int64_t kCenterShapeDigit = 1;
constexpr std::int64_t kSideShapeDigit = 2;
constexpr std::int64_t kSideRotationDigit = 3;
constexpr std::int64_t kCornerShapeDigit = 4;
constexpr std::int64_t kCornerRotationDigit = 5;
constexpr std::int64_t kFirstColorDigit = 8;
constexpr std::int64_t kHueDigits = 7;
constexpr double kMaxHue = 268435455.0;  // 0xFFFFFFF
constexpr std::size_t kMinHashLength = 11;

// Draws the outer shape into `shape`, then places it.
std::optional<Error> createOuterShape(std::int64_t shapeIndex, const Transform& transform, double cell, Shape& shape) {
  shapeCollector collector(shape);
  Graphics graphics = NewGraphics(collector);
  RenderOuterShape(graphics, shapeIndex, cell);
  if (collector.recorded() == 0) {
    return Error("no shapes generated for outer shape index " + numeric::FormatInt(shapeIndex));
  }
  shape.Transform = transform;
  return std::nullopt;
}

// Draws the centre shape into `shape`, or makes it "empty" when the catalogue
// draws nothing for this cell, then places it.
void createCenterShape(std::int64_t shapeIndex, const Transform& transform, double cell, double positionIndex,
                       Shape& shape) {
  shapeCollector collector(shape);
  Graphics graphics = NewGraphics(collector);
  RenderCenterShape(graphics, shapeIndex, cell, positionIndex);
  if (collector.recorded() == 0) {
    shape.Type = "empty";
  }
  shape.Transform = transform;
}

struct GroupRule {
  std::string_view cells;      // "sides", "corners", "center"
  std::int64_t shapeDigit;     // hash position of the shape index
  std::int64_t rotationDigit;  // hash position of the rotation digit; negative: no turn
};

// The procedure the three group builders share: one shape per listed cell,
// the cell turned by its rotation and the rotation kept for the export.
std::optional<Error> generateGroupShapes(std::string_view hash, const LayoutEngine& layout, const GroupRule& rule,
                                         ShapeList& shapes) {
  const bool center = rule.rotationDigit < 0;
  const std::int64_t shapeIndex = Generator::parseHex(hash, rule.shapeDigit, 1);
  const std::int64_t rotationBase = center ? 0 : Generator::parseHex(hash, rule.rotationDigit, 1);
  const double cell = layout.grid().GetCellSize();

  std::int64_t i = 0;
  for (const Position& position : LayoutEngine::GetShapePositions(rule.cells)) {
    const std::int64_t rotation = center ? 0 : (rotationBase + i) % 4;
    const TransformedPosition at = layout.GetTransformedPosition(position.X, position.Y, rotation);
    const Transform transform{at.x, at.y, cell, rotation};
    Shape& shape = shapes.emplace_back();
    if (center) {
      createCenterShape(shapeIndex, transform, cell, static_cast<double>(i), shape);
    } else if (auto error = createOuterShape(shapeIndex, transform, cell, shape)) {
      return error;
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<Error> generateSideShapes(std::string_view hash, const LayoutEngine& layout, ShapeList& shapes) {
  return generateGroupShapes(hash, layout, {"sides", kSideShapeDigit, kSideRotationDigit}, shapes);
}

std::optional<Error> generateCornerShapes(std::string_view hash, const LayoutEngine& layout, ShapeList& shapes) {
  return generateGroupShapes(hash, layout, {"corners", kCornerShapeDigit, kCornerRotationDigit}, shapes);
}

std::optional<Error> generateCenterShapes(std::string_view hash, const LayoutEngine& layout, ShapeList& shapes) {
  return generateGroupShapes(hash, layout, {"center", kCenterShapeDigit, -1}, shapes);
}

using GroupBuilder = std::optional<Error> (*)(std::string_view, const LayoutEngine&, ShapeList&);

// Sides, corners and centre, in icon order; each takes its colour from the
// selection slot of its own index.
constexpr std::array<std::pair<GroupBuilder, std::string_view>, kMaxGroups> kGroups = {{
    {generateSideShapes, "sides"},
    {generateCornerShapes, "corners"},
    {generateCenterShapes, "center"},
}};

}  // namespace

void shapeCollector::AddPolygon(std::span<const Point> points) {
  if (recorded_++ == 0) {
    first_->Type = "polygon";
    first_->Points.assign(points);
    first_->Invert = false;
  }
}

void shapeCollector::AddCircle(Point center, double radius, bool invert) {
  if (recorded_++ == 0) {
    first_->Type = "circle";
    first_->Points = {center, {radius, radius}};
    first_->Invert = invert;
  }
}

Generator::Generator(ColorConfig config) : config_(std::move(config)) { config_.Validate(); }

Generator NewGenerator(ColorConfig config) { return Generator(std::move(config)); }

Generator NewDefaultGenerator() { return Generator(DefaultColorConfig()); }

std::string Generator::cacheKey(std::string_view hash, double size) {
  std::string key;
  key.reserve(hash.size() + 24);
  key.append(hash);
  key += ':';
  numeric::AppendFixed(key, size, 2);
  return key;
}

bool Generator::isValidHash(std::string_view hash) {
  return hash.size() >= kMinHashLength &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return numeric::HexDigitValue(c) >= 0; });
}

std::int64_t Generator::parseHex(std::string_view hash, std::int64_t startPosition, std::int64_t octets) {
  const auto length = static_cast<std::int64_t>(hash.size());
  if (startPosition < 0) {
    startPosition += length;
  }
  if (startPosition < 0 || startPosition >= length || octets <= 0) {
    return 0;
  }
  const std::int64_t end = octets > length - startPosition ? length : startPosition + octets;
  std::uint64_t value = 0;
  for (std::int64_t i = startPosition; i < end; ++i) {
    const int digit = numeric::HexDigitValue(hash[static_cast<std::size_t>(i)]);
    if (digit < 0 || value > (static_cast<std::uint64_t>(INT64_MAX) >> 4U)) {
      return 0;  // not a digit, or too large for a signed 64-bit value
    }
    value = (value << 4U) | static_cast<std::uint64_t>(digit);
  }
  return static_cast<std::int64_t>(value);
}

double Generator::extractHue(std::string_view hash) {
  return static_cast<double>(parseHex(hash, -kHueDigits, kHueDigits)) / kMaxHue;
}

bool Generator::isDuplicateColor(std::size_t index, std::span<const std::size_t> selected,
                                 std::array<std::size_t, 2> forbidden) {
  const auto isForbidden = [&](std::size_t i) { return i == forbidden[0] || i == forbidden[1]; };
  return isForbidden(index) && std::any_of(selected.begin(), selected.end(), isForbidden);
}

Result<Generator::ColorSlots> Generator::selectColors(std::string_view hash, std::span<const Color> availableColors) {
  if (availableColors.empty()) {
    return Error("no available colors");
  }
  ColorSlots slots;
  for (std::size_t i = 0; i < slots.index.size(); ++i) {
    const auto digit = static_cast<std::size_t>(parseHex(hash, kFirstColorDigit + static_cast<std::int64_t>(i), 1));
    const std::size_t index = digit % availableColors.size();
    const std::span<const std::size_t> before(slots.index.data(), i);
    const bool duplicate = isDuplicateColor(index, before, {0, 4}) || isDuplicateColor(index, before, {2, 3});
    slots.index[i] = duplicate ? 1 : index;
  }
  return slots;
}

Result<IconRef> Generator::generateIcon(std::string_view hash, double size) const {
  const LayoutEngine layout = NewLayoutEngine(size, config_.IconPadding);
  const ColorTheme availableColors = GenerateColorTheme(extractHue(hash), config_);
  const Result<ColorSlots> selected = selectColors(hash, availableColors);
  if (!selected) {
    return selected.error();
  }

  // Built in place: the shapes are drawn straight into the icon's groups.
  auto icon = std::make_shared<Icon>();
  for (std::size_t slot = 0; slot < kGroups.size(); ++slot) {
    ShapeGroup& group = icon->Shapes.emplace_back();
    if (auto error = kGroups[slot].first(hash, layout, group.Shapes)) {
      return *error;
    }
    if (group.Shapes.empty()) {  // a group without shapes is left out
      icon->Shapes.pop_back();
      continue;
    }
    group.Color = availableColors[selected->index[slot]];
    group.ShapeType = kGroups[slot].second;
  }
  icon->Hash = std::string(hash);
  icon->Size = size;
  icon->Config = config_;
  return IconRef(std::move(icon));
}

std::optional<Error> Generator::checkRequest(std::string_view hash, double size) {
  if (hash.empty()) {
    return Error("hash cannot be empty");
  }
  if (size <= 0) {
    return Error("size must be positive, got " + numeric::FormatFixed(size, 6));
  }
  // Above 2^53 (and for NaN or infinity) whole sizes are no longer exact and
  // the grid and pixel coordinates no longer convert to integers.
  if (!(size <= kMaxIconSize)) {
    return Error("size must be at most 9007199254740992, got " + numeric::FormatFixed(size, 6));
  }
  return std::nullopt;
}

Result<IconRef> Generator::Generate(std::string_view hash, double size) {
  if (auto error = checkRequest(hash, size)) {
    return *error;
  }
  std::string key = cacheKey(hash, size);
  if (const auto hit = cache_.find(key); hit != cache_.end()) {
    return hit->second;
  }
  if (!isValidHash(hash)) {
    return Error("invalid hash format: " + std::string(hash));
  }
  Result<IconRef> icon = generateIcon(hash, size);
  if (icon) {
    cache_.emplace(std::move(key), icon.value());
  }
  return icon;
}

Result<IconRef> Generator::generateUncached(std::string_view hash, double size) const {
  if (auto error = checkRequest(hash, size)) {
    return *error;
  }
  if (!isValidHash(hash)) {
    return Error("invalid hash format: " + std::string(hash));
  }
  return generateIcon(hash, size);
}

}  // namespace visagen::engine
