// The access log's writer against a reader that stalls: a pipe nobody reads.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "server/access_log.hpp"

namespace visagen::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeWrite();
    if (read >= 0) {
      ::close(read);
    }
  }
  void closeWrite() {
    if (write >= 0) {
      ::close(write);
      write = -1;
    }
  }
  // What is in the pipe now, without waiting for more.
  [[nodiscard]] std::string drain() const {
    const int flags = ::fcntl(read, F_GETFL);
    ::fcntl(read, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[65536];
    for (ssize_t n = 0; (n = ::read(read, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(read, F_SETFL, flags);
    return text;
  }
};

// "line N" padded to 100 bytes, line break included.
std::string lineOf(int n) {
  std::string line = "line " + std::to_string(n) + " ";
  line.resize(99, '.');
  return line + "\n";
}

// The numbers of the lines in `text`, which must be whole and in order; a
// last line still arriving is left out when `partialTail`.
std::vector<int> numbersIn(const std::string& text, bool partialTail = false) {
  std::vector<int> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      EXPECT_TRUE(partialTail) << "a line cut short";
      break;
    }
    const int n = std::atoi(text.c_str() + at + 5);
    EXPECT_EQ(text.substr(at, end + 1 - at), lineOf(n));
    EXPECT_TRUE(numbers.empty() || n > numbers.back());
    numbers.push_back(n);
    at = end + 1;
  }
  return numbers;
}

TEST(AccessLogWriter, DropsAndCountsLinesWhileTheReaderStallsAndNeverWaitsForIt) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  constexpr int kLines = 5000;  // 500 KB: several times the pipe and the queue
  AccessLogWriter writer(pipe.write, 64 * 1024);
  // Nobody reads: every line is queued or dropped at once.
  std::future<void> writing = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) {
      writer.Write(lineOf(i));
    }
  });
  ASSERT_EQ(writing.wait_for(seconds(60)), std::future_status::ready) << "a write waited for the reader";
  EXPECT_GT(writer.Dropped(), 0U);
  // The reader comes back: what was queued arrives whole and in order, and
  // lines written from now on go through.
  std::string text;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(pipe.read, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  });
  // Until the queue has room again, the last line is dropped too.
  int attempts = 0;
  for (std::uint64_t dropped = writer.Dropped(); attempts < 1000; ++attempts) {
    writer.Write(lineOf(kLines));
    if (writer.Dropped() == dropped) {
      break;
    }
    dropped = writer.Dropped();
    std::this_thread::sleep_for(milliseconds(10));
  }
  writer.Stop(seconds(30));
  pipe.closeWrite();
  reader.join();
  const std::vector<int> numbers = numbersIn(text);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), kLines);
  EXPECT_EQ(numbers.size() + writer.Dropped(), static_cast<std::size_t>(kLines + attempts + 1));
}

TEST(AccessLogWriter, StopsWithinItsGraceWhenTheReaderNeverComesAndCountsWhatIsLeft) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  auto writer = std::make_unique<AccessLogWriter>(pipe.write, 64 * 1024);
  // Enough for the pipe, the queue and the lines the thread holds.
  int written = 0;
  for (; written < 5000; ++written) {
    writer->Write(lineOf(written));
  }
  ASSERT_GT(writer->Dropped(), 0U);
  const auto start = std::chrono::steady_clock::now();
  writer->Stop(milliseconds(100));
  // Bounded by the grace, not by the reader (generously: the machine is shared).
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(20));
  writer->Write(lineOf(written++));  // after Stop: dropped
  // The thread lets go of its last lines within a moment.
  std::size_t arrived = 0;
  std::string text;
  for (int i = 0; i < 500; ++i) {
    text += pipe.drain();
    arrived = numbersIn(text, true).size();
    if (arrived + writer->Dropped() == static_cast<std::size_t>(written)) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(arrived + writer->Dropped(), static_cast<std::size_t>(written));
  writer.reset();
}

TEST(AccessLogWriter, CountsTheLinesOfABrokenDescriptorAsDropped) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  ::close(pipe.read);
  pipe.read = -1;
  AccessLogWriter writer(pipe.write);
  for (int i = 0; i < 10; ++i) {
    writer.Write(lineOf(i));
  }
  writer.Stop(seconds(30));
  EXPECT_EQ(writer.Dropped(), 10U);
}

}  // namespace
}  // namespace visagen::server
