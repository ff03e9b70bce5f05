// What an Icon handle holds: the engine's choices for its value, not the
// drawn description, which only the PNG export needs and makes itself.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "engine/config.hpp"
#include "engine/generator.hpp"

namespace visagen::detail {

// The hash text of a value: 40 hexadecimal digits, held without allocating.
using HashText = std::array<char, 40>;

// Writes the hash text of `bytes` (see ComputeHash) into `out`.
void WriteHash(std::string_view bytes, HashText& out) noexcept;

struct IconData {
  engine::IconChoice choice;
  HashText hash{};
  // The validated configuration: the default one is shared by every icon
  // of the plain Generate, a style's by the icons made with it.
  std::shared_ptr<const engine::ColorConfig> config;
  bool antialias = false;  // the PNG's painting, no part of what the engine chose

  [[nodiscard]] std::string_view Hash() const { return {hash.data(), hash.size()}; }
};

}  // namespace visagen::detail
