// The page at / in headless Chromium against the built service: the
// screenshot holds the picture's colours (so both <img> loaded under the
// page's content security policy), and the URL it offers to copy is the
// picture's one URL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "support/png_decode.hpp"
#include "support/server_process.hpp"
#include "visagen/visagen.hpp"

namespace visagen::testing {
namespace {

std::vector<std::string> chromium(const std::string& directory) {
  std::vector<std::string> argv = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--force-color-profile=srgb",
                                   "--hide-scrollbars",
                                   "--window-size=800,700",
                                   "--virtual-time-budget=5000",
                                   "--user-data-dir=" + directory + "/profile"};
  if (::getuid() == 0) {
    argv.emplace_back("--no-sandbox");
  }
  return argv;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of the element with this id in the dumped DOM, its entities read.
std::string textOf(const std::string& dom, const std::string& id) {
  const std::size_t element = dom.find("id=\"" + id + "\"");
  if (element == std::string::npos) {
    return {};
  }
  const std::size_t start = dom.find('>', element) + 1;
  std::string text = dom.substr(start, dom.find('<', start) - start);
  for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

std::uint32_t colourAt(const std::vector<std::uint8_t>& rgba, std::size_t i) {
  return static_cast<std::uint32_t>(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
}

TEST(Page, ShowsThePicturesInChromiumAndOffersTheirOneURL) {
  if (!VISAGEN_HAVE_CHROMIUM) {
    GTEST_SKIP() << "chromium is missing (the test set)";  // only without VISAGEN_REQUIRE_TEST_TOOLS
  }
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  char directoryTemplate[] = "/tmp/visagen-page-XXXXXX";
  ASSERT_NE(::mkdtemp(directoryTemplate), nullptr);
  const std::string directory = directoryTemplate;

  // A value with characters that need escaping, a size and a style.
  const std::string value = "Ada & Bob@example.com";
  const std::string page =
      server.Url("/?value=Ada+%26+Bob%40example.com&size=96&format=png&background=FFF&saturation=0.70");
  std::vector<std::string> shoot = chromium(directory);
  shoot.push_back("--screenshot=" + directory + "/page.png");
  shoot.push_back(page);
  const CommandRun shot = RunCommand(shoot, std::chrono::seconds(60));
  ASSERT_EQ(shot.status, 0) << shot.err;
  const std::string screenshotBytes = readFile(directory + "/page.png");
  const DecodedPNG screenshot = DecodePNG(std::vector<std::uint8_t>(screenshotBytes.begin(), screenshotBytes.end()));
  ASSERT_TRUE(screenshot.ok);

  // Every colour of the picture is on the screen (the SVG's edges are
  // smoothed, its insides and the whole PNG are not).
  Style style;
  style.Background = RGBA{255, 255, 255, 255};
  style.ColorSaturation = 0.7;
  const Result<Icon> icon = Generate(value, 96, style);
  ASSERT_TRUE(icon.ok());
  const DecodedPNG picture = DecodePNG(icon->ToPNG().value());
  std::set<std::uint32_t> pictureColours;
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    pictureColours.insert(colourAt(picture.rgba, i));
  }
  std::map<std::uint32_t, int> screenColours;
  for (std::size_t i = 0; i < screenshot.rgba.size(); i += 4) {
    ++screenColours[colourAt(screenshot.rgba, i)];
  }
  EXPECT_GE(pictureColours.size(), 3U);
  for (const std::uint32_t colour : pictureColours) {
    if (colour == 0xffffff) {
      continue;  // the page's own background
    }
    // At least as many pixels as the two pictures have of it, less their edges.
    int inPicture = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
      inPicture += colourAt(picture.rgba, i) == colour ? 1 : 0;
    }
    EXPECT_GE(screenColours[colour], inPicture * 3 / 2) << std::hex << colour;
  }

  // The URL and the tag to copy name the picture's one URL: 200, no redirect.
  std::vector<std::string> dump = chromium(directory);
  dump.push_back("--dump-dom");
  dump.push_back(page);
  const CommandRun dom = RunCommand(dump, std::chrono::seconds(60));
  ASSERT_EQ(dom.status, 0) << dom.err;
  const std::string url = textOf(dom.out, "url");
  EXPECT_EQ(url, server.Url("/v1/Ada%20%26%20Bob%40example.com.png?size=96&background=ffffff&saturation=0.7"));
  const CommandRun fetched = Curl({"-o", directory + "/picture.png", "-w", "%{http_code}", url});
  EXPECT_EQ(fetched.out, "200");
  const std::string fetchedBytes = readFile(directory + "/picture.png");
  EXPECT_TRUE(DecodePNG(std::vector<std::uint8_t>(fetchedBytes.begin(), fetchedBytes.end())).rgba == picture.rgba);
  EXPECT_EQ(textOf(dom.out, "tag"), "<img src=\"" + url + "\" width=\"96\" height=\"96\" alt=\"\">");
  // Chromium showed each of the three, at the size asked for.
  EXPECT_EQ(textOf(dom.out, "svg-caption"), "SVG 96 \u00d7 96");
  EXPECT_EQ(textOf(dom.out, "png-caption"), "PNG 96 \u00d7 96");
  EXPECT_EQ(textOf(dom.out, "webp-caption"), "WebP 96 \u00d7 96");

  // The WebP's URL, when WebP is the format to copy, anti-aliased; the SVG
  // beside it is asked for without the raster's parameter.
  std::vector<std::string> webp = chromium(directory);
  webp.push_back("--dump-dom");
  webp.push_back(server.Url("/?value=alice&size=64&format=webp&antialias=1"));
  const CommandRun webpDom = RunCommand(webp, std::chrono::seconds(60));
  ASSERT_EQ(webpDom.status, 0) << webpDom.err;
  const std::string webpURL = textOf(webpDom.out, "url");
  EXPECT_EQ(webpURL, server.Url("/v1/alice.webp?size=64&antialias=1"));
  EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code} %{content_type}", webpURL}).out, "200 image/webp");
  EXPECT_NE(webpDom.out.find("src=\"/v1/alice.svg?size=64\""), std::string::npos);
  EXPECT_EQ(textOf(webpDom.out, "svg-caption"), "SVG 64 \u00d7 64");

  EXPECT_EQ(RunCommand({"rm", "-rf", directory}).status, 0);
}

}  // namespace
}  // namespace visagen::testing
