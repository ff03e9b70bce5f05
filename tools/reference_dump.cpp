// Prints the reference of pictures: the file tests/data/reference.txt that
// the tests hold the library to. With --png-bytes each line also gets the
// SHA-1 of the PNG file's bytes, which builds from different compilers and
// optimisation levels must agree on too.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/reference.hpp"

int main(int argc, char** argv) {
  const bool withBytes = argc > 1 && std::strcmp(argv[1], "--png-bytes") == 0;
  if (argc > 2 || (argc == 2 && !withBytes)) {
    (void)std::fprintf(stderr, "usage: %s [--png-bytes]\n", argv[0]);
    return 2;
  }
  const std::vector<visagen::testing::ReferenceCase> cases = visagen::testing::ReferenceCases();
  const std::vector<std::string> lines =
      visagen::testing::ReferenceLines(cases, std::max(1U, std::thread::hardware_concurrency()), withBytes);
  (void)std::fputs(visagen::testing::ReferenceHeader().c_str(), stdout);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!cases[i].note.empty()) {
      (void)std::printf("# %s\n", cases[i].note.c_str());
    }
    (void)std::puts(lines[i].c_str());
  }
  return 0;
}
