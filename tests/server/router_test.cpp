// Requests through the parser, the router and the response writer, in memory.
#include <gtest/gtest.h>

#include "server/exchange.hpp"
#include "server/router.hpp"
#include "support/server_process.hpp"
#include "visagen/visagen.hpp"

namespace visagen::server {
namespace {

using testing::HttpResponse;
using testing::ParseResponses;

// Runs raw request bytes through a router of its own and parses what comes back, without a socket.
// The order of the fields matters: members are initialised as declared, and the router's
// constructor takes the metrics.
struct Exchange {
  Metrics metrics{1};
  // The first limit is the largest SVG size, the second the largest PNG size: size=4096 is drawn
  // as SVG, while size=1025 is already refused as PNG.
  Router router{PictureLimits{4096, 1024}, metrics, nullptr};

  // Takes one flag in `bodiless` for each expected response, true for an answer to HEAD: its
  // Content-Length announces a body that does not follow, which the parser cannot tell from the
  // bytes alone.
  std::vector<HttpResponse> answer(const std::string& input, const std::vector<bool>& bodiless = {}) {
    return ParseResponses(AnswerRequests(router, input), bodiless);
  }
  // Each line in `fields` must bring its own CRLF, because the blank line that ends the header is
  // appended straight after it. When nothing was answered a default response is returned, since
  // front() of an empty vector is undefined.
  HttpResponse get(const std::string& target, const std::string& fields = "") {
    const std::vector<HttpResponse> responses = answer("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
    return responses.empty() ? HttpResponse{} : responses.front();
  }
};

TEST(Routing, SendsEachTargetWhereItBelongs) {
  // Only the last suffix names the format, so a.svg.svg is a picture of "a.svg". An escaped slash
  // belongs to the value, a bare one splits the path: a%2Fb.svg is drawn, a/b.svg is not found. A
  // value may have 1024 bytes and the whole target 4096; "/healthz?" takes 9 of these, which
  // leaves 4087 for the query. A size of 01 is understood but redirected, whereas 0x10 is no
  // number here.
  const std::pair<std::string, int> cases[] = {
      {"/v1/alice.svg", 200},
      {"/v1/alice.png?size=64", 200},
      {"/v1/a.svg.svg", 200},
      {"/v1/a%2Fb.svg", 200},
      {"/v1/a/b.svg", 404},
      {"/v1/.svg", 400},
      {"/v1/alice", 404},
      {"/v1/alice.gif", 404},
      {"/v1/", 404},
      {"/v1", 404},
      {"/v2/alice.svg", 404},
      {"/V1/alice.svg", 404},
      {"/", 200},
      {"/?value=alice", 200},
      {"//", 404},
      {"/v1/%zz.svg", 400},
      {"/v1/a.svg?size=0", 400},
      {"/v1/a.svg?size=01", 308},
      {"/v1/a.svg?size=0x10", 400},
      {"/v1/a.png?size=1024", 200},
      {"/v1/a.png?size=1025", 400},
      {"/v1/a.svg?size=4096", 200},
      {"/v1/a.svg?size=4097", 400},
      {"/v1/a.svg?size=1&size=1", 400},
      {"/v1/a.svg?colour=red", 400},
      {"/v1/" + std::string(1024, 'a') + ".svg", 200},
      {"/v1/" + std::string(1025, 'a') + ".svg", 414},
      {"/v1/a.svg?x=" + std::string(4096, 'a'), 414},
      {"/healthz?" + std::string(4096 - 9, 'a'), 200},  // a target of exactly the limit
      {"/healthz?" + std::string(4096 - 8, 'a'), 414},
      {"/healthz", 200},
      {"/healthz?probe=1", 200},
      {"/readyz", 200},
      {"/metrics", 200},
      {"/metricsx", 404},
      {"http://example.com/v1/alice.svg", 200},
      {"HTTP://example.com/healthz", 200},
      {"http://example.com", 200},
      {"*", 400},
      {"alice.svg", 400},
  };
  for (const auto& [target, status] : cases) {
    // A new router and new metrics for each target, so that no case depends on those before it.
    Exchange exchange;
    EXPECT_EQ(exchange.get(target).status, status) << target.substr(0, 60);
  }
}

TEST(Routing, RefusesMethodsBodiesAndMissingHosts) {
  Exchange e;
  // Gives 0 when there is no response, a status no case expects, so silence fails the comparison
  // instead of reading from an empty vector.
  const auto status = [&](const std::string& request) {
    const std::vector<HttpResponse> responses = e.answer(request);
    return responses.empty() ? 0 : responses.front().status;
  };
  EXPECT_EQ(status("POST /v1/a.svg HTTP/1.1\r\nHost: x\r\n\r\n"), 405);
  EXPECT_EQ(status("DELETE /healthz HTTP/1.1\r\nHost: x\r\n\r\n"), 405);
  EXPECT_EQ(status("BREW /v1/a.svg HTTP/1.1\r\nHost: x\r\n\r\n"), 405);
  // The path is judged before the method: an unknown path is 404 even for POST, which a known one
  // answers with 405.
  EXPECT_EQ(status("POST /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"), 404);
  // A body is refused ahead of the method: without its three bytes this POST would get 405. The
  // GETs below show that a body is refused with an allowed method too, whether its length is given
  // or it comes in chunks.
  EXPECT_EQ(status("POST /v1/a.svg HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"), 413);
  EXPECT_EQ(status("GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\na"), 413);
  EXPECT_EQ(status("GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"), 413);
  // A length of zero announces no body, so the request is served as if the field were not there.
  EXPECT_EQ(status("GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"), 200);
  EXPECT_EQ(status("GET /v1/a.svg HTTP/1.1\r\n\r\n"), 400);
  EXPECT_EQ(status("GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"), 400);
  EXPECT_EQ(status("GET /v1/a.svg HTTP/1.0\r\n\r\n"), 200);  // HTTP/1.0 needs no Host
  const HttpResponse notAllowed = e.answer("PUT /v1/a.svg HTTP/1.1\r\nHost: x\r\n\r\n").front();
  EXPECT_EQ(notAllowed.Field("allow"), "GET, HEAD, OPTIONS");
  // CONNECT, with the target it takes or another one, is a method like the others.
  for (const char* request :
       {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
        "CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "CONNECT /v1/a.svg HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    const std::vector<HttpResponse> connect = e.answer(request);
    // Exactly one answer: CONNECT must neither be dropped in silence nor turn what follows into a
    // tunnel.
    ASSERT_EQ(connect.size(), 1U) << request;
    EXPECT_EQ(connect.front().status, 405) << request;
    EXPECT_EQ(connect.front().Field("allow"), "GET, HEAD, OPTIONS") << request;
  }
}

TEST(Routing, RefusesMalformedRequestsWithOneShortLineAndCloses) {
  const std::pair<std::string, int> cases[] = {
      {"GET /v1/a.svg HTTP/1.1\nHost: x\n\n", 400},  // bare line feeds
      {"GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET /v1/a.svg HTTP/9.9\r\nHost: x\r\n\r\n", 400},
      {"GET  /v1/a.svg HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /v1/a b.svg HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /v1/a.svg HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"GET /v1/a.svg HTTP/1.1\r\n Host: x\r\n\r\n", 400},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},  // TLS on the plain port
      {"GET /v1/a.svg HTTP/1.1\r\nHost: x\r\nX: " + std::string(17000, 'a') + "\r\n\r\n", 431},
      {"GET /v1/" + std::string(17000, 'a') + ".svg HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET /" + std::string(17000, 'a'), 414},  // the line still arriving
      // A target of exactly the limit before fields over theirs.
      {"GET /healthz?" + std::string(4096 - 9, 'a') + " HTTP/1.1\r\nHost: x\r\nX: " + std::string(17000, 'a') +
           "\r\n\r\n",
       431},
  };
  for (const auto& [request, status] : cases) {
    Exchange e;
    // A second request after the bad one is never answered: the connection closes.
    const std::vector<HttpResponse> responses = e.answer(request + "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(responses.size(), 1U) << request.substr(0, 60);
    EXPECT_EQ(responses[0].status, status) << request.substr(0, 60);
    EXPECT_EQ(responses[0].Field("connection"), "close");
    EXPECT_EQ(responses[0].Field("content-type"), "text/plain; charset=utf-8");
    EXPECT_LT(responses[0].body.size(), 80U);
    // The first line feed must be the last byte, which rules out a second line: in "no\n" it
    // stands at 2 and the size is 3.
    EXPECT_EQ(responses[0].body.find('\n'), responses[0].body.size() - 1);
  }
}

TEST(Routing, TellsALongRequestLineWithoutATargetFromALongTarget) {
  // All four go past the 16384 bytes a request line may have; the message depends on how far the
  // line got. After a method and a space the excess belongs to the target. With 17000 letters and
  // no space before them, the parser is still in the method and can only blame the line. A long
  // run of spaces is malformed before any length counts.
  const std::pair<std::string, std::string> cases[] = {
      {"GET /" + std::string(17000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "request target over 4096 bytes\n"},
      {"GET" + std::string(17000, 'A') + " / HTTP/1.1\r\nHost: x\r\n\r\n", "request line over 16384 bytes\n"},
      {"GET" + std::string(17000, ' ') + "/ HTTP/1.1\r\nHost: x\r\n\r\n", "malformed request\n"},
      {std::string(17000, 'G'), "request line over 16384 bytes\n"},
  };
  for (const auto& [request, message] : cases) {
    Exchange e;
    const std::vector<HttpResponse> responses = e.answer(request);
    ASSERT_EQ(responses.size(), 1U) << request.substr(0, 40);
    EXPECT_EQ(responses[0].body, message) << request.substr(0, 40);
    // The status follows from the message: 414 is kept for a target that is too long, and the
    // other two messages go with 400.
    EXPECT_EQ(responses[0].status, message.starts_with("request target") ? 414 : 400) << request.substr(0, 40);
  }
}

// A redirect's Location holds the value the service decoded and escaped
// again: letters, digits, -._~!*'() and escapes, nothing that could end a
// field or start another.
TEST(Routing, NeverCopiesRequestBytesIntoHeaders) {
  Exchange e;
  // An escaped CR LF followed by a field. Decoded and copied into a header as it is, it would end
  // the current line and start a Set-Cookie field.
  const std::string evil = "%0d%0aSet-Cookie:%20x=1";
  for (const std::string& target : std::vector<std::string>{
           "/v1/" + evil + ".svg", "/v1/a.svg?" + evil + "=1", "/" + evil, "/v1/a.svg?size=" + evil,
           "http://" + evil + "/healthz", "/v1/%0D%0ASet-Cookie:%20x=1.svg", "/v1/a%0d%0a.svg?size=064",
           "/avatar/" + evil, "/avatar/" + std::string(32, 'a') + "?s=" + evil + "&d=" + evil}) {
    // Works on the raw bytes up to the first blank line, because a parsed response would already
    // have split an injected field off as one of its own.
    const std::string bytes = AnswerRequests(e.router, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
    EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << target;
    // The line above looks for the decoded form, this one for the text exactly as it was sent,
    // still escaped.
    EXPECT_EQ(head.find(evil), std::string::npos) << target;
    const std::vector<HttpResponse> responses = ParseResponses(bytes);
    ASSERT_EQ(responses.size(), 1U) << target;
    const std::string location = responses[0].Field("location");
    // A response without a Location yields an empty string, in which nothing is found, so refusals
    // pass as well. Beyond the escaped values the set admits / ? & = and the comma, which a path
    // and its query need.
    EXPECT_EQ(
        location.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!*'()%/?&=,"),
        std::string::npos)
        << target << " -> " << location;
  }
}

TEST(Responses, CarryTheCachingAndSecurityHeaders) {
  Exchange e;
  const HttpResponse svg = e.get("/v1/alice.svg");
  EXPECT_EQ(svg.Field("content-type"), "image/svg+xml");
  EXPECT_EQ(svg.Field("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(svg.Field("access-control-allow-origin"), "*");
  EXPECT_EQ(svg.Field("x-content-type-options"), "nosniff");
  EXPECT_EQ(svg.Field("content-security-policy"), "default-src 'none'");
  EXPECT_EQ(svg.Field("content-length"), std::to_string(svg.body.size()));
  EXPECT_EQ(svg.fields.count("transfer-encoding"), 0U);
  // The request names no size, so this also pins the default of 200.
  EXPECT_EQ(svg.body, Generate("alice", 200)->ToSVG().value());
  const HttpResponse png = e.get("/v1/alice.png?size=64");
  EXPECT_EQ(png.Field("content-type"), "image/png");
  // The policy goes with SVG alone: an SVG is a document that can hold scripts and load resources,
  // a PNG is only pixels.
  EXPECT_EQ(png.fields.count("content-security-policy"), 0U);
  const std::vector<std::uint8_t> expected = Generate("alice", 64)->ToPNG().value();
  EXPECT_EQ(png.body, std::string(expected.begin(), expected.end()));
  // The tags must differ, or a cache holding one picture could be told with a 304 that it is the
  // other.
  EXPECT_NE(png.Field("etag"), svg.Field("etag"));
  const HttpResponse error = e.get("/nowhere");
  EXPECT_EQ(error.Field("cache-control"), "no-store");
  EXPECT_EQ(error.body,
            "not found: pictures are /v1/{value}.svg, /v1/{value}.png and /avatar/{hash}; "
            "the page at / builds their URLs\n");
}

TEST(Responses, DrawTheAntiAliasedPNGWhenAsked) {
  Exchange e;
  const HttpResponse smooth = e.get("/v1/alice.png?size=64&antialias=1");
  ASSERT_EQ(smooth.status, 200);
  Style style;
  style.AntiAlias = true;
  const std::vector<std::uint8_t> expected = Generate("alice", 64, style)->ToPNG().value();
  EXPECT_EQ(smooth.body, std::string(expected.begin(), expected.end()));
  // The same value and size with another style is another picture, so the style has to be part of
  // what the tag depends on.
  EXPECT_NE(smooth.Field("etag"), e.get("/v1/alice.png?size=64").Field("etag"));
  // Spelling out antialias=0 gets a redirect, as size=01 does, rather than a 200 under a second
  // URL.
  EXPECT_EQ(e.get("/v1/alice.png?size=64&antialias=0").status, 308);
}

TEST(Responses, AnswerHeadWithGetsHeadersAndNoBody) {
  Exchange e;
  // Both requests go over one connection. The flags tell the parser that the first answer has no
  // body; otherwise it would take the start of the second answer for the announced bytes.
  const std::vector<HttpResponse> both = e.answer(
      "HEAD /v1/alice.png HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/alice.png HTTP/1.1\r\nHost: x\r\n\r\n", {true, false});
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0].status, 200);
  EXPECT_TRUE(both[0].body.empty());
  EXPECT_EQ(both[0].fields, both[1].fields);
  EXPECT_EQ(both[1].Field("content-length"), std::to_string(both[1].body.size()));
}

TEST(Responses, AnswerAMatchingIfNoneMatchWith304) {
  Exchange e;
  const std::string etag = e.get("/v1/alice.svg?size=64").Field("etag");
  ASSERT_FALSE(etag.empty());
  // If-None-Match compares weakly, so a W/ prefix makes no difference, and a tag may stand
  // anywhere in a list. The last case loses its closing quote and is no longer a tag, so the
  // picture is sent in full.
  const std::pair<std::string, int> cases[] = {
      {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
      {"*", 304},  {"\"other\"", 200}, {etag.substr(0, etag.size() - 1), 200},
  };
  for (const auto& [field, status] : cases) {
    const HttpResponse response = e.get("/v1/alice.svg?size=64", "If-None-Match: " + field + "\r\n");
    EXPECT_EQ(response.status, status) << field;
    if (status == 304) {
      EXPECT_EQ(response.Field("etag"), etag);
      EXPECT_EQ(response.Field("cache-control"), "public, max-age=31536000, immutable");
      EXPECT_TRUE(response.body.empty());
      EXPECT_EQ(response.fields.count("content-length"), 0U);
    }
  }
  // Two fields: either may match.
  EXPECT_EQ(e.get("/v1/alice.svg?size=64", "If-None-Match: \"x\"\r\nIf-None-Match: " + etag + "\r\n").status, 304);
  // Validation comes first: a bad request is refused whatever it matches.
  EXPECT_EQ(e.get("/v1/alice.svg?size=0", "If-None-Match: *\r\n").status, 400);
}

// The router alone, as every connection asks it.
struct Deciding {
  Metrics metrics{1};
  Router router{PictureLimits{4096, 1024}, metrics, nullptr};

  // Skips the parser and hands the router a head built by hand. The target and the tags are views:
  // the strings behind them must outlive the call.
  Decision decide(Method method, std::string_view target, std::vector<std::string_view> ifNoneMatch = {}) {
    RequestHead head;
    head.method = method;
    head.target = target;
    head.ifNoneMatch = std::move(ifNoneMatch);
    return router.Decide(head);
  }
};

TEST(Responses, AnswerEveryMatchingTagWith304ForGetAndHead) {
  Deciding d;
  const std::string target = "/v1/alice.png?size=64";
  const Decision fresh = d.decide(Method::get, target);
  // `draw` says that a picture is still to be made, yet the tag is already set. It is therefore
  // known before any drawing, which lets a match below be answered without one.
  ASSERT_TRUE(fresh.draw);
  const std::string etag = fresh.etag;
  const std::string first = etag + ", \"x\"";
  const std::string last = "\"x\", " + etag;
  // The views point into `etag`, `first` and `last`, which is why those are named strings: a view
  // of a temporary concatenation would dangle. The tag comes alone, at either end of one field, in
  // either of two fields, and as the wildcard.
  const std::vector<std::vector<std::string_view>> matching = {{etag},          {first},         {last},
                                                               {etag, "\"x\""}, {"\"x\"", etag}, {"*"}};
  for (const Method method : {Method::get, Method::head}) {
    for (const std::vector<std::string_view>& fields : matching) {
      const Decision decision = d.decide(method, target, fields);
      EXPECT_FALSE(decision.draw) << fields.front() << " of " << fields.size();
      EXPECT_EQ(decision.response.status, 304) << fields.front() << " of " << fields.size();
      EXPECT_EQ(decision.response.etag, etag);
    }
    // Three tags in two fields and none of them matches, so the picture has to be drawn for HEAD
    // as well as for GET.
    EXPECT_TRUE(d.decide(method, target, {"\"x\"", "\"y\", W/\"z\""}).draw);
  }
}

TEST(Routing, AdmitsATargetOfExactlyTheLimitAndRefusesOneByteMore) {
  Deciding d;
  // "/healthz?" is 9 bytes long, so this many q's fill the target up to the limit. The assertion
  // below guards that count should the prefix change.
  const std::string exact = "/healthz?" + std::string(kMaxTargetBytes - 9, 'q');
  ASSERT_EQ(exact.size(), kMaxTargetBytes);
  EXPECT_EQ(d.decide(Method::get, exact).response.status, 200);
  EXPECT_EQ(d.decide(Method::get, exact + "q").response.status, 414);
  // The prefix has 18 bytes here: 9 for the path, 1 for the question mark, 7 for size=64 and 1 for
  // the ampersand.
  const std::string picture = "/v1/a.svg?size=64&" + std::string(kMaxTargetBytes - 18, 'q');
  ASSERT_EQ(picture.size(), kMaxTargetBytes);
  EXPECT_EQ(d.decide(Method::get, picture).response.status, 400);  // the unknown parameter, not the length
}

TEST(Responses, AnswerThePreflight) {
  Exchange e;
  const HttpResponse preflight = e.answer(
                                      "OPTIONS /v1/alice.png HTTP/1.1\r\nHost: x\r\nOrigin: http://a.example\r\n"
                                      "Access-Control-Request-Method: GET\r\n\r\n")
                                     .front();
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.Field("access-control-allow-origin"), "*");
  EXPECT_EQ(preflight.Field("access-control-allow-methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(preflight.Field("allow"), "GET, HEAD, OPTIONS");
  // The asterisk stands for the server as a whole and is a target for OPTIONS only; a GET for it
  // is 400.
  EXPECT_EQ(e.answer("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n").front().status, 204);
}

TEST(Connections, KeepAliveAndPipelineInOrder) {
  Exchange e;
  const std::vector<HttpResponse> responses = e.answer(
      "GET /v1/a.svg HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /v1/b.png?size=16 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
      "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  // Five requests but four answers: the fourth asks to close, so the fifth is never answered. The
  // 404 in between does not end the connection, unlike a malformed request.
  ASSERT_EQ(responses.size(), 4U);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[1].status, 404);
  EXPECT_EQ(responses[2].Field("content-type"), "image/png");
  EXPECT_EQ(responses[3].Field("connection"), "close");
  // HTTP/1.1 keeps connections open by default, so the header says nothing about it.
  EXPECT_EQ(responses[0].fields.count("connection"), 0U);
  // HTTP/1.0 keeps the connection only when asked, and says so.
  const std::vector<HttpResponse> old = e.answer(
      "GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /healthz HTTP/1.0\r\n\r\nGET /healthz "
      "HTTP/1.0\r\n\r\n");
  // The first request asks to stay and does; the second does not ask, so its answer closes the
  // connection and the third gets none.
  ASSERT_EQ(old.size(), 2U);
  EXPECT_EQ(old[0].Field("connection"), "keep-alive");
  EXPECT_EQ(old[1].Field("connection"), "close");
}

TEST(Readiness, TurnsTo503WhileDraining) {
  Exchange e;
  EXPECT_EQ(e.get("/readyz").body, "ready\n");
  // Draining changes the readiness answer only. Liveness must stay at 200, or a supervisor might
  // kill the process while it finishes, and pictures are still served to clients that have not yet
  // moved elsewhere.
  e.router.StartDraining();
  EXPECT_EQ(e.get("/readyz").status, 503);
  EXPECT_EQ(e.get("/healthz").status, 200);
  EXPECT_EQ(e.get("/v1/a.svg").status, 200);
}

}  // namespace
}  // namespace visagen::server
