#include "server/connection.hpp"

#include <algorithm>
#include <utility>

#include "server/deadline.hpp"

namespace visagen::server {

namespace http = boost::beast::http;

namespace {

// Bytes read at a time: a typical request header in one read.
constexpr std::size_t kReadBytes = 4096;

// A deadline that saturates rather than wraps for the largest timeouts.
Connection::Time later(Connection::Time now, std::chrono::nanoseconds timeout) {
  return SaturatingAdd<std::chrono::steady_clock>(now, timeout);
}

FormatLabel formatOf(const Picture* picture) {
  return picture == nullptr ? FormatLabel::none : LabelOf(picture->format);
}

// Whether the header at the start of `bytes` has, from `from` on, a line
// end other than CRLF: a line feed without its carriage return, or a
// carriage return followed by anything but a line feed. The look ends at
// the header's blank line (what follows is the next request's), and `from`
// moves past what is decided (a carriage return at the end waits for the
// byte after it).
bool hasBareLineEnd(std::string_view bytes, std::size_t& from) {
  for (std::size_t at = bytes.find_first_of("\r\n", from); at != std::string_view::npos;
       at = bytes.find_first_of("\r\n", at + 1)) {
    if (bytes[at] == '\n' ? at == 0 || bytes[at - 1] != '\r' : at + 1 < bytes.size() && bytes[at + 1] != '\n') {
      return true;
    }
    if (at >= 3 && bytes.substr(at - 3, 4) == "\r\n\r\n") {
      from = at - 3;
      return false;
    }
  }
  from = bytes.ends_with('\r') ? bytes.size() - 1 : bytes.size();
  return false;
}

}  // namespace

Response BusyResponse() {
  Response busy = ErrorResponse(503, "busy: every render thread is taken, try again");
  busy.retryAfterSeconds = 1;
  return busy;
}

Response LimitResponse() {
  Response refusal = ErrorResponse(503, "too many connections");
  refusal.retryAfterSeconds = 1;
  refusal.closeConnection = true;
  return refusal;
}

Connection::Connection(const ConnectionContext& context, Admission admission, std::string remote, Time accepted)
    : context_(context), admission_(admission), remote_(std::move(remote)) {
  const ConnectionSettings& settings = context_.settings;
  // The first request's header runs from the accept: a connection that
  // sends nothing holds its slot for the header timeout, not the idle one.
  deadline_ =
      later(accepted, admission_ == Admission::overLimit ? std::min(settings.overLimitTimeout, settings.headerTimeout)
                                                         : settings.headerTimeout);
  parser_.emplace();
  ConfigureParser(*parser_);
  if (admission_ == Admission::overLimit) {
    context_.metrics.CountOverLimitArrival();
  }
}

bool Connection::WantsRead() const {
  switch (state_) {
    case State::reading:
      return !inputEnded_ && Room() > 0;
    case State::lingering:
      return !inputEnded_;
    case State::answering:
    case State::writing:
    case State::closed:
      break;
  }
  return false;
}

std::size_t Connection::Room() const {
  if (state_ == State::closed) {
    return 0;
  }
  if (state_ == State::lingering) {
    return kReadBytes;  // dropped at once
  }
  return std::min(kReadBytes, buffer_.max_size() - buffer_.size());
}

boost::asio::mutable_buffer Connection::ReadBuffer() {
  const std::size_t room = Room();
  if (state_ == State::lingering) {
    buffer_.clear();
  }
  return buffer_.prepare(room);
}

void Connection::Received(std::size_t bytes, Time now) {
  switch (state_) {
    case State::closed:
      return;
    case State::lingering:
      lingered_ += bytes;
      if (lingered_ > context_.settings.lingerBytes) {
        close();
      }
      return;
    case State::answering:
    case State::writing:
      // Bytes of later requests, read early: they wait their turn.
      buffer_.commit(bytes);
      return;
    case State::reading:
      break;
  }
  buffer_.commit(bytes);
  if (bytes > 0 && !headerBegun_) {
    headerBegun_ = true;
    if (!firstRequest_) {
      deadline_ = later(now, context_.settings.headerTimeout);
    }
  }
  parse(now);
}

void Connection::ReceivedEnd() {
  inputEnded_ = true;
  // Waiting for a request or lingering, there is nothing more to wait for;
  // a request being answered is still answered.
  if (state_ == State::reading || state_ == State::lingering) {
    close();
  }
}

void Connection::Failed() { close(); }

std::optional<RenderJob> Connection::TakeRender() {
  if (state_ != State::answering || !rendering_ || renderTaken_) {
    return std::nullopt;
  }
  renderTaken_ = true;
  return RenderJob{ticket_, &decision_.picture, &decision_.etag};
}

void Connection::Rendered(std::uint64_t ticket, Response response, PictureCache::Bytes png, double seconds) {
  if (ticket != ticket_ || !rendering_) {
    return;
  }
  rendering_ = false;
  // Kept also when this connection has gone meanwhile: the next one asking
  // for the picture finds it.
  context_.metrics.CountRender(LabelOf(decision_.picture.format), seconds);
  if (png != nullptr) {
    context_.cache.Insert(decision_.picture.key, std::move(png));
  }
  if (state_ == State::answering) {
    ready(std::move(response), Route::picture, &decision_.picture, "miss");
  }
}

void Connection::RenderRefused(std::uint64_t ticket) {
  if (ticket != ticket_ || !rendering_) {
    return;
  }
  rendering_ = false;
  if (state_ != State::answering) {
    return;
  }
  context_.metrics.CountRefusal(RefusalReason::queueFull);
  ready(BusyResponse(), Route::picture, &decision_.picture, {});
}

void Connection::Joined(std::uint64_t ticket, Response response) {
  if (ticket != ticket_ || !rendering_) {
    return;
  }
  rendering_ = false;
  if (state_ == State::answering) {
    ready(std::move(response), Route::picture, &decision_.picture, "miss");
  }
}

Connection::Output Connection::StartWrite(Time now) {
  if (!HasOutput()) {
    return {};
  }
  // While draining, the response closes the connection unless the next
  // request has begun to arrive; that one is answered too (and closes it,
  // unless another follows), so that nothing already received is lost.
  const bool last = response_.closeConnection || !headerParsed_ || admission_ == Admission::overLimit ||
                    ((draining_ || inputEnded_) && buffer_.size() == 0);
  const Persistence persistence = last ? Persistence::close : PersistenceOf(*parser_, response_);
  last_ = persistence == Persistence::close;
  sendBody_ = headerParsed_ ? SendsBody(head_, response_) : true;
  headText_ = WriteHead(response_, persistence, context_.date != nullptr ? context_.date() : std::string_view());

  const double seconds = std::chrono::duration<double>(now - started_).count();
  context_.metrics.CountRequest(response_.status, formatOf(picture_), seconds);
  if (context_.log) {
    LogEntry entry;
    entry.remote = remote_;
    entry.method = head_.method;
    entry.route = route_;
    entry.picture = picture_;
    entry.status = response_.status;
    entry.bodyBytes = sendBody_ ? response_.body.bytes.size() : 0;
    entry.seconds = seconds;
    entry.cache = cacheLabel_;
    context_.log(entry);
  }
  ready_ = false;
  state_ = State::writing;
  deadline_ = later(now, context_.settings.writeTimeout);
  return {headText_, sendBody_ ? response_.body.bytes : std::string_view()};
}

void Connection::Written(Time now) {
  if (state_ != State::writing) {
    return;
  }
  if (last_ && evicted_) {
    close();
  } else if (last_) {
    startLinger(now);
  } else {
    beginRequest(now);
  }
}

void Connection::Tick(Time now) {
  if (now < deadline_) {
    return;
  }
  switch (state_) {
    case State::reading:
      if (!headerBegun_ && !firstRequest_) {
        close();  // kept alive long enough
      } else if (admission_ == Admission::overLimit) {
        refuseOverLimit(now, OverLimitOutcome::timeout);
      } else {
        context_.metrics.CountRefusal(RefusalReason::headerTimeout);
        close();
      }
      return;
    case State::writing:
      context_.metrics.CountRefusal(RefusalReason::writeTimeout);
      close();
      return;
    case State::answering:  // a PNG not drawn in time
    case State::lingering:
      close();
      return;
    case State::closed:
      return;
  }
}

void Connection::Stop(Time now) {
  draining_ = true;
  stopping_ = true;
  // Between requests only: never while a request is partly here or
  // answered. A new connection waits for its first request (within the
  // header timeout): its client is about to send one, and a client may
  // retry by itself only on a connection that was used before.
  if (state_ == State::reading && !headerBegun_ && !firstRequest_) {
    startLinger(now);
  }
}

void Connection::Evict(Time now) {
  if (state_ == State::reading) {
    evicted_ = true;
    refuseOverLimit(now, OverLimitOutcome::evicted);
  } else if (state_ == State::lingering) {
    close();
  }
}

void Connection::beginRequest(Time now) {
  state_ = State::reading;
  firstRequest_ = false;
  headerParsed_ = false;
  response_ = Response{};  // lets go of the picture's bytes
  head_ = RequestHead{};
  parser_.emplace();
  ConfigureParser(*parser_);
  taken_ = 0;
  scanned_ = 0;
  bareLineEnd_ = false;
  if (buffer_.size() > 0) {
    // Bytes that came early: their header time runs from now.
    headerBegun_ = true;
    deadline_ = later(now, context_.settings.headerTimeout);
    parse(now);
    return;
  }
  headerBegun_ = false;
  if (inputEnded_) {
    close();
  } else if (stopping_) {
    startLinger(now);
  } else {
    deadline_ = later(now, context_.settings.idleTimeout);
  }
}

void Connection::parse(Time now) {
  // The request's bytes stay in the buffer until its header is read, so
  // that the parser can be given them again from the start.
  const std::string_view request(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  bareLineEnd_ = bareLineEnd_ || hasBareLineEnd(request, scanned_);
  boost::beast::error_code error;
  if (bareLineEnd_) {
    // Once it has asked for more, the parser looks at the lines again only
    // when a blank line of CRLFs has come; a header whose lines end
    // otherwise would wait for the header timeout. Given everything from
    // the start, it answers as it does when the header comes in one read:
    // at once.
    parser_.emplace();
    ConfigureParser(*parser_);
    taken_ = parser_->put(boost::asio::buffer(request), error);
  } else {
    taken_ += parser_->put(boost::asio::buffer(request.substr(taken_)), error);
  }
  if (error == http::error::need_more) {
    // The parser refuses a header past its limit, long before the buffer
    // is full; a full buffer is closed all the same rather than left stuck.
    if (inputEnded_ || Room() == 0) {
      close();
    }
    return;
  }
  onHeader(error, request, now);
  // What is left is the next request's (or a body, never read).
  buffer_.consume(std::exchange(taken_, 0));
}

void Connection::onHeader(boost::beast::error_code error, std::string_view received, Time now) {
  started_ = now;
  state_ = State::answering;
  if (error) {
    if (admission_ == Admission::overLimit) {
      refuseOverLimit(now, OverLimitOutcome::refused);
      return;
    }
    RefusalReason reason{};
    Response response = ParseFailure(error, *parser_, reason, received);
    context_.metrics.CountRefusal(reason);
    ready(std::move(response), Route::other, nullptr, {});
    return;
  }
  headerParsed_ = true;
  head_ = ReadHead(*parser_);
  decision_ = context_.router.Decide(head_);
  if (admission_ == Admission::overLimit && decision_.route != Route::healthz && decision_.route != Route::readyz) {
    refuseOverLimit(now, OverLimitOutcome::refused);
    return;
  }
  settleOverLimit(OverLimitOutcome::probe);
  if (decision_.response.status == 413) {
    context_.metrics.CountRefusal(RefusalReason::body);
  } else if (decision_.response.status == 414) {
    context_.metrics.CountRefusal(RefusalReason::targetTooLong);
  }
  if (!decision_.draw) {
    // A picture that was refused is logged without its fields.
    const Picture* picture = decision_.response.status == 304 ? &decision_.picture : nullptr;
    ready(std::move(decision_.response), decision_.route, picture, {});
    return;
  }
  if (decision_.picture.format == Format::svg) {
    double seconds = 0;
    Response response = DrawPicture(decision_.picture, decision_.etag, seconds);
    context_.metrics.CountRender(FormatLabel::svg, seconds);
    ready(std::move(response), Route::picture, &decision_.picture, {});
    return;
  }
  if (PictureCache::Bytes bytes = context_.cache.Find(decision_.picture.key)) {
    context_.metrics.CountCacheLookup(true);
    ready(PictureResponse(decision_.picture, decision_.etag, Body::Bytes(std::move(bytes))), Route::picture,
          &decision_.picture, "hit");
    return;
  }
  context_.metrics.CountCacheLookup(false);
  rendering_ = true;
  renderTaken_ = false;
  ++ticket_;
  deadline_ = later(now, context_.settings.writeTimeout);
}

void Connection::ready(Response response, Route route, const Picture* picture, std::string_view cache) {
  response_ = std::move(response);
  route_ = route;
  picture_ = picture;
  cacheLabel_ = cache;
  ready_ = true;
  deadline_ = Time::max();  // the driver writes it at once
}

void Connection::refuseOverLimit(Time now, OverLimitOutcome outcome) {
  settleOverLimit(outcome);
  context_.metrics.CountRefusal(RefusalReason::connectionLimit);
  started_ = now;
  state_ = State::answering;
  ready(LimitResponse(), headerParsed_ ? decision_.route : Route::other, nullptr, {});
}

void Connection::startLinger(Time now) {
  response_ = Response{};
  parser_.reset();
  buffer_.clear();
  if (inputEnded_) {
    close();  // nothing left unread
    return;
  }
  state_ = State::lingering;
  lingered_ = 0;
  deadline_ = later(now, context_.settings.lingerTime);
}

// Counts what became of a connection over the limit, once: the first of
// its outcomes is the one.
void Connection::settleOverLimit(OverLimitOutcome outcome) {
  if (admission_ == Admission::overLimit && !settled_) {
    settled_ = true;
    context_.metrics.CountOverLimit(outcome);
  }
}

void Connection::close() {
  if (state_ != State::closed) {
    settleOverLimit(OverLimitOutcome::abandoned);  // nothing else became of it
  }
  state_ = State::closed;
  deadline_ = Time::max();
  response_ = Response{};
}

}  // namespace visagen::server
