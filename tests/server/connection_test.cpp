// The service's connection in memory, with a clock that moves only when
// told: deadlines, keep-alive, the cache of drawn PNGs, the linger, the
// drain, and the connections over the limit.
#include <gtest/gtest.h>

#include <set>

#include "server/connection.hpp"
#include "support/memory_connection.hpp"
#include "support/server_process.hpp"
#include "visagen/visagen.hpp"

namespace visagen::testing {
namespace {

using server::Admission;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each request is complete, blank line included, so that they can be joined with + to pipeline
// them. Of the three only kLast asks for the connection to close, so a test can send kSVG or kPNG
// and go on using the same connection.
const std::string kSVG = "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n";
const std::string kPNG = "GET /v1/a.png?size=32 HTTP/1.1\r\nHost: t\r\n\r\n";
const std::string kLast = "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

// The value of a sample of the service's metrics: `name` with its labels.
int sampled(const MemoryService& service, const std::string& name) {
  const std::string metrics = service.metrics.Exposition({});
  // The newline in front ties the match to the start of a line, and the space behind ends the
  // name, so that a longer name with the same beginning is not taken for it. A sample on the very
  // first line of the text would not be found.
  const std::string line = "\n" + name + " ";
  const std::size_t at = metrics.find(line);
  // A missing sample gives -1, so a test that expects 0 also checks that the sample is exposed.
  // atoi stops at the end of the line and reads whole numbers only, which is enough for counters.
  return at == std::string::npos ? -1 : std::atoi(metrics.c_str() + at + line.size());
}

// How many times the service counted a refusal for `reason`.
int refusals(const MemoryService& service, const std::string& reason) {
  return sampled(service, "visagen_refusals_total{reason=\"" + reason + "\"}");
}

// Takes the output away as it parses it, so a second call sees only the responses written since
// the first. `bodiless` says by position which responses carry no body, as the one to a HEAD
// request does; the parser cannot tell that from the bytes.
std::vector<HttpResponse> responses(MemoryConnection& connection, const std::vector<bool>& bodiless = {}) {
  return ParseResponses(connection.TakeOutput(), bodiless);
}

// The steps add up to the limit: nine seconds, then 999 ms, then 1 ms, so the connection must be
// open at 9.999 s and closed at 10 s after it was made.
TEST(Connection, TheFirstHeaderHasTheHeaderTimeoutFromTheAcceptHoweverItTrickles) {
  // A client that sends nothing, and one that sends a byte a second: each
  // read restarting the time, or the idle timeout for the first request,
  // would keep them for a minute or for ever.
  for (const bool trickle : {false, true}) {
    // A service of its own for each round, so that the refusal counted at the end is 1 both times.
    MemoryService service;
    MemoryConnection connection(service.context);
    for (int i = 0; i < 9; ++i) {
      connection.Advance(seconds(1));
      // Nine bytes of kSVG go out, "GET /v1/a", at seconds 1 to 9. They hold no line end, so the
      // header stays unfinished.
      if (trickle) {
        connection.Send(kSVG.substr(static_cast<std::size_t>(i), 1));
      }
    }
    connection.Advance(milliseconds(999));
    EXPECT_FALSE(connection.Closed()) << trickle;
    connection.Advance(milliseconds(1));
    EXPECT_TRUE(connection.Closed()) << trickle;
    // The timeout closes without any response; only the metric tells of it.
    EXPECT_EQ(connection.TakeOutput(), "");
    EXPECT_EQ(refusals(service, "header_timeout"), 1);
  }
}

TEST(Connection, ALaterRequestWaitsTheIdleTimeoutThenHasTheHeaderTimeoutFromItsFirstByte) {
  MemoryService service;
  {
    // Nothing more comes: closed after the idle timeout, not counted.
    MemoryConnection connection(service.context);
    connection.Send(kSVG);
    EXPECT_EQ(responses(connection).size(), 1U);
    // The idle timeout is 75 s, counted here from the response that was just written.
    connection.Advance(seconds(75) - milliseconds(1));
    EXPECT_FALSE(connection.Closed());
    connection.Advance(milliseconds(1));
    EXPECT_TRUE(connection.Closed());
  }
  {
    // The next request begins after a minute and trickles in.
    MemoryConnection connection(service.context);
    connection.Send(kSVG);
    // Sixty seconds are within the idle timeout of 75 s, so the connection is still there for the
    // next request.
    connection.Advance(seconds(60));
    const std::string next = "GET /v1/b.svg HTTP/1.1\r\nHost: t\r\n";
    // The first byte goes out at 0 s and the tenth at 9 s, so the last millisecond of the last
    // round is exactly 10 s after the first byte. The idle timeout would have run until 75 s after
    // the response, five seconds later, so the close can only come from the header timeout.
    for (std::size_t i = 0; i < 10; ++i) {
      connection.Send(next.substr(i, 1));
      connection.Advance(seconds(1) - milliseconds(1));
      EXPECT_FALSE(connection.Closed()) << i;
      connection.Advance(milliseconds(1));
    }
    EXPECT_TRUE(connection.Closed());
    EXPECT_EQ(responses(connection).size(), 1U);
  }
  // Two connections were closed on this service but only one is counted: running out of idle time
  // is no refusal.
  EXPECT_EQ(refusals(service, "header_timeout"), 1);
}

TEST(Connection, BytesThatCameEarlyHaveTheHeaderTimeoutFromTheEndOfThePreviousResponse) {
  MemoryService service;
  MemoryConnection connection(service.context);
  // The response now stays in writing until CompleteWrite, which lets the test choose when the
  // previous response ends.
  connection.writeAtOnce = false;
  connection.Send(kSVG + "GET /v1/b.svg HTTP/1.1\r\n");  // the second one unfinished
  ASSERT_TRUE(connection.Writing());
  connection.Advance(seconds(20));  // a slow reader, within the write timeout
  connection.CompleteWrite();
  // The write ended at 20 s, so the unfinished header has until 30 s. Counted from its arrival the
  // time would have run out at 10 s, during the write; with the idle timeout the connection would
  // still be open at 30 s.
  connection.Advance(seconds(10) - milliseconds(1));
  EXPECT_FALSE(connection.Closed());
  connection.Advance(milliseconds(1));
  EXPECT_TRUE(connection.Closed());
  EXPECT_EQ(responses(connection).size(), 1U);
}

// `bytes` as a client writes them a line at a time: each piece ends with a
// line end (CRLF, or a line feed or a carriage return alone).
std::vector<std::string> lines(const std::string& bytes) {
  // Starts with one empty piece, so back() is valid from the first byte on. Empty input gives that
  // one empty piece.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    pieces.back() += bytes[i];
    // A carriage return before a line feed does not end the piece, so a CRLF is never split; one
    // at the very end of the input does. "a\r\n\n" gives "a\r\n" and "\n".
    const bool lineEnd = bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
    // A new piece is begun only when bytes are left for it, so the last piece is not an empty one.
    if (lineEnd && i + 1 < bytes.size()) {
      pieces.emplace_back();
    }
  }
  return pieces;
}

TEST(Connection, AHeaderWhoseLinesEndOtherwiseThanInCRLFGetsIts400AtOnceHoweverItArrives) {
  // Once the parser has asked for more, it looks for a blank line of CRLFs
  // before it reads the lines again: a header sent a line or a byte at a
  // time must not wait for the header timeout when in one read it gets its
  // 400 at once.
  const std::vector<std::string> heads = {
      "GET /v1/a.svg HTTP/1.1\nHost: t\n\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\n\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nAccept: */*\n\r\n",
      "GET /v1/a.svg HTTP/1.1\rHost: t\r\r",
      kSVG + "GET /v1/b.svg HTTP/1.1\nHost: t\n\n",  // after a request answered on the connection
  };
  enum class Pieces { whole, bytes, lines };
  for (const std::string& head : heads) {
    std::string whole;
    // `whole` has to come first: its output is what the other two ways of sending are compared
    // with.
    for (const Pieces pieces : {Pieces::whole, Pieces::bytes, Pieces::lines}) {
      std::vector<std::string> sent = {head};
      if (pieces == Pieces::bytes) {
        sent.clear();
        for (const char byte : head) {
          sent.emplace_back(1, byte);
        }
      } else if (pieces == Pieces::lines) {
        sent = lines(head);
        // A request line, one field and the blank line make at least three pieces. Fewer would
        // mean that lines() did not split the header, and the round would repeat the one in a
        // single read.
        ASSERT_GE(sent.size(), 3U);
      }
      MemoryService service;
      MemoryConnection connection(service.context);
      for (const std::string& piece : sent) {
        connection.Send(piece);
      }
      // No time passes: the answer comes with the last byte.
      const std::string output = connection.TakeOutput();
      const std::vector<HttpResponse> answers = ParseResponses(output);
      // PrintToString escapes the line ends, which is what tells these headers apart in a failure
      // message.
      const std::string where = ::testing::PrintToString(head) + " in " + std::to_string(sent.size()) + " pieces";
      // Stops here when nothing came, since back() on an empty vector is undefined.
      ASSERT_FALSE(answers.empty()) << where;
      // The last answer is the one to check, because the head that begins with kSVG first gets the
      // response to that request.
      EXPECT_EQ(answers.back().status, 400) << where;
      EXPECT_EQ(answers.back().body, "malformed request\n") << where;
      EXPECT_TRUE(connection.SendShut()) << where;
      EXPECT_EQ(refusals(service, "malformed"), 1) << where;
      if (pieces == Pieces::whole) {
        whole = output;
      } else {
        // Compares all the bytes, not only the status, so the fields and any earlier response must
        // agree as well.
        EXPECT_EQ(output, whole) << where;
      }
    }
  }
}

TEST(Connection, RequestsSplitAtAnyByteGetTheAnswersTheyGetInOneRead) {
  // Three requests in one input: a plain one, one with a query and a condition that does not
  // match, so it gets 200 too, and one that closes the connection.
  const std::string input = kSVG + "GET /v1/b.svg?size=8 HTTP/1.1\r\nHost: t\r\nIf-None-Match: \"x\"\r\n\r\n" + kLast;
  // Each call has a new service and connection, so nothing kept from one way of splitting can
  // change the answers of the next.
  const auto answer = [&](const std::vector<std::string>& pieces) {
    MemoryService service;
    MemoryConnection connection(service.context);
    for (const std::string& piece : pieces) {
      connection.Send(piece);
    }
    return connection.TakeOutput();
  };
  const std::string whole = answer({input});
  const std::vector<HttpResponse> answers = ParseResponses(whole);
  // The reference itself is checked first; otherwise every split could agree with an output that
  // is wrong.
  ASSERT_EQ(answers.size(), 3U);
  for (const HttpResponse& response : answers) {
    EXPECT_EQ(response.status, 200);
  }
  // Runs from 1 to size - 1, so neither part is empty, and the cut also falls between the two
  // bytes of each CRLF and between requests.
  for (std::size_t split = 1; split < input.size(); ++split) {
    EXPECT_EQ(answer({input.substr(0, split), input.substr(split)}), whole) << split;
  }
  std::vector<std::string> bytes;
  for (const char byte : input) {
    bytes.emplace_back(1, byte);
  }
  EXPECT_EQ(answer(bytes), whole);
  EXPECT_EQ(answer(lines(input)), whole);
}

TEST(Connection, AResponseNotTakenWithinTheWriteTimeoutClosesTheConnection) {
  MemoryService service;
  MemoryConnection connection(service.context);
  connection.writeAtOnce = false;
  connection.Send(kSVG);
  ASSERT_TRUE(connection.Writing());
  // The write timeout is 30 s, and the clock has not moved since the response began, so it is
  // checked on both sides of its last millisecond.
  connection.Advance(seconds(30) - milliseconds(1));
  EXPECT_FALSE(connection.Closed());
  connection.Advance(milliseconds(1));
  EXPECT_TRUE(connection.Closed());
  EXPECT_EQ(refusals(service, "write_timeout"), 1);
}

TEST(Connection, DrawnPNGsEnterTheCacheAndAreServedFromIt) {
  MemoryService service;
  MemoryConnection connection(service.context);
  connection.Send(kPNG);
  connection.Send(kPNG);
  const std::vector<HttpResponse> answers = responses(connection);
  ASSERT_EQ(answers.size(), 2U);
  // Two requests but one drawing: the second picture did not go through the renderer again.
  EXPECT_EQ(connection.Renders(), 1);
  EXPECT_EQ(service.cache.Entries(), 1U);
  // Drawn directly through the library, with the value and size that kPNG asks for, so the body is
  // compared with something that did not pass through the service.
  const std::vector<std::uint8_t> png = Generate("a", 32)->ToPNG().value();
  EXPECT_EQ(answers[0].body, std::string(png.begin(), png.end()));
  EXPECT_EQ(answers[1].body, answers[0].body);
  ASSERT_EQ(service.log.size(), 2U);
  EXPECT_EQ(service.log[0].cache, "miss");
  EXPECT_EQ(service.log[1].cache, "hit");
}

TEST(Connection, APNGDrawnTooLateStillEntersTheCache) {
  MemoryService service;
  MemoryConnection connection(service.context);
  // Holds the drawing back until Render is called, so that time can pass while the request waits
  // for it.
  connection.renderAtOnce = false;
  connection.Send(kPNG);
  ASSERT_TRUE(connection.RenderWaiting());
  connection.Advance(seconds(30));
  EXPECT_TRUE(connection.Closed());
  // The drawing ends after its connection has closed. Nothing may be written any more, but the
  // work is kept: the next request for this picture can be served from the cache.
  connection.Render();
  EXPECT_EQ(connection.TakeOutput(), "");
  EXPECT_EQ(service.cache.Entries(), 1U);
}

TEST(Connection, AFullRenderQueueGets503WithRetryAfterAndTheConnectionGoesOn) {
  MemoryService service;
  MemoryConnection connection(service.context);
  connection.renderAtOnce = false;
  connection.Send(kPNG);
  // Stands for a render pool that does not take the job, the case in which TrySubmit returns
  // false.
  connection.RefuseRender();
  std::vector<HttpResponse> answers = responses(connection);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_EQ(answers[0].Field("retry-after"), "1");
  // No Connection field, so the response does not announce a close; the request sent next on the
  // same connection shows that it is still served.
  EXPECT_EQ(answers[0].Field("connection"), "");
  EXPECT_EQ(refusals(service, "queue_full"), 1);
  connection.Send(kSVG);
  EXPECT_EQ(responses(connection).size(), 1U);
}

TEST(Connection, LingersAfterItsLastResponse) {
  // The client's unread bytes are read and dropped, so that closing does
  // not reset the connection under the response; the linger ends when the
  // client closes, after a second, or after 256 KiB.
  enum class End { clientCloses, time, bytes };
  for (const End end : {End::clientCloses, End::time, End::bytes}) {
    MemoryService service;
    MemoryConnection connection(service.context);
    // The second request follows one that asked for the close, so it must be read but not
    // answered: one response, and nothing left unread.
    connection.Send(kLast + kSVG);
    const std::vector<HttpResponse> answers = responses(connection);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].Field("connection"), "close");
    // Only the sending side is shut at this point. The connection itself stays open to go on
    // reading, which is why SendShut and Closed are checked apart.
    EXPECT_TRUE(connection.SendShut());
    EXPECT_FALSE(connection.Closed());
    EXPECT_EQ(connection.Unread(), 0U);
    connection.Send(kSVG);
    EXPECT_EQ(connection.TakeOutput(), "");
    EXPECT_FALSE(connection.Closed());
    switch (end) {
      case End::clientCloses:
        connection.SendEnd();
        break;
      case End::time:
        connection.Advance(milliseconds(999));
        EXPECT_FALSE(connection.Closed());
        connection.Advance(milliseconds(1));
        break;
      case End::bytes:
        // This is 256 KiB by itself, so the limit is reached whether or not the requests dropped
        // before count towards it. The clock does not move, so the time limit cannot be what
        // closes it.
        connection.Send(std::string(256 * 1024, 'x'));
        break;
    }
    EXPECT_TRUE(connection.Closed());
  }
}

TEST(Connection, A413ClosesTheConnectionSoThatItsBodyIsNeverAnsweredAsARequest) {
  MemoryService service;
  MemoryConnection connection(service.context);
  // The body is itself a well-formed request of exactly the announced length. A server that
  // answered 413 and went on parsing would take it for the next request and send a second
  // response.
  connection.Send("POST /v1/a.svg HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kSVG.size()) + "\r\n\r\n" +
                  kSVG);
  // Ends the linger at once, so that Closed can be checked without moving the clock.
  connection.SendEnd();
  const std::vector<HttpResponse> answers = responses(connection);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_EQ(answers[0].Field("connection"), "close");
  EXPECT_TRUE(connection.Closed());
  EXPECT_EQ(refusals(service, "body"), 1);
}

TEST(Connection, AHalfClosedClientGetsEveryRequestItSentAnswered) {
  MemoryService service;
  MemoryConnection connection(service.context);
  // None of the three asks for a close, and the client's end comes after all of them, so the
  // connection has to finish the answers and then close by itself.
  connection.Send(kSVG + kPNG + "HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  connection.SendEnd();
  const std::vector<HttpResponse> answers = responses(connection, {false, false, true});
  ASSERT_EQ(answers.size(), 3U);
  EXPECT_EQ(answers[1].Field("content-type"), "image/png");
  EXPECT_TRUE(connection.Closed());
}

TEST(Connection, WhileDrainingAnIdleConnectionStaysOpenAndItsNextResponseClosesIt) {
  MemoryService service;
  MemoryConnection connection(service.context);
  connection.Send(kSVG);
  EXPECT_EQ(responses(connection)[0].Field("connection"), "");
  // Unlike Stop, Drain leaves an idle connection alone: the client may already be sending a
  // request, and closing would lose it. The close is announced on the next response instead.
  connection.Drain();
  connection.Advance(seconds(5));
  EXPECT_FALSE(connection.Closed());
  EXPECT_FALSE(connection.SendShut());
  connection.Send(kSVG);
  const std::vector<HttpResponse> answers = responses(connection);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].Field("connection"), "close");
  EXPECT_TRUE(connection.SendShut());
}

TEST(Connection, StoppingClosesAConnectionOnlyBetweenRequests) {
  // Where the connection is when the service stops, and what then happens:
  // a request partly here or being answered is answered, with close; so is
  // the first request of a new connection, which may not be retried.
  enum class At { beforeTheFirstRequest, betweenRequests, partOfAHeader, drawing, writing };
  for (const At at : {At::beforeTheFirstRequest, At::betweenRequests, At::partOfAHeader, At::drawing, At::writing}) {
    MemoryService service;
    MemoryConnection connection(service.context);
    // Holding back the drawing or the write keeps the connection in that state while Stop is
    // called; in the other cases both happen at once.
    connection.renderAtOnce = at != At::drawing;
    connection.writeAtOnce = at != At::writing;
    switch (at) {
      case At::beforeTheFirstRequest:
        break;
      case At::betweenRequests:
        connection.Send(kSVG);
        break;
      case At::partOfAHeader:
        connection.Send(kSVG.substr(0, 10));
        break;
      case At::drawing:
        connection.Send(kPNG);
        break;
      case At::writing:
        connection.Send(kSVG);
        break;
    }
    // Counts what came out before the stop: one response when the connection is between requests,
    // none when it has only part of a header or a drawing that waits.
    const std::size_t before = ParseResponses(connection.TakeOutput()).size();
    connection.Stop();
    const bool idle = at == At::betweenRequests;
    // Right after Stop only the idle connection has shut its sending side; the others still owe a
    // response.
    EXPECT_EQ(connection.SendShut(), idle) << static_cast<int>(at);
    switch (at) {
      case At::beforeTheFirstRequest:
        connection.Send(kSVG);
        break;
      case At::partOfAHeader:
        connection.Send(kSVG.substr(10));
        break;
      case At::drawing:
        connection.Render();
        break;
      case At::writing:
        connection.CompleteWrite();
        break;
      case At::betweenRequests:
        break;
    }
    const std::string after = connection.TakeOutput();
    if (idle) {
      EXPECT_EQ(after, "") << static_cast<int>(at);
    } else {
      const std::vector<HttpResponse> answers = ParseResponses(after);
      // Each case sends one request, so the answers before and after the stop must make one
      // together. The sum is used because a response held in writing may show up in either output.
      ASSERT_EQ(answers.size() + before, 1U) << static_cast<int>(at);
      // If the response was already taken before the stop, there is nothing here to look at, and
      // it was formed too early to announce the close. The shut that follows is checked in both
      // cases.
      if (!answers.empty()) {
        EXPECT_EQ(answers[0].status, 200);
        EXPECT_EQ(answers[0].Field("connection"), "close");
      }
      EXPECT_TRUE(connection.SendShut()) << static_cast<int>(at);
    }
  }
}

TEST(Connection, WhileDrainingEveryPipelinedRequestAlreadySentIsAnsweredTheLastOneClosing) {
  MemoryService service;
  MemoryConnection connection(service.context);
  // With the writes held, the first response is still going out when Drain is called, so most of
  // the requests are unanswered at that moment.
  connection.writeAtOnce = false;
  std::string pipelined;
  for (int i = 0; i < 2000; ++i) {
    pipelined += "GET /v1/p" + std::to_string(i) + ".svg?size=8 HTTP/1.1\r\nHost: t\r\n\r\n";
  }
  connection.Send(pipelined);
  connection.Drain();
  // Completing one write lets the connection go on to the next request, which starts another
  // write; the loop ends when no response is left.
  while (connection.Writing()) {
    connection.CompleteWrite();
  }
  const std::vector<HttpResponse> answers = responses(connection);
  ASSERT_EQ(answers.size(), 2000U);
  // A close on an earlier response would tell the client that the requests after it will not be
  // answered. Writing i + 1 < size() rather than subtracting keeps the unsigned arithmetic from
  // wrapping.
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
    ASSERT_EQ(answers[i].Field("connection"), "") << i;
  }
  EXPECT_EQ(answers.back().Field("connection"), "close");
  // The body of p1999 shows that the last response belongs to the last request, so the answers
  // kept their order.
  EXPECT_EQ(answers.back().body, Generate("p1999", 8)->ToSVG().value());
  EXPECT_TRUE(connection.SendShut());
}

TEST(Connection, OverTheLimitProbesAreAnsweredAndEverythingElseGetsTheLimits503) {
  MemoryService service;
  const auto answer = [&](const std::string& request) {
    // A new connection for each request, since over the limit each one is closed after a single
    // answer. The service is shared, so the refusals add up over the whole test.
    MemoryConnection connection(service.context, Admission::overLimit);
    connection.Send(request);
    std::vector<HttpResponse> answers = responses(connection, {request.starts_with("HEAD")});
    EXPECT_TRUE(connection.SendShut()) << request;
    // Anything but exactly one answer comes back as an empty response, which then fails the checks
    // on its body or fields.
    return answers.size() == 1 ? answers[0] : HttpResponse{};
  };
  const HttpResponse healthz = answer("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "ok\n");
  EXPECT_EQ(healthz.Field("connection"), "close");
  EXPECT_EQ(answer("HEAD /readyz HTTP/1.1\r\nHost: t\r\n\r\n").status, 200);
  // The metrics route is not a probe, and the malformed request gets the limit's 503 and not the
  // 400 it would get within the limit.
  for (const std::string& request :
       {kSVG, kPNG, std::string("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n"), std::string("BAD\r\n\r\n")}) {
    const HttpResponse refused = answer(request);
    EXPECT_EQ(refused.status, 503) << request;
    EXPECT_EQ(refused.body, "too many connections\n");
    EXPECT_EQ(refused.Field("retry-after"), "1");
    EXPECT_EQ(refused.Field("connection"), "close");
  }
  // The same fields as every other error response, and Retry-After.
  MemoryConnection normal(service.context);
  // Asks for the close so that this response carries a Connection field too, as the 503 does;
  // without it the two sets of names would differ.
  normal.Send("GET /nowhere HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  const HttpResponse notFound = responses(normal)[0];
  std::set<std::string> expected;
  for (const auto& [name, value] : notFound.fields) {
    expected.insert(name);
  }
  expected.insert("retry-after");
  std::set<std::string> fields;
  // The loop refers to a data member of the returned response, which keeps the whole temporary
  // alive until the loop ends.
  for (const auto& [name, value] : answer(kSVG).fields) {
    fields.insert(name);
  }
  EXPECT_EQ(fields, expected);
  // Four from the loop and one from the comparison of fields; the two probes and the 404 are not
  // counted. Another call of answer() with a refused request above changes this number.
  EXPECT_EQ(refusals(service, "connection_limit"), 5);

  // One that sends nothing gets the 503 after a second.
  MemoryConnection silent(service.context, Admission::overLimit);
  silent.Advance(milliseconds(999));
  EXPECT_EQ(silent.TakeOutput(), "");
  silent.Advance(milliseconds(1));
  const std::vector<HttpResponse> answers = responses(silent);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_TRUE(silent.SendShut());
}

TEST(Connection, CountsWhatBecameOfEachConnectionOverTheLimitOnce) {
  enum class Then { probe, request, malformed, silence, evicted, evictedAfterItsAnswer, gone, goneMidHeader };
  struct Case {
    Then then;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {Then::probe, "probe"},     {Then::request, "refused"},         {Then::malformed, "refused"},
      {Then::silence, "timeout"}, {Then::evicted, "evicted"},         {Then::evictedAfterItsAnswer, "probe"},
      {Then::gone, "abandoned"},  {Then::goneMidHeader, "abandoned"},
  };
  // Every outcome is looked up for each case, so that a connection counted under two of them, or
  // under the wrong one, is noticed.
  const std::vector<std::string> outcomes = {"no_slot", "refused", "probe", "timeout", "evicted", "abandoned"};
  for (const Case& c : cases) {
    MemoryService service;
    MemoryConnection connection(service.context, Admission::overLimit);
    switch (c.then) {
      case Then::probe:
        connection.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
        break;
      case Then::request:
        connection.Send(kSVG);
        break;
      case Then::malformed:
        connection.Send("BAD\r\n\r\n");
        break;
      case Then::silence:
        connection.Advance(seconds(1));
        break;
      case Then::evicted:
        // Part of a probe's header: the connection is still undecided, so the eviction has to give
        // it the 503.
        connection.Send("GET /heal");
        connection.connection().Evict(connection.Now());
        // Moves no time, so the one-second limit on silence cannot be what ends this connection.
        connection.Advance(milliseconds(0));
        break;
      case Then::evictedAfterItsAnswer:
        connection.Send("GET /readyz HTTP/1.1\r\nHost: t\r\n\r\n");
        // The probe has been answered and the connection only lingers. Evicting it now must not
        // change its outcome, nor add a second one.
        ASSERT_TRUE(connection.SendShut());
        connection.connection().Evict(connection.Now());
        break;
      case Then::gone:
        connection.SendEnd();
        break;
      case Then::goneMidHeader:
        connection.Send("GET /heal");
        connection.SendEnd();
        break;
    }
    // Whatever comes later counts nothing more.
    connection.Advance(seconds(10));
    // Ten seconds are more than both the wait for a request and the linger, so by now each case
    // must have closed.
    ASSERT_TRUE(connection.Closed()) << c.outcome;
    const std::vector<HttpResponse> answers = responses(connection);
    // A client that left before its request was complete gets no response; each of the others gets
    // exactly one.
    EXPECT_EQ(answers.size(), c.outcome == "abandoned" ? 0U : 1U) << c.outcome;
    if (!answers.empty()) {
      EXPECT_EQ(answers[0].status, c.outcome == "probe" ? 200 : 503) << c.outcome;
    }
    EXPECT_EQ(sampled(service, "visagen_over_limit_connections_total"), 1) << c.outcome;
    for (const std::string& outcome : outcomes) {
      EXPECT_EQ(sampled(service, "visagen_over_limit_outcomes_total{outcome=\"" + outcome + "\"}"),
                outcome == c.outcome ? 1 : 0)
          << c.outcome << " " << outcome;
    }
  }
  // A connection within the limit is none of them.
  MemoryService service;
  MemoryConnection connection(service.context);
  connection.Send(kSVG);
  connection.SendEnd();
  EXPECT_EQ(responses(connection).size(), 1U);
  EXPECT_EQ(sampled(service, "visagen_over_limit_connections_total"), 0);
  // The client leaves here as well, but within the limit that counts no outcome. Expecting 0 and
  // not -1 also shows that the sample is exposed before anything is counted.
  EXPECT_EQ(sampled(service, "visagen_over_limit_outcomes_total{outcome=\"abandoned\"}"), 0);
}

}  // namespace
}  // namespace visagen::testing
