/*
 * Runs a file download as a network job. download_job resolves the target path and the URL, builds
 * a GET request, and hands a DownloadWriter to Net::run_exchange. The writer streams the reply
 * body into the file, adds each chunk to the shared counter, and sends throttled progress over the
 * channel. When the job ends, its outcome is mapped for the caller: the writer's value when done,
 * a default GetResult when failed, and nullopt when cancelled.
 */
#include <fcntl.h>

#include <chrono>

#include "files/io.h"
#include "files/roots.h"
#include "net/transfer.h"
#include "net/url.h"
#include "platform/paths.h"

namespace velquin::net {
namespace {

using Clock = std::chrono::steady_clock;
// During the body, progress goes out at most once per this interval; the head and a complete
// finish always send one.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// DownloadWriter: the network task of a download, a sink that writes a 2xx
// reply body straight into the target; any other status stops the exchange
// before a folder or file is touched. Its value is the reply's status and
// headers; none when the exchange, the folder, the file or a write failed,
// or the body came short.
class DownloadWriter final : public ValueSink<GetResult> {
 public:
  DownloadWriter(std::optional<std::uint64_t> resume, std::filesystem::path target,
                 std::shared_ptr<ipc::Channel> channel, Counter counter)
      : resume_(resume),
        target_(std::move(target)),
        channel_(std::move(channel)),
        counter_(std::move(counter)) {}

  bool on_head(const ReplyHead& head) override {
    status_ = head.status;
    headers_ = headers_of(head.headers);
    if (status_ < 200 || status_ > 299) return false;
    // Appending happens only when a resume was asked and the server answered 206. A 200 to a range
    // request carries the whole body, so the offset becomes 0 and the file is truncated. For
    // example, resume 1000 with a 200 reply writes from byte 0.
    const bool append = resume_ && status_ == 206;
    const std::uint64_t offset = append ? *resume_ : 0;
    opened_ = true;
    // A true return from make_dirs or open_file means an error. Either one marks the writer failed
    // and stops the exchange.
    if (target_.has_parent_path() && files::make_dirs(target_.parent_path())) return fail();
    int flags = append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
    if (files::open_file(target_, flags, file_)) return fail();
    // The total counts the bytes already on disk. A 206 with Content-Length 500 on a resume from
    // 1000 gives total 1500, with done starting at 1000. A chunked reply leaves total at 0
    // (unknown), which skips the short-body check in finish.
    total_ = head.content_length ? *head.content_length + offset : 0;
    done_ = offset;
    send_progress(*channel_, done_, total_);
    last_sent_ = Clock::now();
    return true;
  }

  bool on_body(const char* data, std::size_t n) override {
    if (files::write_all(file_.get(), {reinterpret_cast<const std::uint8_t*>(data), n}))
      return fail();
    done_ += n;
    counter_->fetch_add(n);
    if (Clock::now() - last_sent_ >= kProgressEvery) {
      last_sent_ = Clock::now();
      send_progress(*channel_, done_, total_);
    }
    return true;
  }

  std::optional<GetResult> finish(Sent sent) override {
    file_.reset();
    // A stopped exchange with no file opened means a non-2xx head. Its status and headers are
    // still returned, so the caller sees a 404 rather than a failure.
    if (sent == Sent::stopped && !opened_)
      return GetResult{static_cast<std::uint16_t>(status_), std::move(headers_)};
    if (sent != Sent::complete || failed_) return std::nullopt;
    // Writes went straight to the file; nothing is buffered here.
    if (total_ != 0 && done_ < total_) return std::nullopt;
    // This final report carries the last counts, which the throttle in on_body may have held back.
    send_progress(*channel_, done_, total_);
    return GetResult{static_cast<std::uint16_t>(status_), std::move(headers_)};
  }

  // aborted: the file keeps what was written and is closed now.
  void aborted() override { file_.reset(); }

 private:
  int status_ = 0;
  HeaderMap headers_;
  bool opened_ = false;  // a 2xx head came
  bool failed_ = false;  // the folder, the file or a write failed
  std::uint64_t done_ = 0, total_ = 0;

  bool fail() {
    failed_ = true;
    return false;
  }

  std::optional<std::uint64_t> resume_;
  std::filesystem::path target_;
  std::shared_ptr<ipc::Channel> channel_;
  Counter counter_;
  files::Fd file_;
  Clock::time_point last_sent_;
};

}  // namespace

Json Progress::to_json() const {
  Json out = Json::object();
  out["done"] = done;
  out["total"] = total;
  return out;
}

// Any exception from the channel is swallowed. The writer ignores the result, so a closed channel
// does not stop a download.
bool send_progress(ipc::Channel& channel, std::uint64_t done, std::uint64_t total) {
  try {
    channel.send(Progress{done, total}.to_json());
    return true;
  } catch (...) {
    return false;
  }
}

Result<std::filesystem::path> path_of(const platform::PathResolver& paths, std::string_view vpath) {
  auto roots = files::roots(paths);
  if (!roots) return error(std::move(roots).error());
  auto target = roots->resolve_child(vpath);
  if (!target) return error(std::move(target).error());
  return std::move(target->path);
}

Json GetResult::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["headers"] = headers_json(headers);
  return out;
}

Result<void> download_job(Net& net, const platform::PathResolver& paths, GetArgs args,
                          std::function<void(std::optional<GetResult>)> answer) {
  auto target = path_of(paths, args.path);
  if (!target) return error(std::move(target).error());
  auto url = web_url(args.url);
  if (!url) return error(std::move(url).error());

  Request req;
  req.method = "GET";
  req.url = url->request_url();
  req.headers = std::move(args.headers);
  std::optional<std::uint64_t> resume;
  // A missing or zero offset means a fresh download with no Range header.
  if (args.from && *args.from > 0) resume = args.from;
  if (resume) req.headers.emplace_back("range", "bytes=" + std::to_string(*resume) + "-");

  Counter counter = make_counter();
  auto writer = std::make_shared<DownloadWriter>(resume, std::move(*target),
                                                 std::move(args.channel), counter);
  net.run_exchange<GetResult>(std::move(args.id), counter, std::move(req), std::move(writer),
                              [answer = std::move(answer)](JobOutcome<GetResult> outcome) {
                                // A failed exchange answers with a default GetResult, while a
                                // cancelled job falls through to nullopt.
                                switch (outcome.kind) {
                                  case JobEnd::done:
                                    return answer(std::move(*outcome.value));
                                  case JobEnd::failed:
                                    return answer(GetResult{});
                                  case JobEnd::cancelled:
                                    break;
                                }
                                answer(std::nullopt);
                              });
  return {};
}

}  // namespace velquin::net
