/*
 * Runs each request through parser, router and writer in turn, collecting the responses in one
 * string. A fresh parser takes each header, and the bytes it used are dropped before the next
 * turn, so pipelined requests are answered in order.
 */
#include "server/exchange.hpp"

#include <boost/asio/buffer.hpp>

#include "server/http_parse.hpp"

namespace visagen::server {

std::string AnswerRequests(const Router& router, std::string_view input, std::string_view date) {
  std::string output;
  while (!input.empty()) {
    RequestParser parser;
    ConfigureParser(parser);
    boost::beast::error_code error;
    // The parser takes the header from all the bytes there are, as a
    // connection's does from its buffer.
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
    if (error == boost::beast::http::error::need_more) {
      return output;  // incomplete: the connection would wait for more
    }
    Response response;
    // These values stand for a request the parser refused: its response goes out with its body and
    // ends the loop.
    Persistence persistence = Persistence::close;
    bool body = true;
    if (error) {
      RefusalReason reason{};
      response = ParseFailure(error, parser, reason, input);
    } else {
      const RequestHead head = ReadHead(parser);
      Decision decision = router.Decide(head);
      // Drawn on the calling thread, before persistence and body are decided from the final
      // response.
      if (decision.draw) {
        double seconds = 0;
        decision.response = DrawPicture(decision.picture, decision.etag, seconds);
      }
      response = std::move(decision.response);
      persistence = PersistenceOf(parser, response, false);
      body = SendsBody(head, response);
    }
    output += WriteHead(response, persistence, date);
    if (body) {
      output += response.body.bytes;
    }
    if (persistence == Persistence::close) {
      return output;
    }
    input.remove_prefix(used);
  }
  return output;
}

}  // namespace visagen::server
