// SVG output for arbitrary numbers: svgValue on its own, and the path
// builder and document writer fed polygons, circles, colours and
// backgrounds with any coordinates (huge, negative, NaN, infinite).
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "renderer/svg.hpp"

namespace {

using visagen::fuzz::check;
using visagen::renderer::Point;

constexpr std::size_t kMaxPoints = 12;

// The text reads back as round(value * 10) / 10, or as the value itself
// where ten times it overflows; whole numbers have no point, and zero is
// never written "-0".
void checkSvgValue(double value) {
  const std::string text = visagen::renderer::svgValue(value);
  if (std::isnan(value)) {
    check(text == "NaN", "NaN is named");
    return;
  }
  if (std::isinf(value)) {
    check(text == (value > 0 ? "+Inf" : "-Inf"), "infinities are named");
    return;
  }
  check(text.find_first_not_of("-0123456789.") == std::string::npos, "a finite number has only digits, - and .");
  check(text != "-0" && !text.starts_with("-0.0") && !text.ends_with(".0"), "no negative zero, no empty tenths");
  double rounded = std::round(value * 10) / 10;
  if (!std::isfinite(rounded)) {
    rounded = value;
  }
  check(std::strtod(text.c_str(), nullptr) == rounded, "the text reads back as the rounded value");
}

std::vector<Point> points(visagen::fuzz::Input& input) {
  std::vector<Point> result(input.byte() % (kMaxPoints + 1));
  for (Point& p : result) {
    p = {input.number(), input.number()};
  }
  return result;
}

// Everything the path data may hold: commands, digits, signs, separators,
// and the names of the non-finite numbers.
bool pathCharacters(std::string_view data) {
  return data.find_first_not_of("MLZa0123456789.-+, NInf") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  visagen::fuzz::Input input(data, size);
  visagen::renderer::SVGPath path;
  visagen::renderer::SVGRenderer svg = visagen::renderer::NewSVGRenderer(static_cast<std::int8_t>(input.byte()));
  while (!input.empty()) {
    const std::string before(path.DataString());
    switch (input.byte() % 5) {
      case 0:
        checkSvgValue(input.number());
        break;
      case 1: {
        const std::vector<Point> polygon = points(input);
        path.AddPolygon(polygon);
        svg.AddPolygon(polygon);
        check(polygon.empty() == (path.DataString() == before), "a polygon appends exactly when it has points");
        break;
      }
      case 2: {
        const Point center{input.number(), input.number()};
        const double radius = input.number();
        const bool counterClockwise = (input.byte() & 1U) != 0;
        path.AddCircle(center, radius, counterClockwise);
        svg.AddCircle(center, radius, counterClockwise);
        check(path.DataString().size() > before.size(), "a circle always appends");
        break;
      }
      case 3:
        svg.BeginShape(input.text(12));
        break;
      default:
        svg.SetBackground(input.text(12), input.number());
        break;
    }
    check(path.DataString().starts_with(before), "path data only grows");
  }
  check(pathCharacters(path.DataString()), "path data holds only path characters");
  const std::string document = svg.ToSVG();
  check(document.starts_with("<svg xmlns=") && document.ends_with("</svg>"), "the document is whole");
  check(svg.ToSVG() == document, "writing the document twice gives the same text");
  return 0;
}
