// http_request and http_cancel against a loopback server.
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "net/net_fixture.h"

namespace velquin::test {
namespace {

using namespace std::chrono_literals;

// Unknown paths such as /plain fall through to the five-byte hello reply that several tests
// expect.
void route(Conn& c, const HttpRequest& r) {
  if (r.path == "/echo") {
    Json headers = Json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    // Echoing method, headers and body as JSON lets a test read what the client actually sent from
    // the reply body.
    Json out = {{"method", r.method}, {"headers", headers}, {"body", r.body}};
    c.write(reply(200, out.dump(), {{"Content-Type", "application/json"}}));
  } else if (r.path == "/404") {
    c.write(reply(404, "missing", {{"Content-Type", "text/plain"}}));
  } else if (r.path == "/size") {
    // /size?n=N streams N bytes of 'a' in blocks of up to 1 MiB; n=67108865 is 64 full blocks and
    // then one byte, and a failed write ends the loop.
    std::uint64_t n = std::stoull(r.param("n"));
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n");
    std::string block(1 << 20, 'a');
    while (n > 0) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, block.size()));
      if (!c.write(std::string_view(block).substr(0, k))) return;
      n -= k;
    }
  } else if (r.path == "/never") {
    c.hold();
  } else if (r.path == "/trickle") {
    // Ten bytes announced, one sent, the rest never.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nx");
    c.hold();
  } else if (r.path == "/headers") {
    // One name sent twice, a value with non-ASCII bytes, and a 50000-byte value, each checked
    // against the head the client builds.
    c.write(
        "HTTP/1.1 200 OK\r\nX-Twice: one\r\nX-Twice: two\r\nX-Bin: caf\xC3\xA9\r\n"
        "Content-Type: text/plain\r\nX-Big: " +
        std::string(50000, 'b') + "\r\nContent-Length: 2\r\n\r\nok");
  } else if (r.path == "/huge-header") {
    // A 300000-byte header, used to push the client past its header limit.
    c.write("HTTP/1.1 200 OK\r\nX-Huge: " + std::string(300000, 'h') +
            "\r\nContent-Length: 2\r\n\r\nok");
  } else {
    c.write(reply(200, "hello", {{"Content-Type", "text/plain"}}));
  }
}

class NetRequestTest : public NetTest {
 protected:
  HttpServer server_{route};
};

TEST_F(NetRequestTest, FrameOfASimpleGet) {
  auto f = request_frame({{"x-url", server_.url("/plain")}});
  // Header names arrive lowercased and the head's keys are sorted.
  EXPECT_EQ(f.head_text,
            R"({"headers":{"content-length":"5","content-type":"text/plain"},"status":200})");
  EXPECT_EQ(f.body, "hello");
  EXPECT_EQ(server_.requests().back().method, "GET");
}

TEST_F(NetRequestTest, MethodHandling) {
  struct {
    const char* method;  // nullptr: no x-method
    const char* want;    // the method seen by the server, or an error text
    bool error;
  } cases[] = {
      {nullptr, "GET", false},
      {"post", "POST", false},
      {"%zz", "GET", false},
      {"pAtCh", "PATCH", false},
      {"", "요청 방법이 틀립니다", true},
      {"a%20b", "요청 방법이 틀립니다", true},
      {"a b", "요청 방법이 틀립니다", true},
  };
  for (const auto& c : cases) {
    ipc::Headers h = {{"x-url", server_.url("/echo")}};
    if (c.method) h.emplace_back("x-method", c.method);
    // Each case must take the same path through request(), so the headers are built afresh per
    // case.
    auto r = request(h);
    if (c.error) {
      EXPECT_EQ(error_of(r), c.want) << c.method;
      continue;
    }
    ASSERT_TRUE(r) << error_of(r);
    auto f = frame_of(bytes_of(r));
    EXPECT_EQ(Json::parse(f.body)["method"], c.want) << (c.method ? c.method : "none");
  }
}

// x-headers carries a percent-encoded JSON object of string values; an array, a number value or
// trailing text fails as not JSON, while raw non-ASCII, the cut escape %7 and %FF fail earlier as
// bad form; trailing space and newline are accepted.
TEST_F(NetRequestTest, ExtraHeaders) {
  struct {
    const char* value;
    const char* error;  // "" when sent
  } cases[] = {
      {"%7B%7D", ""},
      {"%7B%22x-one%22%3A%221%22%2C%22x-one%22%3A%222%22%7D", ""},
      {"%7B%22X-Two%22%3A%22v%22%7D%20%0A", ""},
      {"%5B%5D", "x-headers 가 JSON 이 아닙니다"},
      {"%7B%22a%22%3A1%7D", "x-headers 가 JSON 이 아닙니다"},
      {"%7B%7D%20x", "x-headers 가 JSON 이 아닙니다"},
      {"{\"a\":\"\xC3\xA9\"}", "x-headers 의 꼴이 틀립니다"},
      {"%7", "x-headers 의 꼴이 틀립니다"},
      {"%FF", "x-headers 의 꼴이 틀립니다"},
  };
  for (const auto& c : cases) {
    auto r = request({{"x-url", server_.url("/echo")}, {"x-headers", c.value}});
    if (*c.error) {
      EXPECT_EQ(error_of(r), c.error) << c.value;
      continue;
    }
    ASSERT_TRUE(r) << c.value << ": " << error_of(r);
    EXPECT_EQ(frame_of(bytes_of(r)).head["status"], 200) << c.value;
  }
  auto seen = server_.requests();
  // Only the three accepted cases reach the server, in order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_header("x-one"));
  // A name given twice keeps its last value.
  EXPECT_EQ(seen[1].header("x-one"), "2");
  EXPECT_EQ(seen[2].header("x-two"), "v");
}

TEST_F(NetRequestTest, InvalidRequestHeaderFailsWhenSent) {
  // A header name with a space, and below a value with CRLF in it, still give a successful
  // command, but with status 0, no headers, and nothing reaching the server.
  auto r =
      request({{"x-url", server_.url("/echo")}, {"x-headers", "%7B%22bad%20name%22%3A%22v%22%7D"}});
  ASSERT_TRUE(r) << error_of(r);
  auto f = frame_of(bytes_of(r));
  EXPECT_EQ(f.head_text, R"({"headers":{},"status":0})");
  f = request_frame({{"x-url", server_.url("/echo")},
                     {"x-headers", "%7B%22X-A%22%3A%22v%5Cr%5CnX-B%3A%20w%22%7D"}});
  EXPECT_EQ(f.head_text, R"({"headers":{},"status":0})");
  EXPECT_TRUE(server_.requests().empty());
}

// The cases fix the order of checks: x-url present, then x-headers, then the URL and its scheme,
// and only then x-method.
TEST_F(NetRequestTest, ErrorsComeInTheirOrder) {
  struct {
    ipc::Headers headers;
    const char* want;
  } cases[] = {
      {{{"x-headers", "%5B%5D"}}, "머리 x-url 가 없습니다"},
      {{{"x-url", "nota url"}, {"x-headers", "%5B%5D"}}, "x-headers 가 JSON 이 아닙니다"},
      {{{"x-url", "ftp://x/"}, {"x-method", "a%20b"}}, "http · https 주소만 받습니다(ftp)"},
      {{{"x-url", "nota url"}, {"x-method", "a%20b"}}, "주소가 올바르지 않습니다"},
      {{{"x-url", "http://x/"}, {"x-method", "a%20b"}}, "요청 방법이 틀립니다"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(request(c.headers)), c.want);
}

// Raw bytes go out as they are, NUL included, with content-length 4 and no content-type; a JSON
// body sends nothing with content-length 0; a GET with no body sends no content-length at all.
TEST_F(NetRequestTest, RawBodyIsSentAndJsonBodyIsNot) {
  auto f = request_frame({{"x-url", server_.url("/echo")}, {"x-method", "PUT"}},
                         pelk::Bytes{'a', 'b', 0, 'c'});
  EXPECT_EQ(Json::parse(f.body)["body"], std::string("ab\0c", 4));
  EXPECT_EQ(server_.requests().back().header("content-length"), "4");
  EXPECT_FALSE(server_.requests().back().has_header("content-type"));
  f = request_frame({{"x-url", server_.url("/echo")}, {"x-method", "POST"}}, Json::object());
  EXPECT_EQ(Json::parse(f.body)["body"], "");
  EXPECT_EQ(server_.requests().back().header("content-length"), "0");
  request_frame({{"x-url", server_.url("/echo")}});
  EXPECT_FALSE(server_.requests().back().has_header("content-length"));
}

TEST_F(NetRequestTest, StatusOfAnyKindIsAResult) {
  auto f = request_frame({{"x-url", server_.url("/404")}});
  EXPECT_EQ(f.head["status"], 404);
  EXPECT_EQ(f.body, "missing");
  // HEAD gives status 200 and an empty body.
  f = request_frame({{"x-url", server_.url("/plain")}, {"x-method", "HEAD"}});
  EXPECT_EQ(f.head["status"], 200);
  EXPECT_EQ(f.body, "");
}

TEST_F(NetRequestTest, ReplyHeadersAsTheHeadShowsThem) {
  auto f = request_frame({{"x-url", server_.url("/headers")}});
  // Of the two X-Twice values the last is kept, x-bin is left out for its non-ASCII value, and the
  // 50000-byte value is kept whole.
  EXPECT_EQ(f.head["headers"]["x-twice"], "two");
  EXPECT_FALSE(f.head["headers"].contains("x-bin"));
  EXPECT_EQ(f.head["headers"]["x-big"].get<std::string>().size(), 50000u);
  // Names come in ascending byte order.
  std::string prev;
  for (auto it = f.head["headers"].begin(); it != f.head["headers"].end(); ++it) {
    // Starting from the empty string, EXPECT_LT also forbids any name appearing twice.
    EXPECT_LT(prev, it.key());
    prev = it.key();
  }
  // A header past the client's limit fails the exchange.
  f = request_frame({{"x-url", server_.url("/huge-header")}});
  EXPECT_EQ(f.head["status"], 0);
}

TEST_F(NetRequestTest, BodyCapIs64MiB) {
  // Exactly 64 MiB, 67108864 bytes, passes; one byte more gives status 0 and an empty body.
  auto f = request_frame({{"x-url", server_.url("/size?n=67108864")}});
  EXPECT_EQ(f.head["status"], 200);
  EXPECT_EQ(f.body.size(), 67108864u);
  f = request_frame({{"x-url", server_.url("/size?n=67108865")}});
  EXPECT_EQ(f.head_text, R"({"headers":{},"status":0})");
  EXPECT_EQ(f.body.size(), 0u);
}

TEST_F(NetRequestTest, AServerThatNeverAnswersStalls) {
  // The default two-second stall ends a request that gets no reply, and its id is no longer
  // registered afterwards; /trickle stalls after 1 of its 10 bytes.
  auto f = request_frame({{"x-url", server_.url("/never")}, {"x-id", "n"}});
  EXPECT_EQ(f.head_text, R"({"headers":{},"status":0})");
  EXPECT_FALSE(net_->registered("n"));
  f = request_frame({{"x-url", server_.url("/trickle")}});
  EXPECT_EQ(f.head["status"], 0);
}

TEST_F(NetRequestTest, RefusedConnectionFails) {
  std::string url;
  {
    // Once this server is destroyed at the end of the block, its port refuses connections.
    HttpServer gone(route);
    url = gone.url("/x");
  }
  auto f = request_frame({{"x-url", url}});
  EXPECT_EQ(f.head_text, R"({"headers":{},"status":0})");
}

TEST_F(NetRequestTest, TwoJobsUnderOneId) {
  // Waiting until "dup" is registered makes sure the first job is in flight before the second one
  // reuses the id, which cancels the first.
  auto first = std::async(std::launch::async, [&] {
    return request_frame({{"x-url", server_.url("/never")}, {"x-id", "dup"}});
  });
  while (!net_->registered("dup")) std::this_thread::sleep_for(1ms);
  auto second = request_frame({{"x-url", server_.url("/plain")}, {"x-id", "dup"}});
  EXPECT_EQ(second.head["status"], 200);
  auto f = first.get();
  EXPECT_EQ(f.head_text, R"({"cancelled":true,"headers":{},"status":0})");
  EXPECT_EQ(f.body, "");
}

TEST_F(NetRequestTest, CancelByIdAndAfterCompletion) {
  auto job = std::async(std::launch::async, [&] {
    return request_frame({{"x-url", server_.url("/trickle")}, {"x-id", "c"}});
  });
  while (!net_->registered("c")) std::this_thread::sleep_for(1ms);
  // Cancelling a job in flight answers null; the job itself ends with cancelled set in its head.
  auto r = call(net::http_cancel, "http_cancel", {{"id", "c"}});
  EXPECT_EQ(json_of(r), Json(nullptr));
  EXPECT_EQ(job.get().head["cancelled"], true);

  // After completion, and for an unknown id: null, nothing changes.
  auto f = request_frame({{"x-url", server_.url("/plain")}, {"x-id", "c"}});
  EXPECT_EQ(json_of(call(net::http_cancel, "http_cancel", {{"id", "c"}})), Json(nullptr));
  EXPECT_EQ(json_of(call(net::http_cancel, "http_cancel", {{"id", "other"}})), Json(nullptr));
  EXPECT_EQ(f.head["status"], 200);
  // A missing id is an argument error rather than a null answer.
  EXPECT_EQ(error_of(call(net::http_cancel, "http_cancel", Json::object())),
            "invalid args `id` for command `http_cancel`: command http_cancel missing required "
            "key id");
}

TEST_F(NetRequestTest, ConnectionsAreReused) {
  for (int i = 0; i < 3; ++i) request_frame({{"x-url", server_.url("/plain")}});
  // Three requests in a row over a single connection show that it is kept alive.
  EXPECT_EQ(server_.connections(), 1);
}

// Through the router a waiting transfer holds no thread: the command returns
// at once and answers through its responder when its job ends.
class NetWaitingTest : public NetTest {
 protected:
  // A two-minute stall keeps the 200 held jobs from ending on their own before they are cancelled.
  NetWaitingTest() : NetTest(std::chrono::minutes(2)) {}

  // Counts the entries of /proc/self/task, one per thread of this process on Linux.
  static int threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  }
};

TEST_F(NetWaitingTest, WaitingJobsAnswerLaterAndHoldNoThread) {
  constexpr int kJobs = 200;
  HoldServer hold;
  const int before = threads();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heads;
  for (int i = 0; i < kJobs; ++i) {
    ipc::Invocation inv;
    inv.cmd = "http_request";
    inv.payload = pelk::Bytes{};
    inv.headers = {{"x-url", hold.url("/h")}, {"x-id", "w" + std::to_string(i)}};
    inv.app = &app_;
    // respond runs on other threads, so heads is guarded by mu and every call wakes the waiter.
    inv.respond = [&](ipc::CommandResult r) {
      std::lock_guard l(mu);
      heads.push_back(r ? frame_of(bytes_of(r)).head_text : r.error());
      cv.notify_all();
    };
    (void)net::http_request(inv);  // the answer comes through respond
  }
  // Waits up to 60000 one-millisecond sleeps for held() to reach all 200, so every job is in
  // flight before threads are counted.
  for (int waited = 0; hold.held() < kJobs && waited < 60000; ++waited)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(hold.held(), kJobs);
  // A thread per job would add 200.
  EXPECT_LT(threads() - before, 10);
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(heads.empty());
  }
  // Each cancel should fire that job's responder with a cancelled frame, and the wait below ends
  // only once all 200 answers are in.
  for (int i = 0; i < kJobs; ++i) net_->cancel("w" + std::to_string(i));
  std::unique_lock l(mu);
  cv.wait(l, [&] { return heads.size() == kJobs; });
  for (const auto& h : heads) EXPECT_EQ(h, R"({"cancelled":true,"headers":{},"status":0})");
}

}  // namespace
}  // namespace velquin::test
