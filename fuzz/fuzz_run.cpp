// The program's whole run, in-process: the input split on NUL bytes is the
// argument vector, program name first. Nothing is printed and no file is
// written; the streams and files are kept in memory and checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/app.hpp"
#include "fuzz/check.hpp"
#include "programs/common/flags.hpp"
#include "support/memory_output.hpp"
#include "visagen/visagen.hpp"

namespace {

// Above this side a PNG costs too much time per run to fuzz at speed; the
// largest sizes are exercised by the program tests instead. Sizes beyond the
// PNG limit fail before allocating and stay in.
constexpr std::int64_t kMaxFuzzedPNGSize = 512;

// True when the run might paint a large PNG: some argument mentions png and
// some argument (or the part after an "=") is a size literal between the
// fuzzed bound and the PNG limit. Deliberately coarse: it only ever skips.
bool mayPaintALargePNG(const std::vector<std::string_view>& arguments) {
  bool png = false;
  bool large = false;
  for (std::string_view argument : arguments) {
    png = png || argument.ends_with("png");
    for (std::string_view literal : {argument, argument.substr(argument.find('=') + 1)}) {
      std::int64_t size = 0;
      if (visagen::common::ParseIntLiteral(literal, size) == visagen::common::IntLiteral::ok) {
        large = large || (size > kMaxFuzzedPNGSize && size <= visagen::kMaxPNGSize);
      }
    }
  }
  return png && large;
}

struct Outcome {
  int status = 0;
  visagen::testing::MemoryOutput output;

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.status == b.status && a.output.out == b.output.out && a.output.err == b.output.err &&
           a.output.files == b.output.files;
  }
};

Outcome run(const std::vector<std::string_view>& arguments) {
  Outcome outcome;
  outcome.status = visagen::cli::Run(arguments, outcome.output);
  return outcome;
}

// What every run must look like from outside: a known status, messages only
// on standard error, and nothing on standard output unless it succeeded.
bool wellFormed(const Outcome& o) {
  const std::string& out = o.output.out;
  const std::string& err = o.output.err;
  switch (o.status) {
    case 0:  // delivered, or help
      return err.empty() ? (!out.empty()) : (out.empty() && err.starts_with("Usage of "));
    case 1:
      return out.empty() && err.starts_with("Error") && err.ends_with("\n");
    case 2:
      return out.empty() && err.find("\nUsage of ") != std::string::npos;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> arguments;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (mayPaintALargePNG(arguments)) {
    return -1;  // not worth keeping in the corpus
  }
  const Outcome first = run(arguments);
  visagen::fuzz::check(wellFormed(first), "status, standard output and standard error agree");
  visagen::fuzz::check(run(arguments) == first, "a second run gives the same result");
  return 0;
}
