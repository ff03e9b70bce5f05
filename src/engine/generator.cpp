#include "engine/generator.hpp"

#include <algorithm>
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

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

Result<Shape> createOuterShape(std::int64_t shapeIndex, const Transform& transform, double cell) {
  shapeCollector collector;
  Graphics graphics = NewGraphics(collector);
  RenderOuterShape(graphics, shapeIndex, cell);
  if (collector.recorded() == 0) {
    return Error("no shapes generated for outer shape index " + numeric::FormatInt(shapeIndex));
  }
  Shape shape = collector.first();
  shape.Transform = transform;
  return shape;
}

Result<Shape> createCenterShape(std::int64_t shapeIndex, const Transform& transform, double cell,
                                double positionIndex) {
  shapeCollector collector;
  Graphics graphics = NewGraphics(collector);
  RenderCenterShape(graphics, shapeIndex, cell, positionIndex);
  Shape shape;
  if (collector.recorded() == 0) {
    shape.Type = "empty";
  } else {
    shape = collector.first();
  }
  shape.Transform = transform;
  return shape;
}

// The procedure the three group builders share: one shape per listed cell,
// the cell turned by its rotation and the rotation kept for the export.
// A negative rotation digit position means the cells are not turned.
Result<ShapeList> generateGroupShapes(std::string_view hash, const LayoutEngine& layout, std::string_view cells,
                                      std::int64_t shapeDigit, std::int64_t rotationDigit) {
  const bool center = rotationDigit < 0;
  const std::int64_t shapeIndex = Generator::parseHex(hash, shapeDigit, 1);
  const std::int64_t rotationBase = center ? 0 : Generator::parseHex(hash, rotationDigit, 1);
  const double cell = layout.grid().GetCellSize();

  ShapeList shapes;
  std::int64_t i = 0;
  for (const Position& position : LayoutEngine::GetShapePositions(cells)) {
    const std::int64_t rotation = center ? 0 : (rotationBase + i) % 4;
    const TransformedPosition at = layout.GetTransformedPosition(position.X, position.Y, rotation);
    const Transform transform{at.x, at.y, cell, rotation};
    Result<Shape> shape = center ? createCenterShape(shapeIndex, transform, cell, static_cast<double>(i))
                                 : createOuterShape(shapeIndex, transform, cell);
    if (!shape) {
      return shape.error();
    }
    shapes.push_back(std::move(shape).value());
    ++i;
  }
  return shapes;
}

Result<ShapeList> generateSideShapes(std::string_view hash, const LayoutEngine& layout) {
  return generateGroupShapes(hash, layout, "sides", kSideShapeDigit, kSideRotationDigit);
}

Result<ShapeList> generateCornerShapes(std::string_view hash, const LayoutEngine& layout) {
  return generateGroupShapes(hash, layout, "corners", kCornerShapeDigit, kCornerRotationDigit);
}

Result<ShapeList> generateCenterShapes(std::string_view hash, const LayoutEngine& layout) {
  return generateGroupShapes(hash, layout, "center", kCenterShapeDigit, -1);
}

}  // namespace

void shapeCollector::record(Shape shape) {
  if (recorded_ == 0) {
    first_ = std::move(shape);
  }
  ++recorded_;
}

void shapeCollector::AddPolygon(std::span<const Point> points) {
  Shape shape;
  shape.Type = "polygon";
  shape.Points = PointList(points);
  record(std::move(shape));
}

void shapeCollector::AddCircle(Point center, double radius, bool invert) {
  Shape shape;
  shape.Type = "circle";
  shape.Points = {center, {radius, radius}};
  shape.Invert = invert;
  record(std::move(shape));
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
         std::all_of(hash.begin(), hash.end(), [](char c) { return hexDigitValue(c) >= 0; });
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
    const int digit = hexDigitValue(hash[static_cast<std::size_t>(i)]);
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

  Result<ShapeList> sides = generateSideShapes(hash, layout);
  if (!sides) {
    return sides.error();
  }
  Result<ShapeList> corners = generateCornerShapes(hash, layout);
  if (!corners) {
    return corners.error();
  }
  Result<ShapeList> centers = generateCenterShapes(hash, layout);
  if (!centers) {
    return centers.error();
  }
  const std::array<std::pair<ShapeList*, const char*>, kMaxGroups> groups = {
      {{&sides.value(), "sides"}, {&corners.value(), "corners"}, {&centers.value(), "center"}}};
  auto icon = std::make_shared<Icon>();
  for (std::size_t slot = 0; slot < groups.size(); ++slot) {
    ShapeList& shapes = *groups[slot].first;
    if (shapes.empty()) {
      continue;
    }
    ShapeGroup group;
    group.Color = availableColors[selected->index[slot]];
    group.Shapes = std::move(shapes);
    group.ShapeType = groups[slot].second;
    icon->Shapes.push_back(std::move(group));
  }

  icon->Hash = std::string(hash);
  icon->Size = size;
  icon->Config = config_;
  return IconRef(std::move(icon));
}

Result<IconRef> Generator::Generate(std::string_view hash, double size) {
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

}  // namespace visagen::engine
