// A sealed video played in the real window: the test makes an H.264 MP4
// with GStreamer and leaves it at doc:e2e-media/clip.mp4; the sample page
// seals it with core_encrypt_file into a file of its own, opens that with
// stream_open, plays it in a video element, seeks near the end and reports
// each step and the end of playback. Afterwards the clip is as it was, the
// sealed file is gone, and no other file under the app's folders (or the
// temporary folders) holds any of the video's plaintext.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/desktop.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::run_cmd;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// files_holding: regular files under root whose content contains needle.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->file_size(ec) > (256u << 20)) continue;
    if (read_all(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

TEST(MediaEndToEnd, SealedVideoPlaysToTheEnd) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  char tmpl[] = "/tmp/velquin-media-e2e-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  fs::path dir = home / "data" / VELQUIN_BUNDLE_ID / "doc" / "e2e-media";
  fs::create_directories(dir);
  fs::create_directories(home / "tmp");
  fs::path clip = dir / "clip.mp4";
  // Four seconds of H.264 in an MP4 whose index sits at the end, so that the
  // player has to ask for ranges.
  std::string made = run_cmd(
      "gst-launch-1.0 -q videotestsrc num-buffers=120 pattern=ball ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc ! mp4mux ! filesink location='" +
      clip.string() + "' 2>&1");
  ASSERT_TRUE(fs::exists(clip) && fs::file_size(clip) > 10000) << made;
  // Needles: slices of the plaintext from the start, middle and end.
  const std::string plain = read_all(clip);
  std::vector<std::string> needles = {plain.substr(1024, 256), plain.substr(plain.size() / 2, 256),
                                      plain.substr(plain.size() - 512, 256)};

  {
    test::VelquinProcess app(home, {},
                             {{"HOME", home.string()},
                              {"XDG_CONFIG_HOME", (home / "config").string()},
                              {"TMPDIR", (home / "tmp").string()}});
    ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
    std::string wid = test::wait_for_window(app.pid(), "^Velquin$");
    ASSERT_NE(wid, "") << app.output();
    const int h = test::window_geometry(wid).height;
    ASSERT_GT(h, 40);
    // The media button sits at the bottom left of the page.
    std::string line;
    for (int attempt = 0; attempt < 10 && line.empty(); ++attempt) {
      run_cmd("xdotool mousemove --window " + wid + " 60 " + std::to_string(h - 20) + " click 1");
      line = app.wait_for("VELQUIN-MEDIATEST ", attempt == 0 ? 5s : 2s);
      if (!line.empty() || !app.wait_for("VELQUIN-MEDIATEST-STEP ", 0s).empty()) break;
    }
    if (line.empty()) line = app.wait_for("VELQUIN-MEDIATEST ", 120s);
    ASSERT_NE(line, "") << app.output();
    Json result = Json::parse(line.substr(line.find("VELQUIN-MEDIATEST ") + 18));
    RecordProperty("detail", result["detail"].get<std::string>());
    std::printf("page: %s\n", result.dump().c_str());
    EXPECT_EQ(result["state"], "ok") << result["detail"] << "\n" << app.output();
    EXPECT_NE(result["detail"].get<std::string>().find("from http://127.0.0.1:"), std::string::npos)
        << result["detail"];
    // The token is the page's secret with the media server: never printed.
    EXPECT_EQ(app.output().find("pelk-stream://"), std::string::npos);
    // Every step was shown as it passed.
    for (const char* name : {"원본 확인", "사본 봉인", "스트림 열기", "재생 시작", "끝 근처로 이동",
                             "끝까지 재생", "원본 그대로"})
      EXPECT_NE(app.output().find(std::string(R"({"name":")") + name + R"(","state":"ok")"),
                std::string::npos)
          << name;
  }

  // The user's clip is left as it was; the sealed file was the page's own.
  EXPECT_EQ(read_all(clip), plain);
  const fs::path sealed_dir = home / "cache" / VELQUIN_BUNDLE_ID / "mediatest";
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(sealed_dir, ec) && !ec) << sealed_dir << ": " << ec.message();
  for (const std::string& needle : needles) {
    EXPECT_EQ(files_holding(home, needle), std::vector<fs::path>{clip});
    EXPECT_EQ(files_holding("/var/tmp", needle), std::vector<fs::path>{});
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace velquin
