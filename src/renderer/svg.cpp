#include "renderer/svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "numeric/number_format.hpp"

namespace visagen::renderer {
namespace {

// Below 2^48 ten times the value is an exact integer k, and the one-decimal
// text of round(value * 10) / 10 is the digits of k with a point before the
// last one; no float formatting is needed.
constexpr double kExactTenthsLimit = 281474976710656.0;  // 2^48
constexpr double kTwoPow63 = 9223372036854775808.0;

void appendTenths(std::string& out, std::int64_t tenths) {
  if (tenths % 10 == 0) {
    numeric::AppendInt(out, tenths / 10);
    return;
  }
  if (tenths < 0) {
    out += '-';
    tenths = -tenths;
  }
  numeric::AppendInt(out, tenths / 10);
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
}

constexpr std::string_view kNamespace = "http://www.w3.org/2000/svg";

}  // namespace

void appendSvgValue(std::string& out, double value) {
  const double scaled = std::round(value * 10);
  if (std::fabs(value) < kExactTenthsLimit) {
    appendTenths(out, static_cast<std::int64_t>(scaled));
    return;
  }
  const double rounded = scaled / 10;
  if (!std::isfinite(rounded)) {
    numeric::AppendFixed(out, value, 0);  // NaN, infinities, or ten times the value overflowed
  } else if (rounded != std::trunc(rounded)) {
    numeric::AppendFixed(out, rounded, 1);
  } else if (std::fabs(rounded) < kTwoPow63) {
    numeric::AppendInt(out, static_cast<std::int64_t>(rounded));
  } else {
    numeric::AppendFixed(out, rounded, 0);
  }
}

std::string svgValue(double value) {
  std::string text;
  appendSvgValue(text, value);
  return text;
}

void SVGPath::AddPolygon(std::span<const Point> points) {
  if (points.empty()) {
    return;
  }
  char command = 'M';
  for (const Point& p : points) {
    data_ += command;
    appendSvgValue(data_, p.X);
    data_ += ' ';
    appendSvgValue(data_, p.Y);
    command = 'L';
  }
  data_ += 'Z';
}

void SVGPath::AddCircle(Point center, double radius, bool counterClockwise) {
  const std::string svgRadius = svgValue(radius);
  const std::string svgDiameter = svgValue(radius + radius);  // from the doubled radius, not the text
  const char sweepFlag = counterClockwise ? '0' : '1';
  data_ += 'M';
  appendSvgValue(data_, center.X - radius);
  data_ += ' ';
  appendSvgValue(data_, center.Y);
  // One diameter to the right and back again.
  for (const bool back : {false, true}) {
    data_ += 'a';
    data_ += svgRadius;
    data_ += ',';
    data_ += svgRadius;
    data_ += " 0 1,";
    data_ += sweepFlag;
    data_ += ' ';
    if (back) {
      data_ += '-';
    }
    data_ += svgDiameter;
    data_ += ",0";
  }
}

SVGRenderer::SVGRenderer(std::int64_t iconSize) : base_(iconSize) { pathsByColor_.reserve(4); }

void SVGRenderer::BeginShape(std::string_view color) {
  base_.BeginShape(color);
  auto entry =
      std::find_if(pathsByColor_.begin(), pathsByColor_.end(), [&](const auto& path) { return path.first == color; });
  if (entry == pathsByColor_.end()) {
    pathsByColor_.emplace_back(std::string(color), SVGPath());
    entry = std::prev(pathsByColor_.end());
  }
  // Shapes after an empty colour text have no path and are dropped.
  current_ = color.empty() ? kNoPath : static_cast<std::size_t>(entry - pathsByColor_.begin());
}

void SVGRenderer::AddPolygon(std::span<const Point> points) {
  if (current_ != kNoPath) {
    pathsByColor_[current_].second.AddPolygon(points);
  }
}

void SVGRenderer::AddCircle(Point center, double radius, bool invert) {
  if (current_ != kNoPath) {
    pathsByColor_[current_].second.AddCircle(center, radius, invert);
  }
}

std::string SVGRenderer::ToSVG() const {
  std::vector<const std::pair<std::string, SVGPath>*> sorted;
  sorted.reserve(pathsByColor_.size());
  std::size_t length = 128;
  for (const auto& path : pathsByColor_) {
    sorted.push_back(&path);
    length += path.first.size() + path.second.DataString().size() + 24;
  }
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  const Background background = base_.GetBackground();
  const std::string size = numeric::FormatInt(base_.GetSize());
  std::string out;
  out.reserve(length + background.color.size() + 4 * size.size());
  out += R"(<svg xmlns=")";
  out += kNamespace;
  out += R"(" width=")" + size + R"(" height=")" + size + R"(" viewBox="0 0 )" + size + ' ' + size + R"(">)";
  if (!background.color.empty() && background.opacity > 0) {
    out += R"(<rect width="100%" height="100%" fill=")";
    out += background.color;
    if (background.opacity >= 1) {
      out += "\"/>";
    } else {
      out += R"(" opacity=")";
      numeric::AppendFixed(out, background.opacity, 2);
      out += "\"/>";
    }
  }
  for (const auto* path : sorted) {
    const std::string& data = path->second.DataString();
    if (data.empty()) {
      continue;
    }
    out += R"(<path fill=")";
    out += path->first;
    out += R"(" d=")";
    out += data;
    out += "\"/>";
  }
  out += "</svg>";
  return out;
}

}  // namespace visagen::renderer
