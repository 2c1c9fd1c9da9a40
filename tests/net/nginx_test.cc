// Plain downloads and uploads against the distribution's nginx.
#include "net/nginx.h"

#include "net/net_fixture.h"

namespace velquin::test {
namespace {

class NetNginxTest : public NetTest {
 protected:
  // A missing or unstarted nginx skips every test of this fixture instead of failing it.
  void SetUp() override {
    if (!nginx_.ready()) GTEST_SKIP() << "nginx did not start";
  }
  // As a member it is built after the NetTest base and destroyed before it, so nginx is up before
  // SetUp runs.
  Nginx nginx_;
};

TEST_F(NetNginxTest, DownloadThenUploadBack) {
  // 3 MiB, 3145728 bytes, the total that the last progress message must show.
  std::string content(3u << 20, '\0');
  // i*7 mod 251 repeats every 251 bytes, a period that no power-of-two block divides, so a block
  // written at the wrong offset changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write_text(nginx_.root() / "data.bin", content);

  auto ch = std::make_shared<RecordingChannel>();
  auto r = call(net::http_get_file, "http_get_file",
                {{"id", "g"},
                 {"url", nginx_.url("/data.bin")},
                 {"path", "cache:n/data.bin"},
                 {"onProgress", 1}},
                ch);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(json_of(r)["status"], 200);
  EXPECT_EQ(read_text(app_.cache() / "n/data.bin"), content);
  EXPECT_EQ(ch->messages().back(), R"({"done":3145728,"total":3145728})");

  // Resume from the middle: nginx answers 206 with the rest.
  std::filesystem::resize_file(app_.cache() / "n/data.bin", 1000000);
  // Truncated to 1000000 bytes and asked from 1000000, nginx sends the remaining 2145728 bytes,
  // which must restore the whole file.
  r = call(net::http_get_file, "http_get_file",
           {{"id", "g"},
            {"url", nginx_.url("/data.bin")},
            {"path", "cache:n/data.bin"},
            {"from", 1000000u},
            {"onProgress", 1}});
  EXPECT_EQ(json_of(r)["status"], 206);
  EXPECT_EQ(read_text(app_.cache() / "n/data.bin"), content);

  // /dav/back/ does not exist yet; create_full_put_path lets the PUT create it, and a newly
  // created file is answered with 201.
  r = call(net::http_put_file, "http_put_file",
           {{"id", "p"},
            {"url", nginx_.url("/dav/back/data.bin")},
            {"path", "cache:n/data.bin"},
            {"onProgress", 1}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(json_of(r)["status"], 201);
  EXPECT_EQ(read_text(nginx_.root() / "dav/back/data.bin"), content);

  r = call(
      net::http_get_file, "http_get_file",
      {{"id", "g"}, {"url", nginx_.url("/absent")}, {"path", "cache:n/absent"}, {"onProgress", 1}});
  // A missing resource comes back as status 404, not as a command error.
  EXPECT_EQ(json_of(r)["status"], 404);
}

}  // namespace
}  // namespace velquin::test
