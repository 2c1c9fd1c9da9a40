// http_get_file and http_put_file against a loopback server.
#include <future>
#include <thread>

#include "net/net_fixture.h"

namespace velquin::test {
namespace {

using namespace std::chrono_literals;

// Letter i mod 26, so pattern(30) ends in "abcd"; any shift or truncation changes the text.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// 1500 bytes; the progress totals and the resume offset 1000 in the tests are measured against
// this length.
const std::string kResource = pattern(1500);

// route serves kResource at /file (honouring "bytes=N-" ranges), and the
// special replies the cases need.
void route(Conn& c, const HttpRequest& r) {
  if (r.path == "/file" || r.path == "/norange") {
    std::string range = r.header("range");
    // rfind at 0 is a starts-with test; only /file honours Range, while /norange always sends the
    // full 200.
    if (r.path == "/file" && range.rfind("bytes=", 0) == 0) {
      // stoull stops at the '-', so "bytes=1000-" gives 1000 and a 206 with 500 bytes and
      // Content-Range bytes 1000-1499/1500.
      std::size_t from = std::stoull(range.substr(6));
      // A start at or past 1500, such as 5000, is answered with 416.
      if (from >= kResource.size()) return (void)c.write(reply(416, ""));
      c.write(reply(206, kResource.substr(from),
                    {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                           std::to_string(kResource.size() - 1) + "/" +
                                           std::to_string(kResource.size())}}));
      return;
    }
    c.write(reply(200, kResource, {{"X-Kind", "full"}}));
  } else if (r.path == "/404") {
    c.write(reply(404, "no such thing", {{"X-Why", "gone"}}));
  } else if (r.path == "/chunked") {
    // Two chunks, 5 and 6 bytes, make "hello world" with no Content-Length, so total is 0
    // throughout.
    c.write(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
        "world\r\n0\r\n\r\n");
  } else if (r.path == "/short") {
    // Half of the promised 1000 bytes, and then the connection closes.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(500));
    c.close();
  } else if (r.path == "/stall") {
    // 300 of 1000 bytes, and then nothing more.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(300));
    c.hold();
  } else if (r.path == "/upload") {
    // The reply reports how many body bytes arrived, which the upload cases compare with the
    // region sent.
    c.write(reply(201, "got " + std::to_string(r.body_size)));
  } else if (r.path == "/fail") {
    c.write(reply(500, "server says no"));
  } else if (r.path == "/badutf8") {
    // A lone \xFF and the cut sequence \xE2\x82 are invalid UTF-8, and the four-byte sequence
    // after them is valid; each invalid part should become one replacement character.
    c.write(reply(200,
                  "a\xFF"
                  "b\xE2\x82"
                  "c\xF0\x9F\x98\x80"));
  } else if (r.path == "/late") {
    // The four-second pause is longer than the default two-second stall.
    c.pause(4s);
    c.write(reply(200, "too late"));
  } else if (r.path == "/hold") {
    c.hold();
  }
}

class NetTransferTest : public NetTest {
 protected:
  NetTransferTest()
      : server_(route, 80u << 20, [](const HttpRequest& r) { return r.path != "/hold"; }) {}

  Json get(Json args, std::shared_ptr<RecordingChannel> ch = nullptr) {
    // onProgress is always set, and errors are folded into an "error: ..." string, so each case is
    // a single comparison.
    args["onProgress"] = 1;
    auto r = call(net::http_get_file, "http_get_file", std::move(args), std::move(ch));
    return r ? json_of(r) : Json("error: " + r.error());
  }
  Json put(Json args, std::shared_ptr<RecordingChannel> ch = nullptr) {
    args["onProgress"] = 1;
    auto r = call(net::http_put_file, "http_put_file", std::move(args), std::move(ch));
    return r ? json_of(r) : Json("error: " + r.error());
  }
  static std::string progress(std::uint64_t done, std::uint64_t total) {
    // Builds the exact dump of a progress message, with done before total.
    return "{\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}";
  }

  HttpServer server_;
};

TEST_F(NetTransferTest, DownloadCreatesTheFileWithProgress) {
  auto ch = std::make_shared<RecordingChannel>();
  // The missing a/b directories are created for the download.
  Json out = get({{"id", "d"}, {"url", server_.url("/file")}, {"path", "cache:a/b/f.bin"}}, ch);
  EXPECT_EQ(out["status"], 200);
  EXPECT_EQ(out["headers"]["x-kind"], "full");
  EXPECT_EQ(read_text(app_.cache() / "a/b/f.bin"), kResource);
  auto m = ch->messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m.front(), progress(0, 1500));
  EXPECT_EQ(m.back(), progress(1500, 1500));
  // Without from, no Range header is sent.
  EXPECT_FALSE(server_.requests().back().has_header("range"));
}

TEST_F(NetTransferTest, DownloadResumes) {
  struct {
    const char* name;
    const char* path;  // server path
    bool exists;       // the partial file is there
    Json want_status;
    std::string want_file;
    std::string first, last;
  } cases[] = {
      {"206 appends", "/file", true, 206, "OLD" + kResource.substr(1000), progress(1000, 1500),
       progress(1500, 1500)},
      {"200 rewrites", "/norange", true, 200, kResource, progress(0, 1500), progress(1500, 1500)},
      {"206 needs the file", "/file", false, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    auto target = app_.cache() / "resume" / c.name / "f";
    // Each case starts from an empty directory of its own.
    std::filesystem::remove_all(target.parent_path());
    if (c.exists) write_text(target, "OLD");
    auto ch = std::make_shared<RecordingChannel>();
    std::string vpath = std::string("cache:resume/") + c.name + "/f";
    Json out =
        get({{"id", "r"}, {"url", server_.url(c.path)}, {"path", vpath}, {"from", 1000u}}, ch);
    EXPECT_EQ(out["status"], c.want_status) << c.name;
    // The Range header goes out even when the server ignores it or the partial file is absent.
    EXPECT_EQ(server_.requests().back().header("range"), "bytes=1000-") << c.name;
    if (!c.exists) {
      // A 206 without a partial file gives status 0 and no file, although the directory is made.
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
      EXPECT_TRUE(std::filesystem::is_directory(target.parent_path())) << c.name;
      continue;
    }
    EXPECT_EQ(read_text(target), c.want_file) << c.name;
    auto m = ch->messages();
    ASSERT_FALSE(m.empty()) << c.name;
    EXPECT_EQ(m.front(), c.first) << c.name;
    EXPECT_EQ(m.back(), c.last) << c.name;
  }
  // from 0 is no resume.
  get({{"id", "r"}, {"url", server_.url("/file")}, {"path", "cache:zero"}, {"from", 0u}});
  // A from of 0 sends no Range.
  EXPECT_FALSE(server_.requests().back().has_header("range"));
}

TEST_F(NetTransferTest, DownloadNon2xxTouchesNothing) {
  auto ch = std::make_shared<RecordingChannel>();
  Json out = get({{"id", "n"}, {"url", server_.url("/404")}, {"path", "cache:x/y/z"}}, ch);
  EXPECT_EQ(out["status"], 404);
  EXPECT_EQ(out["headers"]["x-why"], "gone");
  // A non-2xx reply creates no directories and sends no progress; the 416 for from 5000 below
  // behaves the same way.
  EXPECT_FALSE(std::filesystem::exists(app_.cache() / "x"));
  EXPECT_TRUE(ch->messages().empty());
  out = get({{"id", "n"}, {"url", server_.url("/file")}, {"path", "cache:x/y/z"}, {"from", 5000u}});
  EXPECT_EQ(out["status"], 416);
  EXPECT_FALSE(std::filesystem::exists(app_.cache() / "x"));
}

TEST_F(NetTransferTest, DownloadWithoutLengthAndShortBody) {
  auto ch = std::make_shared<RecordingChannel>();
  Json out = get({{"id", "c"}, {"url", server_.url("/chunked")}, {"path", "cache:c"}}, ch);
  EXPECT_EQ(out["status"], 200);
  EXPECT_EQ(read_text(app_.cache() / "c"), "hello world");
  // Without a length, every message carries total 0, and the last one shows the 11 bytes.
  for (const auto& m : ch->messages()) EXPECT_NE(m.find("\"total\":0}"), std::string::npos) << m;
  EXPECT_EQ(ch->messages().back(), progress(11, 0));

  ch = std::make_shared<RecordingChannel>();
  out = get({{"id", "s"}, {"url", server_.url("/short")}, {"path", "cache:s"}}, ch);
  // The cut-off body gives status 0 with empty headers, but the 500 bytes received stay on disk.
  EXPECT_EQ(out, Json::parse(R"({"status":0,"headers":{}})"));
  EXPECT_EQ(read_text(app_.cache() / "s"), pattern(500));
  EXPECT_EQ(ch->messages().back(), progress(0, 1000));  // no last message
}

TEST_F(NetTransferTest, DownloadArgumentErrors) {
  struct {
    Json args;
    const char* want;
  } cases[] = {
      {{{"id", "e"}, {"url", "ftp://127.0.0.1/x"}, {"path", "cache:f"}},
       "error: http · https 주소만 받습니다(ftp)"},
      {{{"id", "e"}, {"url", "127.0.0.1/x"}, {"path", "cache:f"}},
       "error: 주소가 올바르지 않습니다"},
      {{{"id", "e"}, {"url", "ftp://x"}, {"path", "doc:"}},
       "error: 뿌리 자체에는 할 수 없습니다: doc:"},
      {{{"id", "e"}, {"url", "http://x"}, {"path", "tmp:f"}},
       "error: 모르는 뿌리입니다: tmp(doc · cache 만)"},
      {{{"id", "e"}, {"url", "http://x"}, {"path", "cache:f"}, {"from", -1}},
       "error: invalid args `from` for command `http_get_file`: invalid value: integer `-1`, "
       "expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.args), c.want) << c.args.dump();
  Json args = {{"id", "e"}, {"url", "http://x"}, {"path", "cache:f"}};
  // Called without get(), so onProgress is absent and its missing key is reported.
  auto r = call(net::http_get_file, "http_get_file", args);
  EXPECT_EQ(error_of(r),
            "invalid args `onProgress` for command `http_get_file`: command http_get_file missing "
            "required key onProgress");
  // A scheme in capitals passes the check.
  std::string upper = server_.url("/file");
  // "http" becomes "HTTP", and the download still succeeds.
  upper.replace(0, 4, "HTTP");
  EXPECT_EQ(get({{"id", "u"}, {"url", upper}, {"path", "cache:u"}})["status"], 200);
}

TEST_F(NetTransferTest, DownloadStallCancelAndReplace) {
  // Stalled in the body: status 0, the bytes so far stay.
  Json out = get({{"id", "st"}, {"url", server_.url("/stall")}, {"path", "cache:st"}});
  EXPECT_EQ(out["status"], 0);
  EXPECT_EQ(read_text(app_.cache() / "st"), pattern(300));

  auto first = std::async(std::launch::async, [&] {
    return get({{"id", "same"}, {"url", server_.url("/stall")}, {"path", "cache:one"}});
  });
  while (!net_->registered("same")) std::this_thread::sleep_for(1ms);
  auto second = get({{"id", "same"}, {"url", server_.url("/file")}, {"path", "cache:two"}});
  // The job replaced under the same id answers null rather than a status.
  EXPECT_EQ(first.get(), Json(nullptr));
  EXPECT_EQ(second["status"], 200);

  auto job = std::async(std::launch::async, [&] {
    return get({{"id", "k"}, {"url", server_.url("/stall")}, {"path", "cache:k"}});
  });
  while (!net_->registered("k")) std::this_thread::sleep_for(1ms);
  while (read_text(app_.cache() / "k").size() < 300) std::this_thread::sleep_for(1ms);
  // Waiting for all 300 bytes on disk makes the cancel hit in the middle of the body.
  EXPECT_EQ(json_of(call(net::http_cancel, "http_cancel", {{"id", "k"}})), Json(nullptr));
  EXPECT_EQ(job.get(), Json(nullptr));
  EXPECT_EQ(read_text(app_.cache() / "k"), pattern(300));
}

class NetUploadTest : public NetTransferTest {
 protected:
  // Every upload test starts with a 500-byte doc:up.bin.
  void SetUp() override { write_text(app_.doc() / "up.bin", pattern(500)); }
};

TEST_F(NetUploadTest, WholeFileAndRegions) {
  struct {
    const char* name;
    Json region;  // null: none
    std::string sent;
  } cases[] = {
      {"whole", nullptr, pattern(500)},
      {"at the end", {{"offset", 500u}, {"len", 10u}}, ""},
      {"clipped", {{"offset", 100u}, {"len", 1000u}}, pattern(500).substr(100)},
      {"array", Json::array({100u, 50u}), pattern(500).substr(100, 50)},
  };
  for (const auto& c : cases) {
    auto ch = std::make_shared<RecordingChannel>();
    Json args = {{"id", "u"}, {"url", server_.url("/upload")}, {"path", "doc:up.bin"}};
    if (!c.region.is_null()) args["region"] = c.region;
    Json out = put(args, ch);
    EXPECT_EQ(out, Json({{"status", 201}, {"body", "got " + std::to_string(c.sent.size())}}))
        << c.name;
    auto seen = server_.requests().back();
    EXPECT_EQ(seen.method, "PUT") << c.name;
    EXPECT_EQ(seen.body, c.sent) << c.name;
    EXPECT_EQ(seen.header("content-length"), std::to_string(c.sent.size())) << c.name;
    auto m = ch->messages();
    ASSERT_GE(m.size(), 2u) << c.name;
    EXPECT_EQ(m.front(), progress(0, c.sent.size())) << c.name;
    EXPECT_EQ(m.back(), progress(c.sent.size(), c.sent.size())) << c.name;
  }
}

TEST_F(NetUploadTest, ArgumentAndFileErrors) {
  struct {
    Json extra;
    const char* path;
    const char* want;
  } cases[] = {
      {{{"region", {{"offset", 501u}, {"len", 1u}}}}, "doc:up.bin", "error: 구간이 파일 밖입니다"},
      {{{"method", "get"}}, "doc:up.bin", "error: 올리기는 PUT · POST 만(GET)"},
      {{{"method", "p ut"}}, "doc:up.bin", "error: 올리기는 PUT · POST 만(P UT)"},
      {Json::object(), "doc:missing.bin", "error: 올릴 파일이 없습니다: No such file or directory"},
      {{{"region", Json::array({1u})}},
       "doc:up.bin",
       "error: invalid args `region` for command `http_put_file`: invalid length 1, expected "
       "struct Region with 2 elements"},
  };
  for (const auto& c : cases) {
    Json args = {{"id", "e"}, {"url", server_.url("/upload")}, {"path", c.path}};
    args.update(c.extra);
    EXPECT_EQ(put(args), c.want) << args.dump();
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(NetUploadTest, MethodsAndReplies) {
  Json out = put({{"id", "p"},
                  {"url", server_.url("/upload")},
                  {"path", "doc:up.bin"},
                  {"method", "post"},
                  {"headers", {{"X-Note", "n"}}}});
  EXPECT_EQ(out["status"], 201);
  // The method post is sent as POST, and the extra headers object is sent with the request.
  EXPECT_EQ(server_.requests().back().method, "POST");
  EXPECT_EQ(server_.requests().back().header("x-note"), "n");

  out = put({{"id", "p"}, {"url", server_.url("/fail")}, {"path", "doc:up.bin"}});
  // A 500 is a result with its body, not an error.
  EXPECT_EQ(out, Json({{"status", 500}, {"body", "server says no"}}));
  out = put({{"id", "p"}, {"url", server_.url("/badutf8")}, {"path", "doc:up.bin"}});
  EXPECT_EQ(out["body"],
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xF0\x9F\x98\x80");
  out = put({{"id", "p"},
             {"url", server_.url("/upload")},
             {"path", "doc:up.bin"},
             {"headers", {{"bad name", "v"}}}});
  // An invalid header name gives status 0 and an empty body.
  EXPECT_EQ(out, Json({{"status", 0}, {"body", ""}}));
}

TEST_F(NetUploadTest, LateReplyStallsAndCancelStops) {
  auto ch = std::make_shared<RecordingChannel>();
  Json out = put({{"id", "l"}, {"url", server_.url("/late")}, {"path", "doc:up.bin"}}, ch);
  EXPECT_EQ(out, Json({{"status", 0}, {"body", ""}}));
  // The whole file was read before the four-second pause stalled the reply, so 500/500 is the last
  // message.
  EXPECT_EQ(ch->messages().back(), progress(500, 500));  // read whole, then no last message

  // A server that never reads: the body stops moving; cancel ends it.
  write_text(app_.doc() / "big.bin", pattern(64 << 20));
  ch = std::make_shared<RecordingChannel>();
  auto job = std::async(std::launch::async, [&] {
    return put({{"id", "h"}, {"url", server_.url("/hold")}, {"path", "doc:big.bin"}}, ch);
  });
  while (!net_->registered("h")) std::this_thread::sleep_for(1ms);
  // Gives the held upload time to start sending before the cancel.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(json_of(call(net::http_cancel, "http_cancel", {{"id", "h"}})), Json(nullptr));
  EXPECT_EQ(job.get(), Json(nullptr));
  auto m = ch->messages();
  std::this_thread::sleep_for(250ms);
  // Nothing may arrive on the channel after the cancel has returned.
  EXPECT_EQ(ch->messages(), m);  // nothing after the cancel
  EXPECT_EQ(m.front(), progress(0, 64 << 20));
}

}  // namespace
}  // namespace velquin::test
