#include "server/picture.hpp"

#include <gtest/gtest.h>

namespace visagen::server {
namespace {

struct Parsed {
  bool ok = false;
  Picture picture;
  Refusal refusal;
};

Parsed parse(std::string_view segment, std::string_view query = {}) {
  Parsed parsed;
  parsed.ok = ParsePicture(segment, query, PictureLimits{4096, 1024}, parsed.picture, parsed.refusal);
  return parsed;
}

TEST(PictureValue, IsThePercentDecodedSegmentWithoutItsLastExtension) {
  const std::pair<const char*, std::string> cases[] = {
      {"alice.svg", "alice"},
      {"a.svg.svg", "a.svg"},
      {"a.png.svg", "a.png"},
      {"a%2Fb.svg", "a/b"},
      {"a+b.svg", "a+b"},
      {"%20alice%20.svg", " alice "},
      {"Alice.svg", "Alice"},
      {"%00.svg", std::string(1, '\0')},
      {"%e2%82%ac%FF.png", "\xE2\x82\xAC\xFF"},
  };
  for (const auto& [segment, value] : cases) {
    const Parsed parsed = parse(segment);
    EXPECT_TRUE(parsed.ok) << segment << ": " << parsed.refusal.message;
    EXPECT_EQ(parsed.picture.value, value) << segment;
  }
  EXPECT_EQ(parse("a.png").picture.format, Format::png);
  EXPECT_EQ(parse("a.svg").picture.format, Format::svg);
}

TEST(PictureValue, RefusesBadEscapesEmptyAndLongValuesAndOtherExtensions) {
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
  for (int i = 0; i < 1024; ++i) {
    escaped += "%41";
  }
  EXPECT_TRUE(parse(escaped + ".svg").ok);
  EXPECT_EQ(parse(escaped + "%41.svg").refusal.status, 414);
}

TEST(PictureQuery, AcceptsOneSpellingOfEachParameter) {
  const Parsed plain = parse("a.png");
  EXPECT_EQ(plain.picture.size, 200);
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
  EXPECT_EQ(parse("a.svg", "size=4096").picture.size, 4096);
  EXPECT_EQ(parse("a.png", "size=1024").picture.size, 1024);
  EXPECT_TRUE(parse("a.svg", "hues=10%2C20").ok);  // as URLSearchParams writes a comma
  EXPECT_TRUE(parse("a.svg", "").ok);
}

TEST(PictureQuery, RefusesWhatIsOutOfRangeOrSpelledAnotherWay) {
  const std::pair<const char*, const char*> cases[] = {
      {"size=0", "size must be a whole number from 1 to 1024"},
      {"size=01", "size must be a whole number from 1 to 1024"},
      {"size=0x10", "size must be a whole number from 1 to 1024"},
      {"size=1025", "size must be a whole number from 1 to 1024"},
      {"size=-5", "size must be a whole number from 1 to 1024"},
      {"size=+5", "size must be a whole number from 1 to 1024"},
      {"size=64.0", "size must be a whole number from 1 to 1024"},
      {"size=", "size must be a whole number from 1 to 1024"},
      {"size", "size must be a whole number from 1 to 1024"},
      {"size=99999999999999999999", "size must be a whole number from 1 to 1024"},
      {"size=64&size=64", "repeated parameter size"},
      {"colour=red", "unknown parameter colour"},
      {"Size=64", "unknown parameter Size"},
      {"x%0d%0aSet-Cookie:=1", "unknown parameter"},
      {"size=64&", "empty parameter"},
      {"&size=64", "empty parameter"},
      {"background=FF0000", "background must be rrggbb, or rrggbbaa below full opacity, in lower-case hexadecimal"},
      {"background=ff0000ff", "background must be rrggbb, or rrggbbaa below full opacity, in lower-case hexadecimal"},
      {"background=fff", "background must be rrggbb, or rrggbbaa below full opacity, in lower-case hexadecimal"},
      {"background=%23ff0000", "background must be rrggbb, or rrggbbaa below full opacity, in lower-case hexadecimal"},
      {"hues=", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=360", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=-10", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=10,,20", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
       "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=nan", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=1e2", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=10.50", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"hues=0.1234567", "hues must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
      {"saturation=1.5", "saturation must be a number from 0 to 1"},
      {"saturation=.5", "saturation must be a number from 0 to 1"},
      {"saturation=0.50", "saturation must be a number from 0 to 1"},
      {"saturation=inf", "saturation must be a number from 0 to 1"},
      {"lightness=0.8,0.4", "lightness must be min,max with 0 <= min <= max <= 1"},
      {"lightness=0.4", "lightness must be min,max with 0 <= min <= max <= 1"},
      {"lightness=0.4,0.8,1", "lightness must be min,max with 0 <= min <= max <= 1"},
      {"padding=0.5", "padding must be a number from 0 to below 0.5"},
      {"padding=1", "padding must be a number from 0 to below 0.5"},
  };
  for (const auto& [query, message] : cases) {
    const Parsed parsed = parse("a.png", query);
    EXPECT_FALSE(parsed.ok) << query;
    EXPECT_EQ(parsed.refusal.status, 400) << query;
    EXPECT_EQ(parsed.refusal.message, message) << query;
  }
  EXPECT_EQ(parse("a.svg", "size=4097").refusal.message, "size must be a whole number from 1 to 4096");
}

TEST(PictureKey, NamesEveryInputWithDefaultsSpelledOut) {
  const Parsed plain = parse("alice.png");
  EXPECT_EQ(plain.picture.key, "v1 png 200 background=- hues=- saturation=0.5 lightness=0.4,0.8 padding=0.08\nalice");
  // The defaults written out give the same key, and so the same ETag.
  const Parsed spelled = parse("alice.png", "padding=0.08&size=200&lightness=0.4,0.8&saturation=0.5");
  EXPECT_EQ(spelled.picture.key, plain.picture.key);
  EXPECT_EQ(ETagOf(spelled.picture), ETagOf(plain.picture));
  // Anything else differs.
  for (const auto& [segment, query] :
       std::vector<std::pair<const char*, const char*>>{{"alice.svg", ""},
                                                        {"alice.png", "size=201"},
                                                        {"alicf.png", ""},
                                                        {"alice.png", "hues=0"},
                                                        {"alice.png", "background=000000"},
                                                        {"alice.png", "saturation=0.6"},
                                                        {"alice.png", "padding=0.1"},
                                                        {"alice.png", "lightness=0.4,0.9"}}) {
    EXPECT_NE(ETagOf(parse(segment, query).picture), ETagOf(plain.picture)) << segment << "?" << query;
  }
  const std::string etag = ETagOf(plain.picture);
  EXPECT_EQ(etag.size(), 42U);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag.back(), '"');
}

TEST(PercentDecode, NeverReadsPastTheEndOfItsText) {
  // Each text is a view that ends inside a longer string: an escape cut off
  // by the end must fail, not borrow the bytes that follow the view.
  const std::string backing = "x%41%42";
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
