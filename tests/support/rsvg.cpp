/*
 * Runs rsvg-convert as a child process and gives back the pixels it drew. The document, the
 * picture and the tool's messages pass through files in a scratch directory made for the call.
 * They are read into memory and the directory is removed before success is judged, so every
 * returned result or error leaves through the same cleanup.
 */
#include "support/rsvg.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace visagen::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, as when the tool never wrote its picture.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory of its own per call: ctest runs tests in parallel processes.
fs::path scratchDirectory() {
  // The process id keeps parallel processes apart, the counter calls within one process: the first
  // two end in "-0" and "-1".
  static std::atomic<int> calls{0};
  fs::path dir = fs::temp_directory_path() /
                 ("visagen-rsvg-" + std::to_string(::getpid()) + "-" + std::to_string(calls.fetch_add(1)));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

std::optional<std::string> FindRsvgConvert() {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    // Without a colon the whole rest is the last entry. An empty entry means the current
    // directory: "/usr/bin::/bin" tries /usr/bin, "." and /bin.
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = std::string(dir.empty() ? "." : dir) + "/rsvg-convert";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<DecodedPNG> RenderWithRsvg(const std::string& tool, const std::string& svg, std::int64_t size) {
  const fs::path dir = scratchDirectory();
  const fs::path input = dir / "in.svg";
  const fs::path output = dir / "out.png";
  const fs::path messages = dir / "stderr.txt";
  // The temporary stream closes at the end of this statement, which flushes the document before
  // the tool opens it.
  std::ofstream(input, std::ios::binary) << svg;

  const std::string side = std::to_string(size);
  std::vector<std::string> argv = {tool,       "--width", side,       "--height",      side,
                                   "--format", "png",     "--output", output.string(), input.string()};
  // These point into the strings of argv, which must stay unchanged until the spawn.
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn does not search PATH, and returns its error number instead of setting errno.
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) {
    ::waitpid(pid, &status, 0);
  }
  const std::string png = slurp(output);
  const std::string errors = slurp(messages);
  // With an error code, a failed removal does not throw and hide the result.
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  if (spawned != 0) {
    return Error("cannot run " + tool + ": error " + std::to_string(spawned));
  }
  // The message prints the raw wait status: exit code 1 reads 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(tool + " failed with status " + std::to_string(status) + ": " + errors);
  }
  DecodedPNG image = DecodePNG(std::vector<std::uint8_t>(png.begin(), png.end()));
  if (!image.ok) {
    return Error(tool + " wrote no PNG that libpng reads");
  }
  return image;
}

}  // namespace visagen::testing
