#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "files/io.h"
#include "net/text.h"
#include "net/transfer.h"
#include "net/url.h"

namespace velquin::net {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(100);

// FileBody: the request body, `count` bytes of the open file from `offset`.
// The counter grows by the bytes read for the body, each byte counted once
// even when the client rewinds to resend.
struct FileBody {
  files::Fd file;
  std::uint64_t offset = 0, count = 0;
  std::uint64_t pos = 0, high = 0;
  Counter counter;

  long read(char* buf, std::size_t max) {
    std::uint64_t left = count - pos;
    if (left == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
    ssize_t got;
    do {
      got = ::read(file.get(), buf, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    pos += static_cast<std::uint64_t>(got);
    if (pos > high) {
      counter->fetch_add(pos - high);
      high = pos;
    }
    return static_cast<long>(got);
  }

  bool rewind(std::uint64_t at) {
    if (at > count) return false;
    if (::lseek(file.get(), static_cast<off_t>(offset + at), SEEK_SET) < 0) return false;
    pos = at;
    return true;
  }
};

class TextSink final : public Sink {
 public:
  bool on_head(const ReplyHead& head) override {
    status = head.status;
    got_head = true;
    return true;
  }
  bool on_body(const char* data, std::size_t n) override {
    body.append(data, n);
    return true;
  }
  int status = 0;
  bool got_head = false;
  std::string body;
};

// Ticker: the progress messages of one upload, from a thread of its own:
// {0, count} at once, then at most one per 100 ms pause while the count of
// bytes read changes, then a last one when the exchange is over. Ended by
// quit() instead, it sends nothing more (the upload was aborted).
class Ticker {
 public:
  Ticker(ipc::Channel& channel, const Counter& counter, std::uint64_t count)
      : channel_(channel), counter_(counter), count_(count), thread_([this] { run(); }) {}
  ~Ticker() { quit(); }

  void finish() { stop(true); }
  void quit() { stop(false); }

 private:
  void stop(bool finished) {
    {
      std::lock_guard l(mu_);
      if (!ended_) {
        ended_ = true;
        finished_ = finished;
      }
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::uint64_t done() const { return std::min(counter_->load(), count_); }

  void run() {
    send_progress(channel_, 0, count_);
    auto last_time = Clock::now();
    std::uint64_t last_done = 0;
    std::unique_lock l(mu_);
    for (;;) {
      if (ended_) {
        if (finished_) send_progress(channel_, done(), count_);
        return;
      }
      cv_.wait_for(l, kTick, [&] { return ended_; });
      if (ended_) continue;
      std::uint64_t d = done();
      if (d != last_done) {
        last_done = d;
        if (Clock::now() - last_time >= kTick) {
          last_time = Clock::now();
          send_progress(channel_, d, count_);
        }
      }
    }
  }

  ipc::Channel& channel_;
  const Counter& counter_;
  std::uint64_t count_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false, finished_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

Json PutResult::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["body"] = body;
  return out;
}

std::optional<PutResult> upload_send(const Client& client, const Request& req,
                                     ipc::Channel& channel, const Counter& counter,
                                     std::uint64_t count, Abort& abort) {
  Ticker ticker(channel, counter, count);
  TextSink sink;
  Sent sent = client.exchange(req, sink, abort);
  if (sent == Sent::aborted) {
    ticker.quit();
    return std::nullopt;
  }
  std::optional<PutResult> out;
  if (sent == Sent::complete)
    out = PutResult{static_cast<std::uint16_t>(sink.status), utf8_lossy(sink.body)};
  else if (sink.got_head)
    out = PutResult{static_cast<std::uint16_t>(sink.status), ""};
  ticker.finish();
  return out;
}

Result<std::optional<PutResult>> upload_job(Net& net, const platform::PathResolver& paths,
                                            PutArgs args) {
  auto target = path_of(paths, args.path);
  if (!target) return error(std::move(target).error());
  auto url = web_url(args.url);
  if (!url) return error(std::move(url).error());
  std::string method = args.method.value_or("PUT");
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (method != "PUT" && method != "POST")
    return error(format_msg("올리기는 PUT · POST 만({})", method));

  struct stat st {};
  if (::stat(target->c_str(), &st) != 0)
    return error(format_msg("올릴 파일이 없습니다: {}", files::last_error().message()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t offset = args.region ? args.region->offset : 0;
  if (offset > size) return error("구간이 파일 밖입니다");
  const std::uint64_t count = args.region ? std::min(args.region->len, size - offset) : size;

  auto body = std::make_shared<FileBody>();
  if (auto ec = files::open_file(*target, O_RDONLY, body->file))
    return error(format_msg("올릴 파일을 열지 못했습니다: {}", ec.message()));
  if (::lseek(body->file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return error(format_msg("올릴 파일을 읽지 못했습니다: {}", files::last_error().message()));
  body->offset = offset;
  body->count = count;
  body->counter = make_counter();

  Request req;
  req.method = std::move(method);
  req.url = url->request_url();
  req.headers = std::move(args.headers);
  req.body_length = count;
  req.body_chunk = kUploadChunk;
  req.read_body = [body](char* buf, std::size_t max) { return body->read(buf, max); };
  req.rewind_body = [body](std::uint64_t at) { return body->rewind(at); };

  const Client& client = net.client();
  Counter counter = body->counter;
  auto outcome = net.run_job<PutResult>(
      args.id, counter,
      [&client, req = std::move(req), channel = args.channel, counter, count](Abort& abort) {
        return upload_send(client, req, *channel, counter, count, abort);
      });
  switch (outcome.kind) {
    case JobEnd::done:
      return std::optional<PutResult>(std::move(*outcome.value));
    case JobEnd::failed:
      return std::optional<PutResult>(PutResult{});
    case JobEnd::cancelled:
      break;
  }
  return std::optional<PutResult>();
}

}  // namespace velquin::net
