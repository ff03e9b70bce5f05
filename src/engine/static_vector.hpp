// A sequence with a fixed capacity held inline, so that the small point and
// shape lists of an icon need no heap allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>

namespace visagen::engine {

template <class T, std::size_t N>
class StaticVector {
 public:
  StaticVector() = default;
  StaticVector(std::initializer_list<T> items) {
    for (const T& item : items) {
      push_back(item);
    }
  }
  explicit StaticVector(std::span<const T> items) {
    for (const T& item : items) {
      push_back(item);
    }
  }

  // The callers never exceed the capacity (the catalogue's shapes are small
  // and fixed); doing so is a bug, which ends the process in every build.
  void push_back(T item) {
    room();
    items_[size_++] = std::move(item);
  }

  // Replaces the items with those of `items`, which must fit.
  void assign(std::span<const T> items) {
    size_ = 0;
    for (const T& item : items) {
      push_back(item);
    }
  }

  // The next slot, still default-constructed: slots past the end always are.
  T& emplace_back() {
    room();
    return items_[size_++];
  }
  void pop_back() {
    if (size_ == 0) {
      misused("pop_back on an empty StaticVector");
    }
    items_[--size_] = T();
  }

  [[nodiscard]] static constexpr std::size_t capacity() noexcept { return N; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }

  T* data() noexcept { return items_.data(); }
  const T* data() const noexcept { return items_.data(); }
  T* begin() noexcept { return items_.data(); }
  T* end() noexcept { return items_.data() + size_; }
  const T* begin() const noexcept { return items_.data(); }
  const T* end() const noexcept { return items_.data() + size_; }

  // NOLINTNEXTLINE(google-explicit-constructor): a view of the held items.
  operator std::span<const T>() const noexcept { return {items_.data(), size_}; }

 private:
  [[noreturn]] static void misused(const char* what) noexcept {
    (void)std::fprintf(stderr, "visagen: %s\n", what);
    std::abort();
  }
  void room() const noexcept {
    if (size_ == N) {
      misused("StaticVector is full");
    }
  }

  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

}  // namespace visagen::engine
