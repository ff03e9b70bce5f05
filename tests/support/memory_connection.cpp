/*
 * Drives a server connection without sockets or threads. Each public call that stands for an event
 * (bytes sent, time passed, a write or render completed) changes the state and then calls pump,
 * which carries out what the connection asks for until it closes or has to wait. Held writes and
 * renders stay in writing_ and job_ until the test completes them. The private completeWrite and
 * render leave out the pump, since pump itself calls them.
 */
#include "support/memory_connection.hpp"

#include <algorithm>
#include <cstring>

namespace visagen::testing {

using server::Connection;

namespace {

std::string_view memoryDate() { return kMemoryDate; }

// An arbitrary start, far from the clock's epoch.
const MemoryConnection::Time kStart = MemoryConnection::Time() + std::chrono::hours(1000);

}  // namespace

MemoryService::MemoryService(server::PictureLimits limits, std::size_t cacheBytes, server::ConnectionSettings settings)
    : router(limits, metrics, nullptr),
      cache(cacheBytes),
      context{router,
              metrics,
              cache,
              settings,
              [this](const server::LogEntry& entry) {
                // The callback writes to this object's log through the captured pointer, so a
                // copied service would log into the original; hence copying is deleted in the
                // header.
                log.push_back({entry.status, entry.route, std::string(entry.cache)});
              },
              &memoryDate} {}

MemoryConnection::MemoryConnection(const server::ConnectionContext& context, server::Admission admission)
    : now_(kStart), connection_(context, admission, "192.0.2.1", kStart) {
  pump();
}

void MemoryConnection::Send(std::string_view bytes) {
  pending_.append(bytes);
  pump();
}

void MemoryConnection::SendEnd() {
  ended_ = true;
  pump();
}

void MemoryConnection::Advance(std::chrono::nanoseconds step) {
  // The clock moves before Tick, so the deadlines and the pump after them see the new time.
  now_ += step;
  connection_.Tick(now_);
  pump();
}

std::string MemoryConnection::TakeOutput() { return std::exchange(output_, {}); }

void MemoryConnection::CompleteWrite() {
  completeWrite();
  pump();
}

void MemoryConnection::completeWrite() {
  if (writing_) {
    writing_ = false;
    connection_.Written(now_);
  }
}

void MemoryConnection::Render() {
  render();
  pump();
}

void MemoryConnection::render() {
  if (!job_) {
    return;
  }
  // Copied out first, because resetting job_ destroys the job that the drawing and the ticket
  // below still need.
  const server::RenderJob job = *job_;
  job_.reset();
  double seconds = 0;
  server::PictureCache::Bytes bytes;
  server::Response response = server::DrawPicture(*job.picture, *job.etag, seconds, &bytes);
  ++renders_;
  connection_.Rendered(job.ticket, std::move(response), std::move(bytes), seconds);
}

void MemoryConnection::RefuseRender() {
  if (job_) {
    const std::uint64_t ticket = job_->ticket;
    job_.reset();
    connection_.RenderRefused(ticket);
    pump();
  }
}

void MemoryConnection::Drain() {
  connection_.Drain();
  pump();
}

void MemoryConnection::Stop() {
  // Hands over waiting bytes, as far as there is room, so that the connection has them before it
  // is told to stop.
  topUp();
  connection_.Stop(now_);
  pump();
}

// As the service's sessions do: whatever the connection asks for that is
// not under way, until nothing changes.
void MemoryConnection::pump() {
  for (;;) {
    if (connection_.Closed()) {
      return;
    }
    if (std::optional<server::RenderJob> job = connection_.TakeRender()) {
      job_ = job;
      if (renderAtOnce) {
        render();
        // The finished render may have changed what the connection wants, so every question is
        // asked again from the top.
        continue;
      }
    }
    if (!writing_ && connection_.HasOutput()) {
      if (connection_.ReadsBeforeWrite()) {
        topUp();
      }
      const Connection::Output output = connection_.StartWrite(now_);
      // Recorded when the write starts, so TakeOutput shows a response even while its write is
      // held.
      output_.append(output.head);
      output_.append(output.body);
      writing_ = true;
      if (writeAtOnce) {
        completeWrite();
        continue;
      }
    }
    if (connection_.ShutdownSend()) {
      sendShut_ = true;
    }
    if (!connection_.WantsRead()) {
      return;
    }
    // The end of input is reported once, and only after all sent bytes have been read.
    if (!pending_.empty()) {
      topUp();
    } else if (ended_ && !endRead_) {
      endRead_ = true;
      connection_.ReceivedEnd();
    } else {
      return;
    }
  }
}

// Gives the connection what has been sent, as far as it has room.
void MemoryConnection::topUp() {
  // With 4096 bytes waiting and room for 1000, 1000 are handed over and 3096 stay for a later
  // turn.
  const std::size_t n = std::min(pending_.size(), connection_.Room());
  if (n == 0) {
    return;
  }
  const boost::asio::mutable_buffer room = connection_.ReadBuffer();
  std::memcpy(room.data(), pending_.data(), n);
  pending_.erase(0, n);
  connection_.Received(n, now_);
}

std::string AnswerRequests(const server::Router& router, std::string_view input) {
  server::Metrics metrics(1);
  server::PictureCache cache(std::size_t{1} << 20);
  // Metrics and cache are fresh for each call, so one input's answers cannot come from pictures
  // cached for another. They are declared before the connection and so outlive it.
  const server::ConnectionContext context{router, metrics, cache, {}, nullptr, &memoryDate};
  MemoryConnection connection(context);
  connection.Send(input);
  return connection.TakeOutput();
}

}  // namespace visagen::testing
