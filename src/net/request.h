// The raw request of the front end (http_request): parameters from the
// call's headers, the call's raw bytes as the body, and a reply frame of
// bytes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/result.h"
#include "ipc/invocation.h"
#include "net/net.h"
#include "net/reply.h"

namespace velquin::net {

// The most reply body http_request collects (64 MiB).
inline constexpr std::uint64_t kReplyLimit = 64u * 1024 * 1024;

// SendRequest: the network task of http_request, a sink that collects the
// reply straight into its frame (the done head, then the body). Its value
// is that frame; none when sending or reading failed or the body would
// exceed kReplyLimit.
class SendRequest final : public ValueSink<pelk::Bytes> {
 public:
  explicit SendRequest(Counter counter) : counter_(std::move(counter)) {}
  bool on_head(const ReplyHead& head) override;
  bool on_body(const char* data, std::size_t n) override;
  std::optional<pelk::Bytes> finish(Sent sent) override;

 private:
  Counter counter_;
  pelk::Bytes frame_;
  std::size_t head_size_ = 0;
};

// valid_method: one or more token characters.
bool valid_method(std::string_view method);

// http_request_job: the body of http_request. An error text for a problem
// found before anything is sent; otherwise the job is under way (the call's
// raw body taken over) and `answer` receives the reply frame once it ends
// (on the client's thread).
Result<void> http_request_job(Net& net, ipc::Invocation& inv,
                              std::function<void(pelk::Bytes)> answer);

}  // namespace velquin::net
