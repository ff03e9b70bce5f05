// The avatar URLs, the redirects of other spellings and the page, through
// the parser, the router and the response writer, in memory.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <set>
#include <tuple>

#include "server/exchange.hpp"
#include "server/page.hpp"
#include "server/router.hpp"
#include "support/png_decode.hpp"
#include "support/server_process.hpp"
#include "visagen/visagen.hpp"

namespace visagen::server {
namespace {

using testing::DecodePNG;
using testing::HttpResponse;
using testing::ParseResponses;

// The MD5 and the SHA-256 of "alice@example.com".
const std::string kMD5 = "c160f8cc69a4f0bf2b0362752353d060";
const std::string kSHA256 = "ff8d9819fc0e12bf0d24892e45987e249a28dce836a85cad60e28eaaa8c6d976";

// Runs one request through the router and the response writer with no socket. The metrics member
// is declared before the router because members are built in declaration order and the router's
// constructor is given it.
struct Exchange {
  Metrics metrics{1};
  Router router;
  // Only the PNG limit varies between tests. With the default, an avatar asked for at s=5000 is
  // held to 1024; a test that needs larger avatars passes a higher limit, as Exchange(4096) does.
  explicit Exchange(std::int64_t maxPNGSize = 1024) : router(PictureLimits{4096, maxPNGSize}, metrics, nullptr) {}

  // Builds the request text by hand, so `target` goes in exactly as given, percent signs included.
  // Each header line in `fields` must end with its own CRLF, since the CRLF added after it is the
  // blank line that ends the request. The flag for HEAD tells the response parser that no body
  // follows the header fields.
  HttpResponse get(const std::string& target, const std::string& fields = "", const std::string& method = "GET") {
    const std::vector<HttpResponse> responses =
        ParseResponses(AnswerRequests(router, method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n"),
                       {method == "HEAD"});
    // Calling front() on an empty vector is undefined, so an answer that yields no response
    // becomes a default HttpResponse and the caller's checks decide.
    return responses.empty() ? HttpResponse{} : responses.front();
  }
};

// Returns 0 for a body that does not decode. No valid PNG has that width, so a comparison with the
// expected width fails instead of needing a separate check.
std::uint32_t widthOf(const HttpResponse& response) {
  const std::vector<std::uint8_t> bytes(response.body.begin(), response.body.end());
  const testing::DecodedPNG png = DecodePNG(bytes);
  return png.ok ? png.width : 0;
}

// Each URL as an application builds it, and the /v1 URL of the same picture:
// the same PNG and the same ETag, so one cache entry.
TEST(Avatar, IsThePictureOfTheLowerCaseHashAtTheSizeAskedFor) {
  // Each pair holds the avatar target, then the /v1 target it must equal. With no usable size the
  // picture is 80 pixels wide. An empty value counts as absent, so "?s=&size=32" gives 32, while a
  // number too long for 64 bits is still a number and is held to the maximum, not replaced by 80.
  const std::tuple<std::string, std::string> cases[] = {
      {"/avatar/" + kMD5, "/v1/" + kMD5 + ".png?size=80"},
      {"/avatar/" + kMD5 + ".jpg?s=64&d=identicon&r=g", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + ".jpeg?size=64&default=mp&rating=pg&forcedefault=y", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + ".png?s=64&f=y", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/C160F8CC69A4F0BF2B0362752353D060?s=64", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kSHA256 + "?s=100", "/v1/" + kSHA256 + ".png?size=100"},
      {"/avatar/" + kMD5 + "?s=64&d=https%3A%2F%2Fexample.com%2Fa.png", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?d=retro&s=1", "/v1/" + kMD5 + ".png?size=1"},
      // The first of each key counts, s before size, as nginx's $arg_ reads them.
      {"/avatar/" + kMD5 + "?s=64&s=32", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?size=32&s=64", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?s=&size=32", "/v1/" + kMD5 + ".png?size=32"},
      {"/avatar/" + kMD5 + "?s&s=48", "/v1/" + kMD5 + ".png?size=48"},
      {"/avatar/" + kMD5 + "?S=48&s=64", "/v1/" + kMD5 + ".png?size=48"},
      {"/avatar/" + kMD5 + "?xs=16&SIZE=48", "/v1/" + kMD5 + ".png?size=48"},
      {"/avatar/" + kMD5 + "?d=identicon&d=404&s=64", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?default=404&d=mp&s=64", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?s=64&&x=1&", "/v1/" + kMD5 + ".png?size=64"},
      // Sizes are never refused: held to 1..2048 (here the largest PNG,
      // 1024), or the default when they are no whole number.
      {"/avatar/" + kMD5 + "?s=0", "/v1/" + kMD5 + ".png?size=1"},
      {"/avatar/" + kMD5 + "?s=064", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?s=%36%34", "/v1/" + kMD5 + ".png?size=64"},
      {"/avatar/" + kMD5 + "?s=5000", "/v1/" + kMD5 + ".png?size=1024"},
      {"/avatar/" + kMD5 + "?s=99999999999999999999999", "/v1/" + kMD5 + ".png?size=1024"},
      {"/avatar/" + kMD5 + "?s=-5", "/v1/" + kMD5 + ".png?size=80"},
      {"/avatar/" + kMD5 + "?s=abc", "/v1/" + kMD5 + ".png?size=80"},
      {"/avatar/" + kMD5 + "?s=64.5", "/v1/" + kMD5 + ".png?size=80"},
      {"/avatar/" + kMD5 + "?s=", "/v1/" + kMD5 + ".png?size=80"},
      {"/avatar/" + kMD5 + "?s", "/v1/" + kMD5 + ".png?size=80"},
  };
  Exchange e;
  for (const auto& [avatarTarget, v1Target] : cases) {
    const HttpResponse avatar = e.get(avatarTarget);
    const HttpResponse v1 = e.get(v1Target);
    // The reference is asserted first: if both URLs were refused, two equal error answers could
    // pass the comparisons below.
    ASSERT_EQ(v1.status, 200) << v1Target;
    EXPECT_EQ(avatar.status, 200) << avatarTarget;
    EXPECT_EQ(avatar.Field("content-type"), "image/png") << avatarTarget;
    EXPECT_EQ(avatar.Field("etag"), v1.Field("etag")) << avatarTarget;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary PNG bodies into the
    // test log.
    EXPECT_TRUE(avatar.body == v1.body) << avatarTarget;
    EXPECT_EQ(avatar.Field("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(avatar.Field("access-control-allow-origin"), "*");
  }
  // The largest avatar is 2048 where PNGs may be as large.
  Exchange large(4096);
  // Here the PNG limit is 4096, so the result of 2048 shows the avatar route's own ceiling: 9999
  // is cut down to it and 2048 itself is kept.
  EXPECT_EQ(widthOf(large.get("/avatar/" + kMD5 + "?s=9999")), 2048U);
  EXPECT_EQ(widthOf(large.get("/avatar/" + kMD5 + "?s=2048")), 2048U);
  // The two hashes of one address are two pictures.
  EXPECT_NE(e.get("/avatar/" + kMD5).Field("etag"), e.get("/avatar/" + kSHA256).Field("etag"));
}

TEST(Avatar, AnswersD404With404AndRefusesWhatIsNoHash) {
  Exchange e;
  // The value of d is percent-decoded and compared whole: %34%30%34 is 404, but 4040 is an unknown
  // default and draws the picture. An empty d falls through to default, and f=y does not override
  // a 404. A hash must have exactly 32 or 64 hex digits, so 31, 33 and 63 are refused. The
  // extension is case-sensitive, unlike the keys and the hash.
  const std::pair<std::string, int> cases[] = {
      {"/avatar/" + kMD5 + "?d=404", 404},
      {"/avatar/" + kMD5 + ".jpg?s=64&default=404", 404},
      {"/avatar/" + kMD5 + "?d=%34%30%34", 404},
      {"/avatar/" + kMD5 + "?d=404&f=y", 404},
      {"/avatar/" + kMD5 + "?d=&default=404", 404},
      {"/avatar/" + kMD5 + "?D=404", 404},
      {"/avatar/" + kMD5 + "?d=4040", 200},
      {"/avatar/" + kMD5.substr(1), 404},
      {"/avatar/" + kMD5 + "0", 404},
      {"/avatar/" + kMD5 + ".gif", 404},
      {"/avatar/" + kMD5 + ".JPG", 404},
      {"/avatar/" + kMD5 + ".jpg.jpg", 404},
      {"/avatar/" + kMD5.substr(0, 31) + "g", 404},
      {"/avatar/" + kSHA256.substr(0, 63), 404},
      {"/avatar/", 404},
      {"/avatar", 404},
      {"/avatar/" + kMD5 + "/x", 404},
  };
  for (const auto& [target, status] : cases) {
    const HttpResponse response = e.get(target);
    EXPECT_EQ(response.status, status) << target;
    // The one case that answers 200 carries a picture, so the plain-text type is checked for the
    // 404s only.
    if (status == 404) {
      EXPECT_EQ(response.Field("access-control-allow-origin"), "*") << target;
      EXPECT_EQ(response.Field("content-type"), "text/plain; charset=utf-8") << target;
    }
  }
}

TEST(Avatar, DrawsBlankAsATransparentPictureOfTheSize) {
  Exchange e;
  const std::string etag = e.get("/avatar/" + kMD5 + "?d=blank&s=64").Field("etag");
  // One blank picture of each size, whatever the hash.
  EXPECT_EQ(e.get("/avatar/" + kSHA256 + "?default=blank&size=64").Field("etag"), etag);
  // One pixel more must change the ETag; otherwise a cache could answer a request for 65 with the
  // picture of 64.
  EXPECT_NE(e.get("/avatar/" + kMD5 + "?d=blank&s=65").Field("etag"), etag);
  EXPECT_NE(e.get("/avatar/" + kMD5 + "?s=64").Field("etag"), etag);
  // Covers both ends of the allowed range, odd sizes and the neighbours of round ones. None may
  // exceed this Exchange's PNG limit of 1024, or the picture would be held to 1024 and the width
  // check would fail.
  for (const int size : {1, 2, 3, 7, 16, 63, 64, 80, 127, 499, 500, 501, 1000, 1023, 1024}) {
    const HttpResponse response = e.get("/avatar/" + kMD5 + "?d=blank&s=" + std::to_string(size));
    ASSERT_EQ(response.status, 200) << size;
    const testing::DecodedPNG png = DecodePNG(std::vector<std::uint8_t>(response.body.begin(), response.body.end()));
    ASSERT_TRUE(png.ok) << size;
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(png.height, static_cast<std::uint32_t>(size));
    bool transparent = true;
    // Pixels are four bytes, red, green, blue, alpha, so alpha sits at offsets 3, 7, 11 and so on.
    // At size 64 the loop reads 4096 alpha values out of 16384 bytes.
    for (std::size_t i = 3; i < png.rgba.size(); i += 4) {
      transparent = transparent && png.rgba[i] == 0;
    }
    EXPECT_TRUE(transparent) << size;
  }
}

TEST(Avatar, AnswersHeadAndItsETagWith304) {
  Exchange e;
  const std::string target = "/avatar/" + kMD5 + ".jpg?s=48&d=identicon";
  const HttpResponse get = e.get(target);
  const HttpResponse head = e.get(target, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // HEAD must send the very header fields of GET, which is why the whole set is compared and not a
  // chosen few.
  EXPECT_EQ(head.fields, get.fields);
  const HttpResponse again = e.get(target, "If-None-Match: " + get.Field("etag") + "\r\n");
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.Field("etag"), get.Field("etag"));
  // The /v1 URL's ETag is the avatar's.
  EXPECT_EQ(e.get("/v1/" + kMD5 + ".png?size=48", "If-None-Match: " + get.Field("etag") + "\r\n").status, 304);
}

// Decodes with libwebp into RGBA bytes, the same layout DecodePNG gives, so the two can be
// compared directly. A file that does not decode gives an empty vector, which equals no real
// picture's pixels.
std::vector<std::uint8_t> webpPixels(const std::string& file) {
  int width = 0;
  int height = 0;
  std::uint8_t* pixels =
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &width, &height);
  if (pixels == nullptr) {
    return {};
  }
  // Widened to size_t before multiplying, so the byte count is not computed in int. A picture of
  // 20 by 20 is 1600 bytes.
  std::vector<std::uint8_t> rgba(
      pixels, pixels + std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // libwebp allocated the buffer and the caller owns it; it is released only after the copy above
  // is complete.
  WebPFree(pixels);
  return rgba;
}

// .webp on both routes: the library's WebP, which libwebp's own decoder reads
// back as the PNG's pixels; a picture of its own (ETag, cache entry), with
// the PNG's limits.
TEST(WebP, ServesTheLibrarysWebPOnBothRoutes) {
  Exchange e;
  const HttpResponse webp = e.get("/v1/alice.webp?size=64");
  ASSERT_EQ(webp.status, 200);
  EXPECT_EQ(webp.Field("content-type"), "image/webp");
  EXPECT_EQ(webp.Field("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(webp.fields.count("content-security-policy"), 0U);
  // Generated directly from the library with no options but the size, so the served file must
  // match it byte for byte.
  const std::vector<std::uint8_t> expected = Generate("alice", 64)->ToWebP().value();
  EXPECT_TRUE(webp.body == std::string(expected.begin(), expected.end()));
  const HttpResponse png = e.get("/v1/alice.png?size=64");
  const testing::DecodedPNG pngPixels = DecodePNG(std::vector<std::uint8_t>(png.body.begin(), png.body.end()));
  // Exact equality holds only if the WebP is lossless; a lossy encoding would shift some colours.
  EXPECT_TRUE(webpPixels(webp.body) == pngPixels.rgba);
  EXPECT_NE(webp.Field("etag"), png.Field("etag"));
  EXPECT_EQ(e.get("/v1/alice.webp?size=64", "If-None-Match: " + webp.Field("etag") + "\r\n").status, 304);

  const HttpResponse avatar = e.get("/avatar/" + kMD5 + ".webp?s=48&d=identicon");
  const HttpResponse v1 = e.get("/v1/" + kMD5 + ".webp?size=48");
  EXPECT_EQ(avatar.status, 200);
  EXPECT_EQ(avatar.Field("content-type"), "image/webp");
  EXPECT_EQ(avatar.Field("etag"), v1.Field("etag"));
  EXPECT_TRUE(avatar.body == v1.body);
  const HttpResponse blank = e.get("/avatar/" + kMD5 + ".webp?s=20&d=blank");
  // Stricter than the PNG test of blank: the colour bytes must be zero too, not just alpha.
  EXPECT_EQ(webpPixels(blank.body), std::vector<std::uint8_t>(std::size_t{4} * 20 * 20, 0));

  EXPECT_EQ(e.get("/v1/alice.webp?size=1024").status, 200);
  // The /v1 route refuses a size above the limit with 400, where the avatar route would reduce it
  // to 1024.
  EXPECT_EQ(e.get("/v1/alice.webp?size=1025").status, 400);
  EXPECT_EQ(e.get("/v1/alice.webp?size=064").Field("location"), "/v1/alice.webp?size=64");
  EXPECT_EQ(e.get("/v1/alice.WEBP").status, 404);
  // An empty value before a known extension is a bad request (400), while a name with no extension
  // or an upper-case one is not found (404).
  EXPECT_EQ(e.get("/v1/.webp").status, 400);
  EXPECT_EQ(e.get("/v1/webp").status, 404);
}

TEST(Redirect, SendsOtherSpellingsToTheOneURLWithTheCachingHeaders) {
  Exchange e;
  // The one spelling drops leading zeros, trailing decimal zeros, needless percent-encoding, empty
  // parameters and the host of an absolute target. A short colour is written out in lower case:
  // FFF becomes ffffff.
  const std::pair<std::string, std::string> cases[] = {
      {"/v1/alice.png?size=064", "/v1/alice.png?size=64"},
      {"/v1/alice.png?size=%36%34", "/v1/alice.png?size=64"},
      {"/v1/alice.svg?saturation=0.50&&background=FFF&", "/v1/alice.svg?saturation=0.5&background=ffffff"},
      {"/v1/%61lice.svg", "/v1/alice.svg"},
      {"http://example.com/v1/alice.svg?", "/v1/alice.svg"},
      {"/v1/alice.svg?padding=0.250", "/v1/alice.svg?padding=0.25"},
  };
  for (const auto& [target, location] : cases) {
    const HttpResponse moved = e.get(target);
    EXPECT_EQ(moved.status, 308) << target;
    EXPECT_EQ(moved.Field("location"), location) << target;
    EXPECT_EQ(moved.Field("cache-control"), "public, max-age=31536000, immutable") << target;
    EXPECT_EQ(moved.Field("access-control-allow-origin"), "*") << target;
    EXPECT_EQ(moved.body, "this picture's URL is " + location + "\n");
    // The target of a redirect must answer 200 itself, so a client is never sent on a second time
    // or round in a loop.
    EXPECT_EQ(e.get(location).status, 200) << location;
  }
  // A spelling of nothing is refused, and says what is accepted.
  const HttpResponse refused = e.get("/v1/alice.svg?size=0");
  // A size of 0 has no equivalent valid spelling on /v1, so there is nothing to redirect to; the
  // avatar route raises the same 0 to 1.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Field("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(refused.body.find("size must be a whole number from 1 to 4096"), std::string::npos);
  EXPECT_NE(
      refused.body.find("the parameters are size, background, hues, saturation, lightness, padding and antialias"),
      std::string::npos);
}

TEST(Page, IsOneSelfContainedPageWhoseInlineCodeThePolicyAllows) {
  Exchange e;
  const HttpResponse page = e.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Field("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, PageHtml());
  const std::string policy = page.Field("content-security-policy");
  EXPECT_EQ(policy, PagePolicy());
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
  // Browsers run inline style and script under this policy only when their SHA-256 is listed, so a
  // change to the page's inline code needs matching hashes in the policy.
  EXPECT_TRUE(policy.starts_with("default-src 'none'; img-src 'self'; style-src 'sha256-")) << policy;
  EXPECT_NE(policy.find("; script-src 'sha256-"), std::string::npos) << policy;
  // Nothing is loaded from elsewhere, and no handler sits in an attribute.
  for (const char* outside : {"http:", "https:", "//", "src=\"", "href=", " on", "style=\""}) {
    // Only the markup between the body tag and the first script is searched, since code may hold
    // strings such as "//" legitimately. The search is plain text: " on" also matches ordinary
    // words, so visible copy with "on" or "one" after a space fails this test.
    const std::string body = page.body.substr(page.body.find("<body>"));
    const std::string markup = body.substr(0, body.find("<script>"));
    EXPECT_EQ(markup.find(outside), std::string::npos) << outside;
  }
  // The query on the page's URL does not change what the server sends; the same bytes come back
  // for any value and size tried here.
  EXPECT_EQ(e.get("/?value=alice&size=64").body, page.body);
  EXPECT_TRUE(e.get("/", "", "HEAD").body.empty());
  // An unknown path points to the page.
  EXPECT_NE(e.get("/avatars").body.find("the page at /"), std::string::npos);
}

}  // namespace
}  // namespace visagen::server
