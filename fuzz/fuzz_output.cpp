// The program's whole run writing a real file: a target of many kinds in a
// directory of the fuzzer's own (a new file, one to replace, links good and
// dangling, a directory, a device, names of any length), with a fault put
// into one kind of system call (any errno, once or from then on) and writes
// cut short or interrupted. Standard output and error stay in memory.
//
// What must hold: success means the whole picture at the place the path
// leads to and the confirmation line; failure means one message naming an
// operation and the path as given, and the old file exactly as it was (or
// still no file); links stay links, no temporary file stays behind unless
// removing it was the fault, and a run without a fault gives what the real
// system gives.
//
// Input: scenario byte, fault bytes (call, occurrence, errno, flags),
// format byte, size byte, then the value (and for the named scenario, a
// name first).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/app.hpp"
#include "cli/posix_output.hpp"
#include "fuzz/check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "support/faulty_system.hpp"
#include "visagen/visagen.hpp"

namespace {

namespace fs = std::filesystem;
using visagen::fuzz::check;
using visagen::testing::FaultySystem;

// The streams in memory, the file through the system calls given.
class FileOutput final : public visagen::cli::Output {
 public:
  explicit FileOutput(visagen::cli::System& system) : file_(system) {}
  std::optional<std::string> Stdout(std::span<const std::uint8_t> bytes) override {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::nullopt;
  }
  void Stderr(std::string_view text) override { err.append(text); }
  std::optional<std::string> File(const std::string& path, std::span<const std::uint8_t> bytes) override {
    return file_.File(path, bytes);
  }

  std::string out;
  std::string err;

 private:
  visagen::cli::PosixOutput file_;
};

void removeWorkDirectory();

// The fuzzer's directory, made once and removed at exit.
const fs::path& workDirectory() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "visagen-fuzz-output-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "a directory of its own");
    return fs::path(pattern);
  }();
  // Registered once the path is made, so that it runs before the path is destroyed.
  static const bool removedAtExit = std::atexit(removeWorkDirectory) == 0;
  (void)removedAtExit;
  return dir;
}

void removeWorkDirectory() {
  std::error_code ignored;
  fs::remove_all(workDirectory(), ignored);
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every path under `dir`, relative to it; links are not followed.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().lexically_relative(dir).string());
  }
  return names;
}

constexpr std::string_view kOldBytes = "the old picture";

enum class Scenario {
  newFile,
  existingFile,
  link,             // -> sub/real, which exists
  linkChain,        // -> link2 -> sub/real
  danglingLink,     // -> sub/made, which does not exist
  linkIntoNowhere,  // -> missing/x
  linkLoop,
  directory,
  missingDirectory,
  trailingSlash,
  readOnlyFile,
  device,      // /dev/null
  descriptor,  // /proc/self/fd/N, N open on /dev/null
  named,       // a name from the input, beside an existing file of that name or not
  count,
};

struct Setup {
  std::string path;                                  // as given to -output
  fs::path file;                                     // where the picture lands when it is written
  std::optional<std::string> old;                    // the file's bytes before the run
  std::vector<std::pair<fs::path, fs::path>> links;  // link, its text: must stay
};

// A name that stays inside the directory, of any length (up to past
// NAME_MAX), NUL bytes included.
std::string safeName(std::string_view raw) {
  std::string name(raw);
  for (char& c : name) {
    c = c == '/' ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") {
    name = "x";
  }
  return name;
}

Setup prepare(Scenario scenario, visagen::fuzz::Input& input, const fs::path& dir) {
  const auto writeOld = [](const fs::path& file) { std::ofstream(file, std::ios::binary) << kOldBytes; };
  fs::create_directories(dir / "sub");
  Setup setup;
  const auto at = [&](const char* name) { return (dir / name).string(); };
  switch (scenario) {
    case Scenario::newFile:
      setup = {at("icon"), dir / "icon", std::nullopt, {}};
      break;
    case Scenario::existingFile:
      writeOld(dir / "icon");
      setup = {at("icon"), dir / "icon", std::string(kOldBytes), {}};
      break;
    case Scenario::link:
      writeOld(dir / "sub/real");
      fs::create_symlink("sub/real", dir / "link");
      setup = {at("link"), dir / "sub/real", std::string(kOldBytes), {{dir / "link", "sub/real"}}};
      break;
    case Scenario::linkChain:
      writeOld(dir / "sub/real");
      fs::create_symlink("sub/real", dir / "link2");
      fs::create_symlink("link2", dir / "link");
      setup = {
          at("link"), dir / "sub/real", std::string(kOldBytes), {{dir / "link", "link2"}, {dir / "link2", "sub/real"}}};
      break;
    case Scenario::danglingLink:
      fs::create_symlink("sub/made", dir / "link");
      setup = {at("link"), dir / "sub/made", std::nullopt, {{dir / "link", "sub/made"}}};
      break;
    case Scenario::linkIntoNowhere:
      fs::create_symlink("missing/x", dir / "link");
      setup = {at("link"), dir / "missing/x", std::nullopt, {{dir / "link", "missing/x"}}};
      break;
    case Scenario::linkLoop:
      fs::create_symlink("link", dir / "link");
      setup = {at("link"), dir / "link", std::nullopt, {{dir / "link", "link"}}};
      break;
    case Scenario::directory:
      setup = {at("sub"), dir / "sub", std::nullopt, {}};
      break;
    case Scenario::missingDirectory:
      setup = {at("missing/icon"), dir / "missing/icon", std::nullopt, {}};
      break;
    case Scenario::trailingSlash:
      writeOld(dir / "icon");
      setup = {at("icon") + "/", dir / "icon", std::string(kOldBytes), {}};
      break;
    case Scenario::readOnlyFile:
      writeOld(dir / "icon");
      fs::permissions(dir / "icon", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      setup = {at("icon"), dir / "icon", std::string(kOldBytes), {}};
      break;
    case Scenario::device:
      setup = {"/dev/null", "/dev/null", std::nullopt, {}};
      break;
    case Scenario::descriptor: {
      static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // NOLINT
      setup = {"/proc/self/fd/" + std::to_string(fd), "/dev/null", std::nullopt, {}};
      break;
    }
    case Scenario::named:
    case Scenario::count: {
      const bool exists = (input.byte() & 1U) != 0;
      const std::string name = safeName(input.text(300));
      if (name.find('\0') != std::string::npos) {  // refused, whatever the part before it names
        setup = {(dir / name).string(), dir / "nothing", std::nullopt, {}};
        break;
      }
      std::error_code error;
      if (exists) {
        std::ofstream(dir / name, std::ios::binary) << kOldBytes;
      }
      const bool made = exists && fs::is_regular_file(dir / name, error);
      setup = {(dir / name).string(), dir / name, made ? std::optional<std::string>(kOldBytes) : std::nullopt, {}};
      break;
    }
  }
  return setup;
}

constexpr std::array<std::string_view, 11> kCalls = {"",      "open",   "write",  "close",    "rename",   "unlink",
                                                     "lstat", "access", "statfs", "readlink", "getrandom"};
constexpr std::array<int, 16> kErrors = {EIO,    ENOSPC, EDQUOT, EFBIG,  EACCES,       EPERM, EROFS, EINTR,
                                         EEXIST, ENOENT, ELOOP,  EISDIR, ENAMETOOLONG, EXDEV, EBUSY, ENOTDIR};

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  std::optional<std::string> content;  // of the file after the run
  std::set<std::string> names;         // in the directory after the run
};

Outcome run(const std::vector<std::string>& arguments, visagen::cli::System& system, const Setup& setup,
            const fs::path& dir) {
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  FileOutput output(system);
  Outcome outcome;
  outcome.status = visagen::cli::Run(views, output);
  outcome.out = std::move(output.out);
  outcome.err = std::move(output.err);
  std::error_code error;
  if (setup.file != "/dev/null" && fs::is_regular_file(fs::symlink_status(setup.file, error))) {
    outcome.content = slurp(setup.file);
  }
  outcome.names = namesIn(dir);
  return outcome;
}

void clear(const fs::path& dir) {
  std::error_code error;
  for (const std::string& name : namesIn(dir)) {
    if (!fs::is_symlink(fs::symlink_status(dir / name, error))) {
      fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  visagen::fuzz::Input input(data, size);
  const auto scenario = static_cast<Scenario>(input.byte() % static_cast<unsigned>(Scenario::count));
  FaultySystem::Plan plan;
  plan.call = kCalls[input.byte() % kCalls.size()];
  plan.occurrence = 1 + input.byte() % 3;
  plan.error = kErrors[input.byte() % kErrors.size()];
  // A file that vanishes between a look and the rename is another process
  // at work, which no path-based writer can rule out.
  if (plan.call == "lstat" && plan.error == ENOENT) {
    plan.error = EACCES;
  }
  const std::uint8_t flags = input.byte();
  // Interrupted is what a call may be now and then, not every time.
  plan.fromThenOn = (flags & 1U) != 0 && plan.error != EINTR;
  plan.shortWrites = (flags & 2U) != 0;
  plan.interruptedWrites = (flags & 4U) != 0;
  plan.unlinkFails = (flags & 8U) != 0;
  const bool png = (input.byte() & 1U) != 0;
  const std::int64_t side = 1 + input.byte() % 48;

  const fs::path& dir = workDirectory();
  clear(dir);
  const visagen::fuzz::Input setupBytes = input;  // to make the same setup again for the run without a fault
  const Setup setup = prepare(scenario, input, dir);
  const std::string value(input.remainder());
  const std::vector<std::string> arguments = {
      "visagen", "-value", value, "-format", png ? "png" : "svg", "-size", std::to_string(side), "-output", setup.path};
  const std::set<std::string> before = namesIn(dir);

  FaultySystem faulty(plan);
  const Outcome outcome = run(arguments, faulty, setup, dir);

  std::string picture;
  if (!value.empty()) {
    const visagen::Icon icon = visagen::Generate(value, side).value();
    if (png) {
      const std::vector<std::uint8_t> bytes = icon.ToPNG().value();
      picture.assign(bytes.begin(), bytes.end());
    } else {
      picture = icon.ToSVG().value();
    }
  }
  std::error_code error;
  for (const auto& [link, text] : setup.links) {
    check(fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error) == text,
          "a link stays the same link");
  }
  check(fs::is_character_file("/dev/null", error), "/dev/null stays a device");
  const bool unlinkFailed =
      (faulty.Failed() && plan.call == "unlink") || (plan.unlinkFails && faulty.Calls("unlink") > 0);
  // The picture itself may have a name like a temporary file's.
  const std::string landed = setup.file.lexically_relative(dir).string();
  std::set<std::string> left;
  for (const std::string& name : outcome.names) {
    if (!before.contains(name) && name != landed &&
        fs::path(name).filename().string().starts_with(visagen::cli::kTemporaryPrefix)) {
      left.insert(name);
    }
  }
  check(left.empty() || unlinkFailed, "no temporary file stays unless it could not be removed");

  if (value.empty()) {
    check(outcome.status == 1 && outcome.err.starts_with("Error: -value is required\n"), "a value is required");
  } else if (outcome.status == 0) {
    check(outcome.out == "Identicon saved to " + setup.path + "\n" && outcome.err.empty(), "success is confirmed");
    check(setup.file == "/dev/null" || (outcome.content && *outcome.content == picture),
          "success leaves the whole picture where the path leads");
  } else {
    check(outcome.status == 1 && outcome.out.empty(), "a failure has status 1 and no output");
    bool named = false;
    for (const char* operation : {"open ", "write ", "close ", "rename "}) {
      const std::string head = std::string("Error writing file: ") + operation + setup.path + ": ";
      const std::string_view reason = std::string_view(outcome.err).substr(std::min(head.size(), outcome.err.size()));
      named = named || (outcome.err.starts_with(head) && reason.size() > 1 && reason.find('\n') == reason.size() - 1);
    }
    check(named, "a failure names its operation, the path as given and a reason");
    check(outcome.content == setup.old, "a failure leaves the old file as it was, or none");
    std::set<std::string> expected = before;
    expected.insert(left.begin(), left.end());
    check(outcome.names == expected, "a failure leaves the directory as it was");
  }

  if (!faulty.Failed()) {
    clear(dir);
    visagen::fuzz::Input again = setupBytes;
    const Setup same = prepare(scenario, again, dir);
    visagen::cli::System real;
    const Outcome plain = run(arguments, real, same, dir);
    check(plain.status == outcome.status && plain.out == outcome.out && plain.err == outcome.err &&
              plain.content == outcome.content,
          "without a fault the run is what the real system gives");
  }
  return 0;
}
