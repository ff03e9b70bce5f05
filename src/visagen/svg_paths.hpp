// The SVG path data of every group variant, per icon size and padding.
//
// A group's path data depends on the grid (the icon's size and padding),
// the group's kind and its variant alone, never on the rest of the value:
// made once, it serves every later document of that size. Each thread keeps
// the tables of the last kMaxSizesPerThread sizes it drew (each at most
// about 20 KB, filled only with the variants used), so no lock is taken and
// nothing is shared; a thread's tables go when the thread ends.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/generator.hpp"
#include "renderer/svg.hpp"
#include "visagen/result.hpp"

namespace visagen::detail {

inline constexpr std::size_t kMaxSizesPerThread = 16;

class GroupPaths {
 public:
  GroupPaths(double size, double padding);

  // Serves another size from now on, keeping the memory of its texts.
  void Reset(double size, double padding);

  [[nodiscard]] bool Holds(double size, double padding) const { return size == size_ && padding == padding_; }

  // The document's root element.
  [[nodiscard]] std::string_view Root() const { return root_; }

  // The path data of the group's outlines, drawn on first use.
  Result<std::string_view> Path(const engine::GroupChoice& group);

  // The bytes its texts hold, drawn or kept from an earlier size.
  [[nodiscard]] std::size_t MemoryUsed() const;

 private:
  struct Entry {
    bool drawn = false;
    std::string data;
  };

  double size_ = 0;
  double padding_ = 0;
  std::string root_;
  std::array<std::array<Entry, engine::kGroupVariants>, engine::kMaxGroups> paths_;
  renderer::SVGPath scratch_;  // where outlines are written before they are kept
};

// This thread's table for the size and padding, made when it has none, the
// least recently used one giving way when it holds kMaxSizesPerThread.
GroupPaths& PathsForThisThread(double size, double padding);

}  // namespace visagen::detail
