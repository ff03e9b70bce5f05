// The state both output renderers share: the picture size, the colour of
// the group being drawn, and the background with its opacity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace visagen::renderer {

// Image pixels, x to the right, y downwards.
struct Point {
  double X = 0;
  double Y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Background {
  std::string_view color;  // empty: no background
  double opacity = 0;
};

// Nothing is validated or normalised here; each renderer interprets the
// texts and the opacity itself.
class BaseRenderer {
 public:
  explicit BaseRenderer(std::int64_t iconSize) : iconSize_(iconSize) {}

  void SetBackground(std::string_view fillColor, double opacity) {
    background_.assign(fillColor);
    backgroundOp_ = opacity;
  }
  void BeginShape(std::string_view color) { currentColor_.assign(color); }

  [[nodiscard]] const std::string& GetCurrentColor() const { return currentColor_; }
  [[nodiscard]] std::int64_t GetSize() const { return iconSize_; }
  [[nodiscard]] Background GetBackground() const { return {background_, backgroundOp_}; }

 private:
  std::int64_t iconSize_;
  std::string currentColor_;
  std::string background_;
  double backgroundOp_ = 0;
};

inline BaseRenderer NewBaseRenderer(std::int64_t iconSize) { return BaseRenderer(iconSize); }

}  // namespace visagen::renderer
