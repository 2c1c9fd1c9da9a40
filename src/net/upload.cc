#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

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

// ProgressTicker: the progress messages of one upload: {0, count} when it
// starts, then at most one per 100 ms pause while the count of bytes read
// changes, then a last one when the exchange is over. Quit instead (the
// upload was aborted), it sends nothing more. Its pauses are timer ticks
// on the client's thread.
class ProgressTicker {
 public:
  ProgressTicker(std::shared_ptr<ipc::Channel> channel, Counter counter, std::uint64_t count)
      : channel_(std::move(channel)), counter_(std::move(counter)), count_(count) {}

  void start() {
    send_progress(*channel_, 0, count_);
    last_time_ = Clock::now();
  }

  // tick: one pause has passed; false once the ticker has ended.
  bool tick() {
    if (ended_) return false;
    std::uint64_t d = done();
    if (d != last_done_) {
      last_done_ = d;
      if (Clock::now() - last_time_ >= kTick) {
        last_time_ = Clock::now();
        send_progress(*channel_, d, count_);
      }
    }
    return true;
  }

  void finish() {
    if (ended_) return;
    ended_ = true;
    send_progress(*channel_, done(), count_);
  }
  void quit() { ended_ = true; }

 private:
  std::uint64_t done() const { return std::min(counter_->load(), count_); }

  std::shared_ptr<ipc::Channel> channel_;
  Counter counter_;
  std::uint64_t count_;
  std::uint64_t last_done_ = 0;
  Clock::time_point last_time_;
  bool ended_ = false;
};

// UploadSend: the network task of an upload, a sink that keeps the reply
// as text, with the upload's progress ticker. Its value is the reply's
// status and text (the text empty when the reply body could not be read);
// none when sending failed before a reply head came.
class UploadSend final : public ValueSink<PutResult> {
 public:
  UploadSend(std::shared_ptr<ipc::Channel> channel, Counter counter, std::uint64_t count)
      : ticker_(std::make_shared<ProgressTicker>(std::move(channel), std::move(counter), count)) {}

  void started(const Client& client) override {
    ticker_->start();
    client.every(kTick, [ticker = ticker_] { return ticker->tick(); });
  }
  bool on_head(const ReplyHead& head) override {
    status_ = head.status;
    got_head_ = true;
    return true;
  }
  bool on_body(const char* data, std::size_t n) override {
    body_.append(data, n);
    return true;
  }
  std::optional<PutResult> finish(Sent sent) override {
    std::optional<PutResult> out;
    if (sent == Sent::complete)
      out = PutResult{static_cast<std::uint16_t>(status_), utf8_lossy(body_)};
    else if (got_head_)
      out = PutResult{static_cast<std::uint16_t>(status_), ""};
    ticker_->finish();
    return out;
  }
  void aborted() override { ticker_->quit(); }

 private:
  std::shared_ptr<ProgressTicker> ticker_;
  int status_ = 0;
  bool got_head_ = false;
  std::string body_;
};

}  // namespace

Json PutResult::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["body"] = body;
  return out;
}

Result<void> upload_job(Net& net, const platform::PathResolver& paths, PutArgs args,
                        std::function<void(std::optional<PutResult>)> answer) {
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

  auto send = std::make_shared<UploadSend>(std::move(args.channel), body->counter, count);
  net.run_exchange<PutResult>(std::move(args.id), body->counter, std::move(req), std::move(send),
                              [answer = std::move(answer)](JobOutcome<PutResult> outcome) {
                                switch (outcome.kind) {
                                  case JobEnd::done:
                                    return answer(std::move(*outcome.value));
                                  case JobEnd::failed:
                                    return answer(PutResult{});
                                  case JobEnd::cancelled:
                                    break;
                                }
                                answer(std::nullopt);
                              });
  return {};
}

}  // namespace velquin::net
