#include "engine/generator.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "numeric/number_format.hpp"

namespace visagen::engine {
namespace {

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

// Sides, corners and centre, in icon order; each takes its colour from the
// selection slot of its own index.
constexpr std::array<GroupRule, kMaxGroups> kRules = {{
    {"sides", kSideShapeDigit, kSideRotationDigit},
    {"corners", kCornerShapeDigit, kCornerRotationDigit},
    {"center", kCenterShapeDigit, -1},
}};

const GroupRule& ruleOf(GroupKind kind) { return kRules[static_cast<std::size_t>(kind)]; }

// The slots' theme indexes: the digits modulo the theme's size, a
// conflicting dark or light colour falling back to the mid colour.
Generator::ColorSlots slotsFor(const std::array<std::int64_t, 3>& digits, std::size_t themeSize) {
  Generator::ColorSlots slots;
  for (std::size_t i = 0; i < slots.index.size(); ++i) {
    const std::size_t index = static_cast<std::size_t>(digits[i]) % themeSize;
    const std::span<const std::size_t> before(slots.index.data(), i);
    const bool duplicate =
        Generator::isDuplicateColor(index, before, {0, 4}) || Generator::isDuplicateColor(index, before, {2, 3});
    slots.index[i] = duplicate ? 1 : index;
  }
  return slots;
}

// slotsFor with the engine's own theme of five colours, its rule kept as
// two flags: whether a dark (0, 4) or a light (2, 3) colour was taken, a
// fallback's mid colour being neither.
Generator::ColorSlots themeSlotsFor(const std::array<int, 3>& digits) {
  Generator::ColorSlots slots;
  bool dark = false;
  bool light = false;
  for (std::size_t i = 0; i < slots.index.size(); ++i) {
    const auto index = static_cast<std::size_t>(digits[i]) % kThemeSize;  // a multiplication, not a division
    const bool isDark = index == 0 || index == 4;
    const bool isLight = index == 2 || index == 3;
    const bool duplicate = (isDark && dark) || (isLight && light);
    slots.index[i] = duplicate ? 1 : index;
    dark = dark || (isDark && !duplicate);
    light = light || (isLight && !duplicate);
  }
  return slots;
}

}  // namespace

std::size_t GroupChoice::Variant() const {
  // Digits are never negative, so the remainders need no care for signs;
  // they are taken as non-negative all the same, to stay in range.
  const auto remainder = [](std::int64_t value, std::int64_t divisor) {
    return static_cast<std::size_t>(value >= 0 ? value % divisor : (value % divisor + divisor) % divisor);
  };
  if (kind == GroupKind::center) {
    return remainder(shapeIndex, kCenterShapeCount);
  }
  return remainder(shapeIndex, kOuterShapeCount) * 4 + remainder(rotation, 4);
}

std::optional<Error> DrawGroup(GroupKind kind, std::int64_t shapeIndex, std::int64_t rotation,
                               const LayoutEngine& layout, ShapeList& shapes) {
  const GroupRule& rule = ruleOf(kind);
  const bool center = kind == GroupKind::center;
  const double cell = layout.grid().GetCellSize();
  std::int64_t i = 0;
  for (const Position& position : LayoutEngine::GetShapePositions(rule.cells)) {
    const std::int64_t turn = center ? 0 : (rotation + i) % 4;
    const TransformedPosition at = layout.GetTransformedPosition(position.X, position.Y, turn);
    const Transform transform{at.x, at.y, cell, turn};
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

Result<IconRef> BuildIcon(std::string_view hash, const IconChoice& choice, const ColorConfig& config) {
  const LayoutEngine layout = NewLayoutEngine(choice.Size, config.IconPadding);
  // Built in place: the shapes are drawn straight into the icon's groups.
  auto icon = std::make_shared<Icon>();
  for (const GroupChoice& chosen : choice.Groups) {
    ShapeGroup& group = icon->Shapes.emplace_back();
    if (auto error = DrawGroup(chosen.kind, chosen.shapeIndex, chosen.rotation, layout, group.Shapes)) {
      return *error;
    }
    if (group.Shapes.empty()) {  // a group without shapes is left out
      icon->Shapes.pop_back();
      continue;
    }
    group.Color = chosen.color;
    group.ShapeType = ruleOf(chosen.kind).cells;
  }
  icon->Hash = std::string(hash);
  icon->Size = choice.Size;
  icon->Config = config;
  return IconRef(std::move(icon));
}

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

Generator::Generator(ColorConfig config) : config_(std::move(config)) {
  config_.Validate();
  palette_ = ThemePalette(config_);
}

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

namespace {

// Whether each of the eight bytes of `word` is 0-9 or a-f, the digits of every
// hash this library makes, tested eight at a time: a byte below 0x80 plus
// 0x80 - c has its high bit set exactly when it is at least c, and no carry
// crosses into the next byte.
bool lowerHexWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kHigh = 0x8080808080808080U;
  const auto atLeast = [&](std::uint64_t c) { return word + kOnes * (0x80U - c); };
  const std::uint64_t digit = atLeast('0') & ~atLeast('9' + 1);
  const std::uint64_t letter = atLeast('a') & ~atLeast('f' + 1);
  return (word & kHigh) == 0 && ((digit | letter) & kHigh) == kHigh;
}

}  // namespace

bool Generator::isValidHash(std::string_view hash) {
  if (hash.size() < kMinHashLength) {
    return false;
  }
  std::size_t i = 0;
  for (; i + 8 <= hash.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, hash.data() + i, sizeof word);  // which byte is which does not matter here
    if (!lowerHexWord(word)) {
      break;  // upper-case digits or no digits: byte by byte from here
    }
  }
  return std::all_of(hash.begin() + static_cast<std::ptrdiff_t>(i), hash.end(),
                     [](char c) { return numeric::HexDigitValue(c) >= 0; });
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
  std::array<std::int64_t, 3> digits{};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    digits[i] = parseHex(hash, kFirstColorDigit + static_cast<std::int64_t>(i), 1);
  }
  return slotsFor(digits, availableColors.size());
}

void Generator::chooseChecked(std::string_view hash, double size, IconChoice& choice) const {
  // The hash is valid: at least 11 hexadecimal digits, so every single digit
  // read below exists and is what parseHex would read, and the last seven
  // are what extractHue reads, without its checks.
  const auto digitAt = [&](std::int64_t position) {
    return numeric::HexDigitValue(hash[static_cast<std::size_t>(position)]);
  };
  std::uint32_t hueDigits = 0;
  for (std::size_t i = hash.size() - kHueDigits; i < hash.size(); ++i) {
    hueDigits = (hueDigits << 4U) | static_cast<std::uint32_t>(numeric::HexDigitValue(hash[i]));
  }
  const double hue = config_.RestrictHue(static_cast<double>(hueDigits) / kMaxHue);
  const ColorSlots slots =
      themeSlotsFor({digitAt(kFirstColorDigit), digitAt(kFirstColorDigit + 1), digitAt(kFirstColorDigit + 2)});
  // Only the theme colours the slots pick are made, in their groups.
  palette_.Pick(hue, slots.index, {&choice.Groups[0].color, &choice.Groups[1].color, &choice.Groups[2].color});
  choice.Size = size;
  for (std::size_t g = 0; g < kRules.size(); ++g) {
    const GroupRule& rule = kRules[g];
    GroupChoice& group = choice.Groups[g];
    group.kind = static_cast<GroupKind>(g);
    group.shapeIndex = digitAt(rule.shapeDigit);
    group.rotation = rule.rotationDigit < 0 ? 0 : digitAt(rule.rotationDigit);
  }
}

IconChoice Generator::chooseChecked(std::string_view hash, double size) const {
  IconChoice choice;
  chooseChecked(hash, size, choice);
  return choice;
}

Result<IconRef> Generator::generateIcon(std::string_view hash, double size) const {
  return BuildIcon(hash, chooseChecked(hash, size), config_);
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
  Result<IconChoice> choice = Choose(hash, size);
  if (!choice) {
    return choice.error();
  }
  return BuildIcon(hash, *choice, config_);
}

std::optional<Error> Generator::ChooseForValidHash(std::string_view hash, double size, IconChoice& choice) const {
  if (auto error = checkRequest(hash, size)) {
    return error;
  }
  chooseChecked(hash, size, choice);
  return std::nullopt;
}

Result<IconChoice> Generator::Choose(std::string_view hash, double size) const {
  if (auto error = checkRequest(hash, size)) {
    return *error;
  }
  if (!isValidHash(hash)) {
    return Error("invalid hash format: " + std::string(hash));
  }
  return chooseChecked(hash, size);
}

}  // namespace visagen::engine
