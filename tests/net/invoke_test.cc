// The HTTP commands through velquin-invoke: JSON lines in, replies and
// progress messages out, against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "files/test_app.h"
#include "net/http_server.h"

namespace velquin::test {
namespace {

TEST(NetInvoke, DownloadRequestAndCancel) {
  HttpServer server([](Conn& c, const HttpRequest&) { c.write(reply(200, "payload")); });
  fs::path home = make_temp_dir("velquin-net-invoke-XXXXXX");
  std::string url = server.url("/f");
  std::ofstream(home / "in.jsonl") << R"({"id":1,"cmd":"http_get_file","args":{"id":"g","url":")"
                                   << url << R"(","path":"cache:d/f.txt","onProgress":5}})"
                                   << "\n"
                                   << R"({"id":2,"cmd":"http_request","headers":{"x-url":")" << url
                                   << R"(","x-method":"post"},"body_b64":"aGk="})"
                                   << "\n"
                                   << R"({"id":3,"cmd":"http_cancel","args":{"id":"none"}})"
                                   << "\n";
  std::string h = home.string();
  std::string cmd =
      "env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy "
      "HOME=" +
      h + " XDG_DATA_HOME=" + h + "/data XDG_CACHE_HOME=" + h +
      "/cache " VELQUIN_BIN_DIR "/velquin-invoke < " + h + "/in.jsonl > " + h + "/out.jsonl";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::map<int, std::vector<Json>> lines;
  std::ifstream out(home / "out.jsonl");
  for (std::string line; std::getline(out, line);) {
    Json j = Json::parse(line);
    lines[j["id"].get<int>()].push_back(j);
  }
  ASSERT_EQ(lines[1].size(), 3u);
  EXPECT_EQ(lines[1][0]["message"].dump(), R"({"done":0,"total":7})");
  EXPECT_EQ(lines[1][1]["message"].dump(), R"({"done":7,"total":7})");
  EXPECT_EQ(lines[1][2]["ok"]["status"], 200);
  std::string downloaded;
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
  EXPECT_EQ(lines[3][0]["ok"], Json(nullptr));
  EXPECT_EQ(server.requests().size(), 2u);
  fs::remove_all(home);
}

}  // namespace
}  // namespace velquin::test
