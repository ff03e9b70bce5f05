/*
 * Drives the parser that turns a path segment and a query into a picture, and checks its three
 * results: acceptance, a 308 redirect to the picture's one URL, or a refusal with a status and
 * message. Accepted pictures carry a key that spells out the inputs, and the ETag is checked to
 * agree when keys agree and to differ when an input changes. Redirect targets are parsed again to
 * show that they are accepted without a further redirect. The percent decoder and the
 * If-None-Match comparison are also tested directly.
 */
#include "server/picture.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace visagen::server {
namespace {

// Gathers the return value and both output arguments of ParsePicture. The refusal has a meaning
// when ok is false; after a redirect the picture's value is filled in too, and a test below relies
// on that.
struct Parsed {
  bool ok = false;
  Picture picture;
  Refusal refusal;
};

// The limits let an SVG be up to 4096 in size and the raster formats up to 1024, which is why the
// same size can pass for one extension and fail for another.
Parsed parse(std::string_view segment, std::string_view query = {}) {
  Parsed parsed;
  parsed.ok = ParsePicture(segment, query, PictureLimits{4096, 1024}, parsed.picture, parsed.refusal);
  return parsed;
}

TEST(PictureValue, IsThePercentDecodedSegmentWithoutItsLastExtension) {
  // These segments are already in their one spelling, so each is accepted without a redirect. Only
  // the last extension is removed: "a.png.svg" is an SVG of the value "a.png". Values are raw
  // bytes, so a zero byte and the invalid UTF-8 byte FF pass through, and neither case nor
  // surrounding spaces are changed.
  const std::pair<const char*, std::string> cases[] = {
      {"alice.svg", "alice"},
      {"a.svg.svg", "a.svg"},
      {"a.png.svg", "a.png"},
      {"a%2Fb.svg", "a/b"},
      {"a%2Bb.svg", "a+b"},
      {"%20alice%20.svg", " alice "},
      {"Alice.svg", "Alice"},
      {"%00.svg", std::string(1, '\0')},
      {"%E2%82%AC%FF.png", "\xE2\x82\xAC\xFF"},
      {"alice%40example.com.png", "alice@example.com"},
      {"!'()*-._~.svg", "!'()*-._~"},
      {"%24%26%2B%2C%3B%3D%3A%40.svg", "$&+,;=:@"},
  };
  for (const auto& [segment, value] : cases) {
    const Parsed parsed = parse(segment);
    EXPECT_TRUE(parsed.ok) << segment << ": " << parsed.refusal.message;
    EXPECT_EQ(parsed.picture.value, value) << segment;
    // Encoding the decoded value must give back the original segment. The last four characters are
    // taken as the extension, which fits .svg and .png but not .webp, so a .webp row in this table
    // would need a different cut.
    EXPECT_EQ(EncodeValue(value) + std::string(segment).substr(std::string(segment).size() - 4), segment);
  }
  EXPECT_EQ(parse("a.png").picture.format, Format::png);
  EXPECT_EQ(parse("a.svg").picture.format, Format::svg);
  EXPECT_EQ(parse("a.webp").picture.format, Format::webp);
  EXPECT_EQ(parse("a.png.webp").picture.value, "a.png");
  // The key begins with "v1", the format and the size, here the default 200; with the separating
  // spaces that makes twelve characters.
  EXPECT_EQ(parse("a.webp").picture.key.substr(0, 12), "v1 webp 200 ");
}

// Every spelling that means a valid picture but is not its one URL is sent
// there; the target is itself accepted as it stands.
TEST(PictureQuery, SendsOtherSpellingsOfAPictureToItsOneURL) {
  // Numbers lose needless zeros, and colours become lower case with short forms doubled digit by
  // digit: F0A8 becomes ff00aa88. An opaque alpha is dropped, so ff0000ff becomes ff0000. Hues
  // wrap at 360, turning 400.25 into 40.25 and 720 into 0, and a lightness pair is put in
  // ascending order. Parameters keep the order they were given in: padding before size stays that
  // way.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"alice.png", "size=064", "/v1/alice.png?size=64"},
      {"alice.png", "size=0064.00", "/v1/alice.png?size=64"},
      {"alice.png", "size=%36%34", "/v1/alice.png?size=64"},
      {"alice.png", "%73ize=64", "/v1/alice.png?size=64"},
      {"alice.png", "size=64&", "/v1/alice.png?size=64"},
      {"alice.png", "&size=64", "/v1/alice.png?size=64"},
      {"alice.png", "size=64&&padding=0.1", "/v1/alice.png?size=64&padding=0.1"},
      {"alice.png", "&", "/v1/alice.png"},
      {"alice.svg", "saturation=0.50", "/v1/alice.svg?saturation=0.5"},
      {"alice.svg", "saturation=.5", "/v1/alice.svg?saturation=0.5"},
      {"alice.svg", "saturation=00.500000", "/v1/alice.svg?saturation=0.5"},
      {"alice.svg", "saturation=1.", "/v1/alice.svg?saturation=1"},
      {"alice.svg", "saturation=0.0", "/v1/alice.svg?saturation=0"},
      {"alice.svg", "padding=0.10&size=64", "/v1/alice.svg?padding=0.1&size=64"},
      {"alice.svg", "background=FFFFFF", "/v1/alice.svg?background=ffffff"},
      {"alice.svg", "background=fff", "/v1/alice.svg?background=ffffff"},
      {"alice.svg", "background=F0A8", "/v1/alice.svg?background=ff00aa88"},
      {"alice.svg", "background=ff0000ff", "/v1/alice.svg?background=ff0000"},
      {"alice.svg", "background=%23ff0000", "/v1/alice.svg?background=ff0000"},
      {"alice.svg", "background=%2300ff0080", "/v1/alice.svg?background=00ff0080"},
      {"alice.svg", "hues=10.50,020", "/v1/alice.svg?hues=10.5,20"},
      {"alice.svg", "hues=10%2C20", "/v1/alice.svg?hues=10,20"},  // as URLSearchParams writes a comma
      {"alice.svg", "hues=360", "/v1/alice.svg?hues=0"},
      {"alice.svg", "hues=400.25,720", "/v1/alice.svg?hues=40.25,0"},
      {"alice.svg", "lightness=0.8,0.4", "/v1/alice.svg?lightness=0.4,0.8"},
      {"alice.svg", "lightness=0.40,1.0", "/v1/alice.svg?lightness=0.4,1"},
      {"%61lice.svg", "", "/v1/alice.svg"},
      {"a%2fb.svg", "", "/v1/a%2Fb.svg"},
      {"%e2%82%ac.png", "size=64", "/v1/%E2%82%AC.png?size=64"},
      {"alice@example.com.svg", "", "/v1/alice%40example.com.svg"},
      {"a+b.svg", "", "/v1/a%2Bb.svg"},
      {"%21%2a.svg", "", "/v1/!*.svg"},
      {"a%2Esvg.svg", "", "/v1/a.svg.svg"},
      {"a%20b.svg", "size=010&&", "/v1/a%20b.svg?size=10"},
      // The plain raster is the default; an SVG has no raster to smooth.
      {"alice.png", "antialias=0&size=64", "/v1/alice.png?size=64"},
      {"alice.webp", "size=64&antialias=0", "/v1/alice.webp?size=64"},
      {"alice.svg", "antialias=1", "/v1/alice.svg"},
      {"alice.png", "antialias=%31", "/v1/alice.png?antialias=1"},
  };
  for (const auto& [segment, query, location] : cases) {
    const Parsed parsed = parse(segment, query);
    EXPECT_FALSE(parsed.ok) << segment << "?" << query;
    EXPECT_EQ(parsed.refusal.status, 308) << segment << "?" << query;
    // The target is compared as exact text, because caches and clients treat two different
    // spellings as two URLs.
    EXPECT_EQ(parsed.refusal.location, location) << segment << "?" << query;
    // The target names the same picture and is its one URL.
    const std::string target = parsed.refusal.location.substr(4);
    // The first four characters, "/v1/", are cut off above because parse() takes the bare segment.
    // A target may have no query at all, as with "/v1/alice.png", and is then parsed with an empty
    // one.
    const std::size_t question = target.find('?');
    const Parsed canonical =
        question == std::string::npos ? parse(target) : parse(target.substr(0, question), target.substr(question + 1));
    // Were a target not accepted as it stands, a client following the redirect would be sent on
    // again, possibly without end.
    EXPECT_TRUE(canonical.ok) << location << ": " << canonical.refusal.message;
    EXPECT_EQ(canonical.picture.value, parsed.picture.value) << location;
  }
}

TEST(PictureValue, RefusesBadEscapesEmptyAndLongValuesAndOtherExtensions) {
  // A status of 0 marks a segment that must be accepted. A missing or unknown extension gives 404,
  // an empty value or broken escape 400, and a value over 1024 bytes 414; extensions are matched
  // in lower case only.
  const std::pair<std::string, int> cases[] = {
      {"a.jpg", 404},
      {"a.SVG", 404},
      {"a%2Esvg", 404},  // the extension is never an escape
      {"a", 404},
      {".svg", 400},
      {"%.svg", 400},
      {"%4.svg", 400},
      {"%g0.svg", 400},
      {"a%.svg", 400},
      {std::string(1024, 'v').append(".svg"), 0},
      {std::string(1025, 'v').append(".svg"), 414},
  };
  for (const auto& [segment, status] : cases) {
    const Parsed parsed = parse(segment);
    EXPECT_EQ(parsed.ok, status == 0) << segment.substr(0, 40);
    if (status != 0) {
      EXPECT_EQ(parsed.refusal.status, status) << segment.substr(0, 40);
    }
  }
  // The bound is on the decoded bytes: 1024 of them written as escapes.
  std::string escaped;
  // The loop writes 3072 characters that decode to 1024 spaces, exactly the limit. One more escape
  // makes 1025 bytes and must fail.
  for (int i = 0; i < 1024; ++i) {
    escaped += "%20";
  }
  EXPECT_TRUE(parse(escaped + ".svg").ok);
  EXPECT_EQ(parse(escaped + "%20.svg").refusal.status, 414);
}

TEST(PictureQuery, AcceptsOneSpellingOfEachParameter) {
  const Parsed plain = parse("a.png");
  // Without a size parameter the picture gets 200.
  EXPECT_EQ(plain.picture.size, 200);
  // The values lie on or near the ends of their ranges: 0 and 1 are allowed for saturation and
  // lightness, and 359.999999 is the last hue at six decimals that does not wrap to 0. The query
  // must be accepted outright, so every value is already in its shortest spelling.
  const Parsed full = parse("a.png",
                            "size=64&background=ff000080&hues=0,120.5,359.999999&saturation=1&lightness=0,1"
                            "&padding=0.25");
  ASSERT_TRUE(full.ok) << full.refusal.message;
  const Picture& p = full.picture;
  EXPECT_EQ(p.size, 64);
  ASSERT_TRUE(p.style.Background.has_value());
  EXPECT_EQ(p.style.Background->R, 255);
  EXPECT_EQ(p.style.Background->A, 0x80);
  EXPECT_EQ(p.style.Hues, (std::vector<double>{0, 120.5, 359.999999}));
  EXPECT_EQ(p.style.ColorSaturation, 1);
  EXPECT_EQ(p.style.ColorLightness.Min, 0);
  EXPECT_EQ(p.style.ColorLightness.Max, 1);
  EXPECT_EQ(p.style.IconPadding, 0.25);
  // Each format accepts a size equal to its own limit; the refusal of one more is checked in the
  // next test.
  EXPECT_EQ(parse("a.svg", "size=4096").picture.size, 4096);
  EXPECT_EQ(parse("a.png", "size=1024").picture.size, 1024);
  EXPECT_TRUE(parse("a.svg", "").ok);
}

// What names no picture is refused, and the refusal says which parameter,
// its rule, and which parameters there are.
TEST(PictureQuery, RefusesWhatNamesNoPictureAndSaysWhatIsAccepted) {
  // The limit in this text is the raster one, since the table below is parsed as a PNG. The SVG
  // message, with 4096, is checked separately after the loop.
  const char* const size = "size must be a whole number from 1 to 1024";
  const char* const background = "background must be a colour in hexadecimal: rrggbb, rrggbbaa, rgb or rgba";
  const char* const hues = "hues must be 1 to 16 comma-separated degrees from 0, with at most six decimals";
  const char* const saturation = "saturation must be a number from 0 to 1, with at most six decimals";
  const char* const lightness = "lightness must be min,max: two numbers from 0 to 1, with at most six decimals";
  const char* const padding = "padding must be a number from 0 to below 0.5, with at most six decimals";
  // Names are compared after decoding, so "%73ize" counts as a second "size", while "Size" is
  // unknown because case matters. An unknown name with line breaks is left out of the message,
  // where "colour" is quoted back. Values just past a bound fail too, such as a saturation of
  // 1.000001, and padding excludes 0.5 itself however it is written.
  const std::pair<const char*, const char*> cases[] = {
      {"size=0", size},
      {"size=000", size},
      {"size=0x10", size},
      {"size=1025", size},
      {"size=-5", size},
      {"size=+5", size},
      {"size=64.5", size},
      {"size=", size},
      {"size", size},
      {"size=99999999999999999999", size},
      {"size=%3", size},
      {"size=64&size=64", "repeated parameter size: each parameter may be given once"},
      {"size=64&%73ize=64", "repeated parameter size: each parameter may be given once"},
      {"colour=red", "unknown parameter colour"},
      {"Size=64", "unknown parameter Size"},
      {"x%0d%0aSet-Cookie:=1", "unknown parameter"},
      {"%zz=1", "a parameter name has a bad percent escape"},
      {"=1", "unknown parameter"},
      {"background=ff0000f", background},
      {"background=fffff", background},
      {"background=gggggg", background},
      {"background=%23%23fff", background},
      {"background=red", background},
      {"hues=", hues},
      {"hues=-10", hues},
      {"hues=10,,20", hues},
      {"hues=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", hues},
      {"hues=nan", hues},
      {"hues=1e2", hues},
      {"hues=1000", hues},
      {"hues=0.1234567", hues},
      {"hues=.", hues},
      {"saturation=1.5", saturation},
      {"saturation=1.000001", saturation},
      {"saturation=inf", saturation},
      {"saturation=0,5", saturation},
      {"lightness=0.4", lightness},
      {"lightness=0.4,0.8,1", lightness},
      {"lightness=0.4,1.1", lightness},
      {"padding=0.5", padding},
      {"padding=0.50", padding},
      {"padding=1", padding},
      {"antialias=true", "antialias must be 1 for the anti-aliased raster or 0 for the plain one"},
      {"antialias=01", "antialias must be 1 for the anti-aliased raster or 0 for the plain one"},
      {"antialias=", "antialias must be 1 for the anti-aliased raster or 0 for the plain one"},
      {"antialias", "antialias must be 1 for the anti-aliased raster or 0 for the plain one"},
      {"antialias=yes", "antialias must be 1 for the anti-aliased raster or 0 for the plain one"},
      {"antialias=1&antialias=1", "repeated parameter antialias: each parameter may be given once"},
  };
  // This ending follows the specific message in each refusal compared here, including the one for
  // an unknown extension.
  const std::string accepted =
      "; the parameters are size, background, hues, saturation, lightness, padding and antialias (try them at /)";
  for (const auto& [query, message] : cases) {
    const Parsed parsed = parse("a.png", query);
    EXPECT_FALSE(parsed.ok) << query;
    EXPECT_EQ(parsed.refusal.status, 400) << query;
    EXPECT_EQ(parsed.refusal.message, message + accepted) << query;
    // An empty location separates these refusals from redirects: there is no picture to send the
    // client to.
    EXPECT_TRUE(parsed.refusal.location.empty()) << query;
  }
  EXPECT_EQ(parse("a.svg", "size=4097").refusal.message, "size must be a whole number from 1 to 4096" + accepted);
  EXPECT_EQ(parse("a.gif").refusal.message,
            "not found: a picture is /v1/{value}.svg, /v1/{value}.png or /v1/{value}.webp" + accepted);
}

TEST(PictureQuery, AntiAliasIsOneWordForThePNG) {
  const Parsed smooth = parse("alice.png", "antialias=1&size=64");
  ASSERT_TRUE(smooth.ok) << smooth.refusal.message;
  EXPECT_TRUE(smooth.picture.style.AntiAlias);
  // The antialias field stands in the key only when it is on. Keys of plain rasters therefore have
  // no such field, as the next test shows.
  EXPECT_EQ(smooth.picture.key,
            "v1 png 64 background=- hues=- saturation=0.5 lightness=0.4,0.8 padding=0.08 antialias=1\nalice");
  EXPECT_FALSE(parse("alice.png", "size=64").picture.style.AntiAlias);
  // The two rasters differ in their pixels, so a shared ETag would let a client keep the wrong
  // one.
  EXPECT_NE(ETagOf(smooth.picture), ETagOf(parse("alice.png", "size=64").picture));
}

TEST(PictureKey, NamesEveryInputWithDefaultsSpelledOut) {
  const Parsed plain = parse("alice.png");
  // Unset background and hues are written as "-", and the other settings as their default numbers.
  // The value comes last, after a line break, so spaces or other bytes in it cannot be mistaken
  // for a setting.
  EXPECT_EQ(plain.picture.key, "v1 png 200 background=- hues=- saturation=0.5 lightness=0.4,0.8 padding=0.08\nalice");
  // The defaults written out give the same key, and so the same ETag.
  const Parsed spelled = parse("alice.png", "padding=0.08&size=200&lightness=0.4,0.8&saturation=0.5");
  // The query gives its parameters in another order than the key lists them, so this also shows
  // that the key's order is fixed.
  EXPECT_EQ(spelled.picture.key, plain.picture.key);
  EXPECT_EQ(ETagOf(spelled.picture), ETagOf(plain.picture));
  // Anything else differs.
  for (const auto& [segment, query] :
       std::vector<std::pair<const char*, const char*>>{{"alice.svg", ""},
                                                        {"alice.webp", ""},
                                                        {"alice.png", "size=201"},
                                                        {"alicf.png", ""},
                                                        {"alice.png", "hues=0"},
                                                        {"alice.png", "background=000000"},
                                                        {"alice.png", "saturation=0.6"},
                                                        {"alice.png", "padding=0.1"},
                                                        {"alice.png", "lightness=0.4,0.9"}}) {
    // Each row changes a single input against the plain picture: the format, the size, one letter
    // of the value or one style setting.
    EXPECT_NE(ETagOf(parse(segment, query).picture), ETagOf(plain.picture)) << segment << "?" << query;
  }
  const std::string etag = ETagOf(plain.picture);
  // The 42 characters are 40 between two double quotes, which HTTP requires around an entity tag.
  EXPECT_EQ(etag.size(), 42U);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag.back(), '"');
}

TEST(PercentDecode, NeverReadsPastTheEndOfItsText) {
  // Each text is a view that ends inside a longer string: an escape cut off
  // by the end must fail, not borrow the bytes that follow the view.
  const std::string backing = "x%41%42";
  // Length 3 leaves "x%4", a cut escape whose missing digit lies just beyond the view, so it must
  // fail. Length 4 leaves "x%41", which decodes, and lengths 5 and 6 cut the second escape in the
  // same way.
  const std::pair<std::size_t, bool> cases[] = {{2, false}, {3, false}, {4, true}, {5, false}, {6, false}, {7, true}};
  for (const auto& [length, decodes] : cases) {
    std::string out;
    EXPECT_EQ(PercentDecode(std::string_view(backing).substr(0, length), out), decodes) << length;
  }
  std::string out;
  ASSERT_TRUE(PercentDecode(backing, out));
  EXPECT_EQ(out, "xAB");
  // The same in a parameter at the end of the query.
  EXPECT_FALSE(parse("a.svg", std::string_view("size=%36").substr(0, 7)).ok);
}

TEST(IfNoneMatch, MatchesListsWeakTagsAndStar) {
  const std::string tag = "\"abc\"";
  // Comparison is weak, so a W/ prefix is ignored, but it must be a capital W and the tag itself
  // must match in case. Empty list entries are skipped. A missing comma or stray text between tags
  // makes the field fail even when the right tag is in it, and the star counts only when it stands
  // alone.
  const std::pair<const char*, bool> cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"*", true},
      {" * ", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",W/\"abc\"", true},
      {",, \"abc\" ,", true},
      {"\"a,b\", \"abc\"", true},  // a comma inside a tag
      {"\"abc\", \"x\"", true},    // every tag of the list counts, not only the last
      {"W/\"abc\", \"x\", \"y\"", true},
      {"\"abd\"", false},
      {"abc", false},
      {"\"ABC\"", false},
      {"w/\"abc\"", false},
      {"\"abc", false},
      {"\"abc\" \"abc\"", false},
      {"\"x\" junk, \"abc\"", false},
      {"**", false},
      {"", false},
      {"\"\"", false},
  };
  for (const auto& [field, matches] : cases) {
    EXPECT_EQ(IfNoneMatchMatches(field, tag), matches) << field;
  }
}

}  // namespace
}  // namespace visagen::server
