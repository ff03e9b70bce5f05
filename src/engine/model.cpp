/*
 * Maps cell-local boxes to image positions under quarter turns.
 */
#include "engine/model.hpp"

namespace visagen::engine {

Point Transform::TransformIconPoint(double px, double py, double w, double h) const {
  const double right = x + size;
  const double bottom = y + size;
  switch (rotation % 4) {  // C++ keeps the dividend's sign: -1 stays -1
    case 1:
      // Subtracting h keeps the result top-left: size 10 at the origin, box (2, 3, 4, 1) gives (6,
      // 2).
      return {(right - py) - h, y + px};
    case 2:
      return {(right - px) - w, (bottom - py) - h};
    case 3:
      return {x + py, (bottom - px) - w};
    default:
      return {x + px, y + py};
  }
}

}  // namespace visagen::engine
