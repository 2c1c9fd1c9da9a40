// Answers of the stream table for the two ways a request arrives: the
// "pelk-stream" scheme of the web view, and the loopback media server,
// which the web view's media player reads from (it reads no custom scheme)
// and which answers the whole asked range window after window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/media_server.h"
#include "stream/streams.h"

namespace velquin::stream {

// range_text: a Range header value as text when every byte is a tab or lies
// in 0x20..0x7E; any other byte makes it count as absent.
std::optional<std::string> range_text(std::optional<std::string_view> raw);

// token_of_uri: the host of the URI's authority; empty without an authority.
std::string token_of_uri(std::string_view uri);

// whole_range_answer: the answer of the loopback media server for one GET:
// the whole asked range (the whole video, with 200, without a Range
// header), its first window decrypted here and the rest window by window
// as the server writes. Errors before the first byte keep respond's
// statuses (404, 416, 500).
platform::MediaAnswer whole_range_answer(const Streams& streams, DecryptRange decrypt,
                                         std::string_view token,
                                         const std::optional<std::string>& raw_range);

}  // namespace velquin::stream
