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
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// FileSink writes a 2xx reply body straight into the target; any other
// status stops the exchange before a folder or file is touched.
class FileSink final : public Sink {
 public:
  FileSink(std::optional<std::uint64_t> resume, const std::filesystem::path& target,
           ipc::Channel& channel, const Counter& counter)
      : resume_(resume), target_(target), channel_(channel), counter_(counter) {}

  bool on_head(const ReplyHead& head) override {
    status = head.status;
    headers = headers_of(head.headers);
    if (status < 200 || status > 299) return false;
    const bool append = resume_ && status == 206;
    const std::uint64_t offset = append ? *resume_ : 0;
    opened = true;
    if (target_.has_parent_path() && files::make_dirs(target_.parent_path())) return fail();
    int flags = append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
    if (files::open_file(target_, flags, file_)) return fail();
    total = head.content_length ? *head.content_length + offset : 0;
    done = offset;
    send_progress(channel_, done, total);
    last_sent_ = Clock::now();
    return true;
  }

  bool on_body(const char* data, std::size_t n) override {
    if (files::write_all(file_.get(), {reinterpret_cast<const std::uint8_t*>(data), n}))
      return fail();
    done += n;
    counter_->fetch_add(n);
    if (Clock::now() - last_sent_ >= kProgressEvery) {
      last_sent_ = Clock::now();
      send_progress(channel_, done, total);
    }
    return true;
  }

  void last_progress() { send_progress(channel_, done, total); }

  int status = 0;
  HeaderMap headers;
  bool opened = false;  // a 2xx head came
  bool failed = false;  // the folder, the file or a write failed
  std::uint64_t done = 0, total = 0;

 private:
  bool fail() {
    failed = true;
    return false;
  }

  std::optional<std::uint64_t> resume_;
  const std::filesystem::path& target_;
  ipc::Channel& channel_;
  const Counter& counter_;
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

std::optional<GetResult> download_writer(const Client& client, const Request& req,
                                         std::optional<std::uint64_t> resume,
                                         const std::filesystem::path& target, ipc::Channel& channel,
                                         const Counter& counter, Abort& abort) {
  FileSink sink(resume, target, channel, counter);
  Sent sent = client.exchange(req, sink, abort);
  if (sent == Sent::stopped && !sink.opened)
    return GetResult{static_cast<std::uint16_t>(sink.status), std::move(sink.headers)};
  if (sent != Sent::complete || sink.failed) return std::nullopt;
  // Writes went straight to the file; nothing is buffered here.
  if (sink.total != 0 && sink.done < sink.total) return std::nullopt;
  sink.last_progress();
  return GetResult{static_cast<std::uint16_t>(sink.status), std::move(sink.headers)};
}

Result<std::optional<GetResult>> download_job(Net& net, const platform::PathResolver& paths,
                                              GetArgs args) {
  auto target = path_of(paths, args.path);
  if (!target) return error(std::move(target).error());
  auto url = web_url(args.url);
  if (!url) return error(std::move(url).error());

  Request req;
  req.method = "GET";
  req.url = url->request_url();
  req.headers = std::move(args.headers);
  std::optional<std::uint64_t> resume;
  if (args.from && *args.from > 0) resume = args.from;
  if (resume) req.headers.emplace_back("range", "bytes=" + std::to_string(*resume) + "-");

  Counter counter = make_counter();
  const Client& client = net.client();
  auto outcome = net.run_job<GetResult>(
      args.id, counter,
      [&client, req = std::move(req), resume, path = std::move(*target), channel = args.channel,
       counter](Abort& abort) {
        return download_writer(client, req, resume, path, *channel, counter, abort);
      });
  switch (outcome.kind) {
    case JobEnd::done:
      return std::optional<GetResult>(std::move(*outcome.value));
    case JobEnd::failed:
      return std::optional<GetResult>(GetResult{});
    case JobEnd::cancelled:
      break;
  }
  return std::optional<GetResult>();
}

}  // namespace velquin::net
