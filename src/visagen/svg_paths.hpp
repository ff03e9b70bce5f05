// The SVG path data of every group variant, per icon size and padding.
//
// A group's path data depends on the grid (the icon's size and padding),
// the group's kind and its variant alone, never on the rest of the value:
// made once, it serves every later document of that size. Each thread keeps
// the tables of the last kMaxSizesPerThread sizes it drew more than once
// (each about 10 KB, 36 KB at the largest sizes, filled only with the
// variants used), so no lock is taken and nothing is shared; a size seen for
// the first time is drawn for its document alone, as a table would not pay
// for itself. A thread's tables go when the thread ends.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/generator.hpp"
#include "engine/layout.hpp"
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

  // The path data of the group's outlines into `data`, drawn on first use.
  std::optional<Error> Path(const engine::GroupChoice& group, std::string_view& data);

  // The bytes its texts hold, drawn or kept from an earlier size.
  [[nodiscard]] std::size_t MemoryUsed() const;

 private:
  struct Entry {
    bool drawn = false;
    std::string data;
  };

  double size_ = 0;
  double padding_ = 0;
  engine::LayoutEngine layout_{engine::Grid{}};
  std::string root_;
  std::array<std::array<Entry, engine::kGroupVariants>, engine::kMaxGroups> paths_;
  renderer::SVGPath scratch_;  // where outlines are written before they are kept
};

// Draws the outlines of one group of a document into `path`, emptied first.
std::optional<Error> DrawGroupPath(const engine::GroupChoice& group, const engine::LayoutEngine& layout,
                                   renderer::SVGPath& path);

// What a document is assembled from: the root element and the path data of
// each group, valid until this thread's next call.
struct DocumentPaths {
  std::string_view root;
  std::array<std::string_view, engine::kMaxGroups> groups;
};

// The paths of the icon's groups at its size and padding, into `paths`:
// from this thread's table for them, made when the size comes a second
// time (the least recently used of kMaxSizesPerThread tables giving way),
// or drawn for this document alone.
std::optional<Error> PathsForThisThread(const engine::IconChoice& icon, double padding, DocumentPaths& paths);

// The bytes this thread's tables hold, and their release.
std::size_t ThreadPathsBytes();
void ReleaseThreadPaths();

}  // namespace visagen::detail
