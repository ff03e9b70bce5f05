#include "renderer/svg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "numeric/number_format.hpp"

namespace visagen::renderer {
namespace {

// Below 2^48 ten times a value is below 2^52, where its truncation and its
// fractional part are exact: rounding halves away from zero needs no libm,
// and the text of round(value * 10) / 10 is the digits of that integer with
// a point before the last one, left out when that digit is 0.
constexpr double kFastLimit = 281474976710656.0;  // 2^48
constexpr std::size_t kMaxFastText = 20;          // sign, 15 digits, point, digit, and slack

bool isFast(double value) { return std::fabs(value) < kFastLimit; }

// Whole numbers below 1000, the icons' usual coordinates, as ready text.
struct SmallNumber {
  std::array<char, 4> text;
  std::uint8_t length;
};
constexpr auto kSmallNumbers = [] {
  std::array<SmallNumber, 1000> table{};
  for (unsigned n = 0; n < table.size(); ++n) {
    SmallNumber& entry = table[n];
    const unsigned digits = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (unsigned i = 0, rest = n; i < digits; ++i, rest /= 10) {
      entry.text[digits - 1 - i] = static_cast<char>('0' + rest % 10);
    }
    entry.length = static_cast<std::uint8_t>(digits);
  }
  return table;
}();

// Writes the number of a fast value; may scribble up to kMaxFastText
// characters past `out`, returns the end of the text.
char* writeFast(char* out, double value) {
  // Written without branches where the data decides: coordinates come in no
  // predictable order.
  const double scaled = value * 10;
  auto tenths = static_cast<std::int64_t>(scaled);
  const double fraction = scaled - static_cast<double>(tenths);
  tenths += static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
  const bool negative = tenths < 0;  // a value that rounds to zero gets no sign
  *out = '-';
  out += negative ? 1 : 0;
  const auto magnitude = static_cast<std::uint64_t>(negative ? -tenths : tenths);
  const std::uint64_t whole = magnitude / 10;
  const auto digit = static_cast<char>(magnitude % 10);
  if (whole < kSmallNumbers.size()) {
    std::memcpy(out, kSmallNumbers[whole].text.data(), 4);
    out += kSmallNumbers[whole].length;
  } else {
    out = std::to_chars(out, out + kMaxFastText, whole).ptr;
  }
  out[0] = '.';
  out[1] = static_cast<char>('0' + digit);
  return out + (digit != 0 ? 2 : 0);
}

// The general definition, for values the icons never produce.
void appendSlow(std::string& out, double value) {
  const double rounded = std::round(value * 10) / 10;
  if (!std::isfinite(rounded)) {
    numeric::AppendFixed(out, value, 0);  // NaN, infinities, or ten times the value overflowed
  } else {
    numeric::AppendFixed(out, rounded, rounded != std::trunc(rounded) ? 1 : 0);
  }
}

void appendValue(GrowableText& out, double value) {
  if (isFast(value)) {
    out.commit(writeFast(out.reserveTail(kMaxFastText), value));
    return;
  }
  std::string text;
  appendSlow(text, value);
  out.append(text);
}

constexpr std::string_view kNamespace = "http://www.w3.org/2000/svg";

}  // namespace

std::string svgValue(double value) {
  if (isFast(value)) {
    std::array<char, kMaxFastText> text{};
    return {text.data(), writeFast(text.data(), value)};
  }
  std::string text;
  appendSlow(text, value);
  return text;
}

void GrowableText::grow(std::size_t count) {
  // A path of an icon rarely needs more than the first chunk.
  const std::size_t capacity = std::max({std::size_t{1024}, 2 * capacity_, size_ + count});
  // Left uninitialised, as make_unique_for_overwrite would (which not every
  // standard library has).
  std::unique_ptr<char[]> grown(new char[capacity]);  // NOLINT(cppcoreguidelines-owning-memory)
  if (size_ > 0) {
    std::memcpy(grown.get(), data_.get(), size_);
  }
  data_ = std::move(grown);
  capacity_ = capacity;
}

void GrowableText::append(std::string_view text) {
  char* out = reserveTail(text.size());
  std::memcpy(out, text.data(), text.size());
  commit(out + text.size());
}

void SVGPath::AddPolygon(std::span<const Point> points) {
  if (points.empty()) {
    return;
  }
  // Polygons are most of an icon: when every number is fast, one reservation
  // holds the whole subpath and the text is written without further checks.
  const bool fast = std::all_of(points.begin(), points.end(), [](Point p) { return isFast(p.X) && isFast(p.Y); });
  if (fast) {
    char* out = data_.reserveTail(points.size() * (2 * kMaxFastText + 2) + 1);
    char command = 'M';
    for (const Point& p : points) {
      *out++ = command;
      out = writeFast(out, p.X);
      *out++ = ' ';
      out = writeFast(out, p.Y);
      command = 'L';
    }
    *out++ = 'Z';
    data_.commit(out);
    return;
  }
  char command = 'M';
  for (const Point& p : points) {
    data_.append(command);
    appendValue(data_, p.X);
    data_.append(' ');
    appendValue(data_, p.Y);
    command = 'L';
  }
  data_.append('Z');
}

void SVGPath::AddCircle(Point center, double radius, bool counterClockwise) {
  // The left-most point, then two arcs of the radius, one diameter to the
  // right and back; the diameter comes from the doubled radius, not its text.
  data_.append('M');
  appendValue(data_, center.X - radius);
  data_.append(' ');
  appendValue(data_, center.Y);
  for (const bool back : {false, true}) {
    data_.append('a');
    appendValue(data_, radius);
    data_.append(',');
    appendValue(data_, radius);
    data_.append(counterClockwise ? " 0 1,0 " : " 0 1,1 ");
    if (back) {
      data_.append('-');
    }
    appendValue(data_, radius + radius);
    data_.append(",0");
  }
}

SVGRenderer::SVGRenderer(std::int64_t iconSize) : base_(iconSize) { pathsByColor_.reserve(4); }

void SVGRenderer::BeginShape(std::string_view color) {
  base_.BeginShape(color);
  auto entry = std::find_if(pathsByColor_.begin(), pathsByColor_.end(),
                            [&](const ColorPath& path) { return path.color == color; });
  if (entry == pathsByColor_.end()) {
    pathsByColor_.push_back({std::string(color), SVGPath()});
    entry = std::prev(pathsByColor_.end());
  }
  // Shapes after an empty colour text have no path and are dropped.
  current_ = color.empty() ? kNoPath : static_cast<std::size_t>(entry - pathsByColor_.begin());
}

void SVGRenderer::AddPolygon(std::span<const Point> points) {
  if (current_ != kNoPath) {
    pathsByColor_[current_].path.AddPolygon(points);
  }
}

void SVGRenderer::AddCircle(Point center, double radius, bool invert) {
  if (current_ != kNoPath) {
    pathsByColor_[current_].path.AddCircle(center, radius, invert);
  }
}

std::string SVGRoot(std::int64_t iconSize) {
  std::string root;
  AppendSVGRoot(root, iconSize);
  return root;
}

void AppendSVGRoot(std::string& root, std::int64_t iconSize) {
  std::array<char, 24> digits{};
  const std::string_view size(
      digits.data(), static_cast<std::size_t>(
                         std::to_chars(digits.data(), digits.data() + digits.size(), iconSize).ptr - digits.data()));
  root.reserve(root.size() + 80 + 4 * size.size());
  root += R"(<svg xmlns=")";
  root += kNamespace;
  root += R"(" width=")";
  root += size;
  root += R"(" height=")";
  root += size;
  root += R"(" viewBox="0 0 )";
  root += size;
  root += ' ';
  root += size;
  root += R"(">)";
}

namespace {

constexpr std::string_view kRectStart = R"(<rect width="100%" height="100%" fill=")";
constexpr std::string_view kRectOpacity = R"(" opacity=")";
constexpr std::string_view kRectEnd = R"("/>)";
constexpr std::string_view kPathStart = R"(<path fill=")";
constexpr std::string_view kPathData = R"(" d=")";
constexpr std::string_view kPathEnd = R"("/>)";
constexpr std::string_view kClose = "</svg>";

char* put(char* out, std::string_view text) {
  if (!text.empty()) {  // an empty view may hold no pointer at all
    std::memcpy(out, text.data(), text.size());
  }
  return out + text.size();
}

// A text of a known length, copied without a library call.
template <std::size_t N>
char* putSized(char* out, std::string_view text) {
  std::memcpy(out, text.data(), N);
  return out + N;
}

// One of the fixed texts.
template <const std::string_view& Text>
char* putFixed(char* out) {
  return putSized<Text.size()>(out, Text);
}

// A colour text: the engine's "#rrggbb" in a known number of bytes.
constexpr std::size_t kColorTextSize = 7;
char* putColor(char* out, std::string_view color) {
  return color.size() == kColorTextSize ? putSized<kColorTextSize>(out, color) : put(out, color);
}

constexpr std::size_t kKeyBytes = sizeof(std::uint64_t);

// The pieces of an icon's document: one per shape group.
constexpr std::size_t kIconPieces = 3;

// The first eight bytes of a text, zero-padded, as a number whose order is
// their byte order: texts whose keys differ compare as their keys do.
std::uint64_t sortKey(std::string_view text) {
  std::array<unsigned char, kKeyBytes> bytes{};
  if (text.size() >= bytes.size()) {
    std::memcpy(bytes.data(), text.data(), bytes.size());
  } else if (text.size() == kColorTextSize) {
    std::memcpy(bytes.data(), text.data(), kColorTextSize);
  } else {
    put(reinterpret_cast<char*>(bytes.data()), text);
  }
  std::uint64_t key = 0;
  for (const unsigned char byte : bytes) {
    key = (key << 8U) | byte;
  }
  return key;
}

// Byte order, a prefix first, for texts whose keys are equal.
bool before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
  }
  return a.size() < b.size();
}

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// A piece with the key of its colour.
struct Keyed {
  std::uint64_t key = 0;
  std::size_t index = 0;
};

bool before(const Keyed& a, const Keyed& b, std::span<const PathPiece> pieces) {
  if (a.key != b.key) {
    return a.key < b.key;
  }
  const std::string_view x = pieces[a.index].color;
  const std::string_view y = pieces[b.index].color;
  // Equal keys of texts that fit them: one is the other, padded with zero bytes.
  return x.size() <= kKeyBytes && y.size() <= kKeyBytes ? x.size() < y.size() : before(x, y);
}

// The texts of pieces whose keys are equal.
bool same(std::string_view a, std::string_view b, bool keysEqual) {
  if (!keysEqual || a.size() != b.size()) {
    return false;
  }
  return a.size() <= kKeyBytes || same(a, b);
}

// A colour's pieces: order[first] to order[end - 1], `data` bytes in all.
struct Run {
  std::string_view color;
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t data = 0;
};

// Room for `size` items: on the stack for the few of an icon, left
// uninitialised there, as every item is written before it is read.
template <class T, std::size_t N>
class SmallBuffer {
 public:
  explicit SmallBuffer(std::size_t size) {
    if (size > N) {
      heap_.resize(size);
      items_ = heap_.data();
    }
  }
  T& operator[](std::size_t i) { return items_[i]; }
  T* data() { return items_; }

 private:
  std::array<T, N> local_;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before read
  std::vector<T> heap_;
  T* items_ = local_.data();
};

// Room for a number of items known when compiling.
template <class T, std::size_t N>
class FixedBuffer {
 public:
  explicit FixedBuffer(std::size_t /*size*/) {}
  T& operator[](std::size_t i) { return items_[i]; }

 private:
  std::array<T, N> items_;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before read
};

template <class T, std::size_t Extent>
using PieceBuffer = std::conditional_t<Extent == std::dynamic_extent, SmallBuffer<T, 8>, FixedBuffer<T, Extent>>;

// The document, for any number of pieces or, unrolled, for a number known
// when compiling (the groups of an icon).
template <std::size_t Extent>
std::string writeDocument(std::string_view root, Background background, std::span<const PathPiece, Extent> pieces) {
  // The pieces by colour, stably, so that each colour's pieces keep their
  // order: an insertion sort on the colours' keys, for the few pieces of an
  // icon.
  const std::size_t n = pieces.size();
  PieceBuffer<Keyed, Extent> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Keyed piece{sortKey(pieces[i].color), i};
    std::size_t j = i;
    for (; j > 0 && before(piece, order[j - 1], pieces); --j) {
      order[j] = order[j - 1];
    }
    order[j] = piece;
  }
  PieceBuffer<Run, Extent> runs(n);
  std::size_t runCount = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const PathPiece& piece = pieces[order[k].index];
    // Equal texts have equal keys: the texts are compared only then.
    if (runCount == 0 || !same(runs[runCount - 1].color, piece.color, order[k].key == order[k - 1].key)) {
      runs[runCount++] = {piece.color, k, k, 0};
    }
    Run& run = runs[runCount - 1];
    run.end = k + 1;
    run.data += piece.data.size();
  }

  std::string opacity;
  const bool withBackground = !background.color.empty() && background.opacity > 0;
  if (withBackground && background.opacity < 1) {
    numeric::AppendFixed(opacity, background.opacity, 2);
  }
  std::size_t length = root.size() + kClose.size();
  if (withBackground) {
    length += kRectStart.size() + background.color.size() + kRectEnd.size();
    length += opacity.empty() ? 0 : kRectOpacity.size() + opacity.size();
  }
  for (std::size_t r = 0; r < runCount; ++r) {
    const Run& run = runs[r];
    length += run.data == 0 ? 0 : kPathStart.size() + run.color.size() + kPathData.size() + run.data + kPathEnd.size();
  }

  std::string document(length, '\0');
  char* out = put(document.data(), root);
  if (withBackground) {
    out = putFixed<kRectStart>(out);
    out = putColor(out, background.color);
    if (!opacity.empty()) {
      out = putFixed<kRectOpacity>(out);
      out = put(out, opacity);
    }
    out = putFixed<kRectEnd>(out);
  }
  for (std::size_t r = 0; r < runCount; ++r) {
    const Run& run = runs[r];
    if (run.data == 0) {
      continue;  // a colour without path data writes no path
    }
    out = putFixed<kPathStart>(out);
    out = putColor(out, run.color);
    out = putFixed<kPathData>(out);
    for (std::size_t k = run.first; k < run.end; ++k) {
      out = put(out, pieces[order[k].index].data);
    }
    out = putFixed<kPathEnd>(out);
  }
  putFixed<kClose>(out);
  return document;
}

}  // namespace

std::string WriteSVGDocument(std::string_view root, Background background, std::span<const PathPiece> pieces) {
  if (pieces.size() == kIconPieces) {
    return writeDocument(root, background, pieces.first<kIconPieces>());
  }
  return writeDocument(root, background, pieces);
}

std::string SVGRenderer::ToSVG() const {
  const std::size_t n = pathsByColor_.size();
  SmallBuffer<PathPiece, 8> pieces(n);
  for (std::size_t i = 0; i < n; ++i) {
    pieces[i] = {pathsByColor_[i].color, pathsByColor_[i].path.DataString()};
  }
  return WriteSVGDocument(SVGRoot(base_.GetSize()), base_.GetBackground(), {pieces.data(), n});
}

}  // namespace visagen::renderer
