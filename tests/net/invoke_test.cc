// The HTTP commands through velquin-invoke: JSON lines in, replies and
// progress messages out, against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "files/test_app.h"
#include "net/http_server.h"
#include "support/invoke_runner.h"

namespace velquin::test {
namespace {

TEST(NetInvoke, DownloadRequestAndCancel) {
  // Every request gets the 7-byte body "payload", which is where the progress totals of 7 come
  // from.
  HttpServer server([](Conn& c, const HttpRequest&) { c.write(reply(200, "payload")); });
  fs::path home = make_temp_dir("velquin-net-invoke-XXXXXX");
  std::string url = server.url("/f");
  // Three commands: a download that reports on channel 5, a raw POST whose URL and method travel
  // in the x-url and x-method headers with a base64 body, and a cancel for an id that no transfer
  // uses.
  std::ofstream(home / "in.jsonl") << R"({"id":1,"cmd":"http_get_file","args":{"id":"g","url":")"
                                   << url << R"(","path":"cache:d/f.txt","onProgress":5}})"
                                   << "\n"
                                   << R"({"id":2,"cmd":"http_request","headers":{"x-url":")" << url
                                   << R"(","x-method":"post"},"body_b64":"aGk="})"
                                   << "\n"
                                   << R"({"id":3,"cmd":"http_cancel","args":{"id":"none"}})"
                                   << "\n";
  std::string h = home.string();
  // Unsetting the proxy variables keeps the loopback request direct. HOME and the XDG directories
  // point into the temporary directory, so "cache:" paths land under home/cache.
  std::string cmd =
      "env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy "
      "HOME=" +
      h + " XDG_DATA_HOME=" + h + "/data XDG_CACHE_HOME=" + h +
      "/cache " VELQUIN_BIN_DIR "/velquin-invoke < " + h + "/in.jsonl > " + h + "/out.jsonl";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  // Progress messages share their command's id with its reply, so output lines are grouped by id.
  std::map<int, std::vector<Json>> lines;
  std::ifstream out(home / "out.jsonl");
  for (std::string line; std::getline(out, line);) {
    Json j = Json::parse(line);
    lines[j["id"].get<int>()].push_back(j);
  }
  // The download gives two progress messages, at 0 and at all 7 bytes, and then its reply.
  ASSERT_EQ(lines[1].size(), 3u);
  EXPECT_EQ(lines[1][0]["message"].dump(), R"({"done":0,"total":7})");
  EXPECT_EQ(lines[1][1]["message"].dump(), R"({"done":7,"total":7})");
  EXPECT_EQ(lines[1][2]["ok"]["status"], 200);
  std::string downloaded;
  // The file is searched for by name anywhere under the cache directory, because the test does not
  // fix the subdirectory it lands in.
  for (const auto& e : fs::recursive_directory_iterator(home / "cache"))
    if (e.path().filename() == "f.txt") downloaded = read_text(e.path());
  EXPECT_EQ(downloaded, "payload");
  ASSERT_EQ(lines[2].size(), 1u);
  EXPECT_TRUE(lines[2][0].contains("ok_b64"));
  // Find the raw request among the two.
  auto seen = server.requests();
  auto post =
      std::find_if(seen.begin(), seen.end(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(post, seen.end());
  EXPECT_EQ(post->body, "hi");
  // Cancelling an id with no transfer behind it still answers ok with null.
  EXPECT_EQ(lines[3][0]["ok"], Json(nullptr));
  // Only the download and the POST reach the server; the cancel sends nothing.
  EXPECT_EQ(server.requests().size(), 2u);
  fs::remove_all(home);
}

// A channel's messages are labelled with the argument that named it, also
// when another argument holds the same value or is null; a null channel
// names none, and the command answers its argument error as the window does.
TEST(NetInvoke, ChannelsAreLabelledByTheirArgument) {
  HttpServer server([](Conn& c, const HttpRequest&) { c.write(reply(200, "payload")); });
  fs::path home = make_temp_dir("velquin-net-channel-XXXXXX");
  const std::string url = server.url("/f");
  struct Case {
    const char* name;
    const char* cmd;
    Json args;
    bool progress;    // channel lines labelled "onProgress" come first
    std::string err;  // else the reply's status is 200
  };
  // The cases cover a channel number equal to another argument's value (from is also 0), a channel
  // id equal to the id argument, an upload whose optional arguments are null, and a null channel
  // that must be rejected.
  const Case cases[] = {
      {"the number another argument holds",
       "http_get_file",
       {{"id", "a"},
        {"url", url},
        {"path", "cache:a"},
        {"headers", nullptr},
        {"from", 0},
        {"onProgress", 0}},
       true,
       ""},
      {"the same id as another argument",
       "http_get_file",
       {{"id", "b"}, {"url", url}, {"path", "cache:b"}, {"onProgress", "b"}},
       true,
       ""},
      {"an upload with null optional arguments",
       "http_put_file",
       {{"id", "c"},
        {"url", url},
        {"path", "cache:a"},
        {"method", nullptr},
        {"headers", nullptr},
        {"region", nullptr},
        {"onProgress", "c"}},
       true,
       ""},
      {"a null channel",
       "http_get_file",
       {{"id", "d"},
        {"url", url},
        {"path", "cache:d"},
        {"headers", nullptr},
        {"onProgress", nullptr}},
       false,
       "invalid args `onProgress` for command `http_get_file`: invalid type: null, expected a "
       "channel id"},
  };
  // no_proxy "*" keeps the client from routing loopback requests through a proxy.
  InvokeRunner run(home, InvokeRunner::Session::none,
                   {.env = {{"no_proxy", "*"}}, .program = "", .args = {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message count is taken before the call, so only the messages this call produced are
    // checked.
    const std::size_t before = run.messages().size();
    const Json r = run.call(c.cmd, c.args);
    const std::vector<Json> lines(run.messages().begin() + static_cast<long>(before),
                                  run.messages().end());
    // A rejected command must produce no channel messages at all.
    if (!c.progress) {
      EXPECT_EQ(r["err"], c.err) << r.dump();
      EXPECT_EQ(lines, std::vector<Json>{});
      continue;
    }
    EXPECT_EQ(r["ok"]["status"], 200) << r.dump() << run.stderr_text();
    ASSERT_FALSE(lines.empty());
    // Every message from a successful call must be labelled "onProgress" and carry the call's id,
    // whatever other argument shares the channel's value.
    for (const Json& line : lines) {
      EXPECT_EQ(line["channel"], "onProgress") << line.dump();
      EXPECT_EQ(line["id"], r["id"]);
    }
  }
  EXPECT_EQ(run.finish(), 0);
  fs::remove_all(home);
}

}  // namespace
}  // namespace velquin::test
