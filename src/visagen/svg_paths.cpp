#include "visagen/svg_paths.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "renderer/svg.hpp"
#include "visagen/export.hpp"

namespace visagen::detail {
namespace {

// Most recently used first.
class ThreadTables {
 public:
  GroupPaths& get(double size, double padding) {
    const auto hit = std::find_if(tables_.begin(), tables_.end(),
                                  [&](const std::unique_ptr<GroupPaths>& t) { return t->Holds(size, padding); });
    if (hit != tables_.end()) {
      std::rotate(tables_.begin(), hit, hit + 1);
      return *tables_.front();
    }
    if (tables_.size() == kMaxSizesPerThread) {
      // The least recently used table serves the new size, with its memory.
      tables_.back()->Reset(size, padding);
      std::rotate(tables_.begin(), tables_.end() - 1, tables_.end());
    } else {
      tables_.insert(tables_.begin(), std::make_unique<GroupPaths>(size, padding));
    }
    return *tables_.front();
  }

 private:
  std::vector<std::unique_ptr<GroupPaths>> tables_;
};

}  // namespace

GroupPaths::GroupPaths(double size, double padding) { Reset(size, padding); }

void GroupPaths::Reset(double size, double padding) {
  size_ = size;
  padding_ = padding;
  root_.clear();
  renderer::AppendSVGRoot(root_, iconSize(size));
  for (auto& kind : paths_) {
    for (Entry& entry : kind) {
      entry.drawn = false;
    }
  }
}

Result<std::string_view> GroupPaths::Path(const engine::GroupChoice& group) {
  Entry& entry = paths_[static_cast<std::size_t>(group.kind)][group.Variant()];
  if (!entry.drawn) {
    const engine::LayoutEngine layout = engine::NewLayoutEngine(size_, padding_);
    engine::ShapeList shapes;
    if (auto error = engine::DrawGroup(group.kind, group.shapeIndex, group.rotation, layout, shapes)) {
      return *error;
    }
    scratch_.Clear();
    drawShapes(shapes, scratch_);
    entry.data.assign(scratch_.DataString());
    entry.drawn = true;
  }
  return std::string_view(entry.data);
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

GroupPaths& PathsForThisThread(double size, double padding) {
  thread_local ThreadTables tables;
  return tables.get(size, padding);
}

}  // namespace visagen::detail
