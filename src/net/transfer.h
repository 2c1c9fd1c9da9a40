// Transfers between the network and the file roots: the download into a
// file (http_get_file) and the upload from a file (http_put_file), with
// progress messages over the call's channel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ipc/args.h"
#include "ipc/invocation.h"
#include "net/net.h"
#include "net/reply.h"

namespace velquin::platform {
class PathResolver;
}

namespace velquin::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Progress: one progress message, {"done":…,"total":…}; total 0 when the
// length is not known.
struct Progress {
  std::uint64_t done = 0, total = 0;
  Json to_json() const;
};

// send_progress sends one message; false when it could not be delivered
// (callers go on regardless).
bool send_progress(ipc::Channel& channel, std::uint64_t done, std::uint64_t total);

// path_of: the real path of a virtual path that names a file under a root
// (not the root itself); the error texts of the file roots unchanged.
Result<std::filesystem::path> path_of(const platform::PathResolver& paths, std::string_view vpath);

// GetResult: a download that reached the server. JSON {"status","headers"}.
struct GetResult {
  std::uint16_t status = 0;
  HeaderMap headers;
  Json to_json() const;
};

struct GetArgs {
  std::string id, url, path;
  HeaderList headers;
  std::optional<std::uint64_t> from;
  std::shared_ptr<ipc::Channel> channel;
};

// download_job: the body of http_get_file. An error text for a problem
// found before anything is sent; otherwise the download is under way and
// `answer` receives its result once it ends (nullopt: cancelled).
Result<void> download_job(Net& net, const platform::PathResolver& paths, GetArgs args,
                          std::function<void(std::optional<GetResult>)> answer);

// PutResult: an upload that reached the server. JSON {"status","body"}.
struct PutResult {
  std::uint16_t status = 0;
  std::string body;  // the reply as UTF-8, ill-formed bytes replaced
  Json to_json() const;
};

struct PutArgs {
  std::string id, url, path;
  std::optional<std::string> method;
  HeaderList headers;
  std::optional<ipc::Region> region;
  std::shared_ptr<ipc::Channel> channel;
};

// The most bytes one read of an upload's body takes from the file.
inline constexpr std::size_t kUploadChunk = 256 * 1024;

// upload_job: the body of http_put_file. An error text for a problem found
// before anything is sent; otherwise the upload is under way and `answer`
// receives its result once it ends (nullopt: cancelled).
Result<void> upload_job(Net& net, const platform::PathResolver& paths, PutArgs args,
                        std::function<void(std::optional<PutResult>)> answer);

}  // namespace velquin::net
