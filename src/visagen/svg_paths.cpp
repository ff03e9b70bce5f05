/*
 * Supplies the root element and group path data from which an SVG document is put together,
 * drawing them or reusing earlier drawings. A request goes through PathsForThisThread to the
 * calling thread's ThreadPaths, which either finds a GroupPaths table for the size and padding or
 * draws into its own scratch paths. Both ways end in DrawGroupPath, which asks the engine for
 * shapes and feeds them to an SVGPath. The results are views into memory the thread keeps, so they
 * must be used before its next request or release.
 */
#include "visagen/svg_paths.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "visagen/export.hpp"

namespace visagen::detail {
namespace {

// The all-zero key doubles as the mark of a free slot in `seen_`.
struct SizeKey {
  double size = 0;
  double padding = 0;
};

// One thread's tables, most recently used first; and the sizes it last drew
// without a table, so that a size coming again gets one.
class ThreadPaths {
 public:
  // On an error the document may be partly filled: the root and the groups before the failing one
  // are already set.
  std::optional<Error> get(const engine::IconChoice& icon, double padding, DocumentPaths& document) {
    GroupPaths* table = find(icon.Size, padding);
    if (table != nullptr) {
      document.root = table->Root();
      for (std::size_t g = 0; g < icon.Groups.size(); ++g) {
        if (auto error = table->Path(icon.Groups[g], document.groups[g])) {
          return error;
        }
      }
      return std::nullopt;
    }
    // Drawn into memory this thread reuses for every such document.
    const engine::LayoutEngine layout = engine::NewLayoutEngine(icon.Size, padding);
    root_.clear();
    renderer::AppendSVGRoot(root_, iconSize(icon.Size));
    // The view is taken only once the root is complete, because appending may move the string's
    // memory.
    document.root = root_;
    for (std::size_t g = 0; g < icon.Groups.size(); ++g) {
      // Each group has its own scratch path, as the views of all groups must be valid together
      // when the document is written.
      if (auto error = DrawGroupPath(icon.Groups[g], layout, direct_[g])) {
        return error;
      }
      document.groups[g] = direct_[g].DataString();
    }
    return std::nullopt;
  }

  // The bytes its tables and scratch hold on the heap.
  [[nodiscard]] std::size_t MemoryUsed() const {
    // A short string lives inside the object itself, so the root counts only when its capacity
    // exceeds that of an empty string.
    std::size_t bytes = root_.capacity() > std::string().capacity() ? root_.capacity() : 0;
    for (const std::unique_ptr<GroupPaths>& table : tables_) {
      bytes += table->MemoryUsed();
    }
    for (const renderer::SVGPath& path : direct_) {
      bytes += path.Capacity();
    }
    return bytes;
  }

 private:
  // Changes state as it looks: the first request for a size returns null and notes it, the second
  // makes its table, and later ones find that table until it gives way.
  GroupPaths* find(double size, double padding) {
    const auto hit = std::find_if(tables_.begin(), tables_.end(),
                                  [&](const std::unique_ptr<GroupPaths>& t) { return t->Holds(size, padding); });
    if (hit != tables_.end()) {
      // Moves the hit to the front and keeps the order of the rest: A, B, C with a hit on C
      // becomes C, A, B. Only pointers move, the tables stay where they are.
      std::rotate(tables_.begin(), hit, hit + 1);
      return tables_.front().get();
    }
    auto* const seen = std::find_if(seen_.begin(), seen_.end(),
                                    [&](const SizeKey& key) { return key.size == size && key.padding == padding; });
    if (seen == seen_.end()) {
      // `seen_` is a ring: after slot 15 comes slot 0, so the oldest note is overwritten and that
      // size counts as new again.
      seen_[next_] = {size, padding};
      next_ = (next_ + 1) % seen_.size();
      return nullptr;
    }
    *seen = {};  // a size of 0 is never drawn
    if (tables_.size() == kMaxSizesPerThread) {
      // The least recently used table serves the new size, with its memory.
      tables_.back()->Reset(size, padding);
      std::rotate(tables_.begin(), tables_.end() - 1, tables_.end());
    } else {
      tables_.insert(tables_.begin(), std::make_unique<GroupPaths>(size, padding));
    }
    return tables_.front().get();
  }

  std::vector<std::unique_ptr<GroupPaths>> tables_;
  std::array<SizeKey, kMaxSizesPerThread> seen_{};
  std::size_t next_ = 0;
  std::string root_;
  std::array<renderer::SVGPath, engine::kMaxGroups> direct_;
};

}  // namespace

// The path is cleared only after the engine has succeeded, so on an error it keeps its former
// contents.
std::optional<Error> DrawGroupPath(const engine::GroupChoice& group, const engine::LayoutEngine& layout,
                                   renderer::SVGPath& path) {
  engine::ShapeList shapes;
  if (auto error = engine::DrawGroup(group.kind, group.shapeIndex, group.rotation, layout, shapes)) {
    return error;
  }
  path.Clear();
  drawShapes(shapes, path);
  return std::nullopt;
}

GroupPaths::GroupPaths(double size, double padding) { Reset(size, padding); }

void GroupPaths::Reset(double size, double padding) {
  size_ = size;
  padding_ = padding;
  layout_ = engine::NewLayoutEngine(size, padding);
  root_.clear();
  renderer::AppendSVGRoot(root_, iconSize(size));
  for (auto& kind : paths_) {
    for (Entry& entry : kind) {
      // Clearing the flag is enough: Path never hands out a text whose flag is unset, and the old
      // string's memory serves the next drawing.
      entry.drawn = false;
    }
  }
}

// Kind and variant index the arrays unchecked, so they must be below kMaxGroups and
// kGroupVariants.
std::optional<Error> GroupPaths::Path(const engine::GroupChoice& group, std::string_view& data) {
  Entry& entry = paths_[static_cast<std::size_t>(group.kind)][group.Variant()];
  if (!entry.drawn) {
    if (auto error = DrawGroupPath(group, layout_, scratch_)) {
      return error;
    }
    entry.data.assign(scratch_.DataString());
    // Set last, so a drawing that failed is tried again on the next request.
    entry.drawn = true;
  }
  data = entry.data;
  return std::nullopt;
}

std::size_t GroupPaths::MemoryUsed() const {
  std::size_t bytes = sizeof(*this) + root_.capacity() + scratch_.Capacity();
  for (const auto& kind : paths_) {
    for (const Entry& entry : kind) {
      bytes += entry.data.capacity();
    }
  }
  return bytes;
}

namespace {

ThreadPaths& threadPaths() {
  thread_local ThreadPaths paths;
  return paths;
}

}  // namespace

std::optional<Error> PathsForThisThread(const engine::IconChoice& icon, double padding, DocumentPaths& paths) {
  return threadPaths().get(icon, padding, paths);
}

std::size_t ThreadPathsBytes() { return threadPaths().MemoryUsed(); }

void ReleaseThreadPaths() {
  // Moved out, not assigned over: a string assigned a short one keeps its memory.
  const ThreadPaths freed = std::move(threadPaths());
  // The move copies the plain members `seen_` and `next_`, so this assignment is what resets them.
  // The tables themselves go when `freed` is destroyed on return.
  threadPaths() = ThreadPaths();
}

}  // namespace visagen::detail
