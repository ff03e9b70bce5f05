/*
 * Turns one command line into one delivered picture: the options are parsed into local variables
 * that already hold the defaults, the value is drawn, and the icon is exported as SVG or PNG bytes
 * that go to a file or to standard output. Everything printed goes through the Output passed in,
 * so a caller decides where it ends up. A step that fails reports its reason through Stderr and
 * returns at once, so no later step runs on a missing result.
 */
#include "cli/app.hpp"

#include <vector>

#include "programs/common/flags.hpp"
#include "visagen/visagen.hpp"

namespace visagen::cli {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

int Run(std::span<const std::string_view> arguments, Output& output) {
  const std::string_view program = arguments.empty() ? std::string_view() : arguments.front();
  std::string value;
  std::int64_t size = 200;
  std::string format = "svg";
  std::string outputPath;

  common::FlagSet flags{std::string(program)};
  flags.String("value", &value, "Input value to generate identicon for (required)");
  flags.Int64("size", &size, "Size of the identicon in pixels");
  flags.String("format", &format, "Output format: svg or png");
  flags.String("output", &outputPath, "Output file (if empty, prints to stdout)");

  // An empty list has no program name to drop, and subspan(1) on it would be undefined.
  const common::FlagSet::ParseResult parsed = flags.Parse(arguments.empty() ? arguments : arguments.subspan(1));
  switch (parsed.outcome) {
    case common::FlagSet::Outcome::help:
      output.Stderr(flags.Usage());
      return 0;
    case common::FlagSet::Outcome::failed:
      output.Stderr(parsed.message + "\n" + flags.Usage());
      return 2;
    case common::FlagSet::Outcome::ok:
      break;
  }

  // A missing -value and an explicitly empty one look the same here.
  if (value.empty()) {
    output.Stderr("Error: -value is required\n" + flags.Usage());
    return 1;
  }

  // The icon is made before the format is looked at, so a bad size is
  // reported ahead of a bad format.
  const Result<Icon> icon = Generate(value, size);
  if (!icon) {
    output.Stderr("Error generating identicon: " + icon.error().message() + "\n");
    return 1;
  }

  // These two own the bytes that result merely views, so they must outlive the branch that fills
  // them.
  std::string svg;
  std::vector<std::uint8_t> png;
  std::span<const std::uint8_t> result;
  if (format == "png") {
    Result<std::vector<std::uint8_t>> bytes = icon->ToPNG();
    if (!bytes) {
      output.Stderr("Error generating PNG: " + bytes.error().message() + "\n");
      return 1;
    }
    png = std::move(bytes).value();
    result = png;
  } else if (format == "svg") {
    Result<std::string> text = icon->ToSVG();
    if (!text) {
      output.Stderr("Error generating SVG: " + text.error().message() + "\n");
      return 1;
    }
    svg = std::move(text).value();
    result = bytesOf(svg);
  } else {
    output.Stderr("Error: invalid format " + format + " (use svg or png)\n");
    return 1;
  }

  // With a file the confirmation goes to standard output; without one, standard output carries
  // nothing but the picture bytes.
  if (!outputPath.empty()) {
    if (const auto failure = output.File(outputPath, result)) {
      output.Stderr("Error writing file: " + *failure + "\n");
      return 1;
    }
    // The picture is delivered; a failure to confirm it does not undo that.
    (void)output.Stdout(bytesOf("Identicon saved to " + outputPath + "\n"));
    return 0;
  }
  if (const auto failure = output.Stdout(result)) {
    output.Stderr("Error writing output: " + *failure + "\n");
    return 1;
  }
  return 0;
}

}  // namespace visagen::cli
