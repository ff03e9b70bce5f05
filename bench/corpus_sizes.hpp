// What the size reports over the reference corpus share (png_sizes.cpp,
// webp_sizes.cpp): the cases that pin a PNG, measured on several threads,
// and rows of ratios of one file's size over another's, by picture size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/reference.hpp"

namespace visagen::bench {

// The sizes of the two files of one case: the one the report is about and
// the one it is held against. `ok` is false where either is missing.
struct FileSizes {
  bool ok = false;
  std::size_t measured = 0;
  std::size_t baseline = 0;

  double Ratio() const { return static_cast<double>(measured) / static_cast<double>(baseline); }
};

// One row: how many files, the ratio of the mean sizes, the mean of the
// per-file ratios, the share of files larger than their baseline, and the
// worst file with its case.
class SizeGroup {
 public:
  void Add(const FileSizes& sizes, const std::string& name);
  void Print(const std::string& label) const;  // nothing for an empty group

 private:
  std::size_t files_ = 0;
  double measured_ = 0;
  double baseline_ = 0;
  double ratioSum_ = 0;
  std::size_t larger_ = 0;
  double worst_ = 0;
  std::string worstCase_;
};

// Rows for 64, 200, 512 and 1024 px each, one for the other sizes together
// and one for all.
class SizeTable {
 public:
  void Add(std::int64_t size, const FileSizes& sizes, const std::string& name);
  // Each label starts with `prefix`; `withOthers` false leaves out the row
  // of the other sizes (they still count in the last row).
  void Print(const std::string& prefix, bool withOthers) const;

 private:
  std::map<std::int64_t, SizeGroup> bySize_;
  SizeGroup others_;
  SizeGroup all_;
};

// The reference cases that pin a PNG, in file order; with `only` not empty,
// those of these sizes only.
std::vector<testing::ReferenceCase> PNGCases(const std::vector<std::int64_t>& only = {});

// "VALUE SIZE STYLE", as the case stands in the reference file.
std::string CaseName(const testing::ReferenceCase& c);

// `measure` of every case, in case order, on up to `maxThreads` threads.
std::vector<FileSizes> MeasureCases(const std::vector<testing::ReferenceCase>& cases, unsigned maxThreads,
                                    const std::function<FileSizes(const testing::ReferenceCase&)>& measure);

}  // namespace visagen::bench
