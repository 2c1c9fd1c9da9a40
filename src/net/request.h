// The raw request of the front end (http_request): parameters from the
// call's headers, the call's raw bytes as the body, and a reply frame of
// bytes back.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "ipc/invocation.h"
#include "net/net.h"
#include "net/reply.h"

namespace velquin::net {

// The most reply body http_request collects (64 MiB).
inline constexpr std::uint64_t kReplyLimit = 64u * 1024 * 1024;

struct RawReply {
  int status = 0;
  HeaderMap headers;
  pelk::Bytes body;
};

// send_request: the network task of http_request. Nothing when sending or
// reading failed or the body would exceed kReplyLimit.
std::optional<RawReply> send_request(const Client& client, const Request& req,
                                     const Counter& counter, Abort& abort);

// extra_headers reads "x-headers": a percent-encoded JSON object of
// strings, in its order (none when the header is absent).
Result<std::vector<std::pair<std::string, std::string>>> extra_headers(const ipc::Invocation& inv);

// valid_method: one or more token characters.
bool valid_method(std::string_view method);

// http_request_job: the body of http_request; the reply frame, or an error
// text for a problem found before anything was sent.
Result<pelk::Bytes> http_request_job(Net& net, const ipc::Invocation& inv);

}  // namespace velquin::net
