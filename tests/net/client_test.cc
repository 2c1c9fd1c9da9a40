// The shared HTTP client on its own: the blocking exchange that the updater
// uses, aborts, a sink that throws, and a client shut down with exchanges
// still in flight.
#include <future>
#include <stdexcept>
#include <thread>

#include "net/http.h"
#include "net/net_fixture.h"

namespace velquin::test {
namespace {

using namespace std::chrono_literals;

class BodySink : public net::Sink {
 public:
  bool on_head(const net::ReplyHead& head) override {
    status = head.status;
    return true;
  }
  bool on_body(const char* data, std::size_t n) override {
    body.append(data, n);
    return true;
  }
  int status = 0;
  std::string body;
};

class ThrowingSink final : public BodySink {
 public:
  bool on_body(const char*, std::size_t) override { throw std::runtime_error("sink fault"); }
};

std::shared_ptr<net::Client> make_client() {
  auto client = net::Client::create();
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return client ? *client : nullptr;
}

net::Request get(std::string url) {
  net::Request req;
  req.method = "GET";
  req.url = std::move(url);
  return req;
}

void wait_held(const HoldServer& hold, int n) {
  for (int waited = 0; hold.held() < n && waited < 60000; ++waited)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(hold.held(), n);
}

TEST(NetClient, BlockingExchangeAndItsEnds) {
  HttpServer server([](Conn& c, const HttpRequest&) { c.write(reply(200, "body")); });
  auto client = make_client();
  net::Abort abort;
  BodySink sink;
  EXPECT_EQ(client->exchange(get(server.url("/a")), sink, abort), net::Sent::complete);
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.body, "body");

  // A fault in the sink fails that exchange only.
  ThrowingSink bad;
  EXPECT_EQ(client->exchange(get(server.url("/b")), bad, abort), net::Sent::failed);
  BodySink again;
  EXPECT_EQ(client->exchange(get(server.url("/c")), again, abort), net::Sent::complete);

  // An abort asked for before the exchange ends it before anything is sent.
  net::Abort early;
  early.request();
  BodySink unsent;
  EXPECT_EQ(client->exchange(get(server.url("/d")), unsent, early), net::Sent::aborted);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(NetClient, AbortWakesABlockedExchange) {
  HoldServer hold;
  auto client = make_client();
  net::Abort abort;
  auto sent = std::async(std::launch::async, [&] {
    BodySink sink;
    return client->exchange(get(hold.url("/wait")), sink, abort);
  });
  wait_held(hold, 1);
  abort.request();
  EXPECT_EQ(sent.get(), net::Sent::aborted);
}

TEST(NetClient, ShutdownEndsWhatIsInFlight) {
  HoldServer hold;
  auto client = make_client();
  std::promise<net::Sent> ended;
  auto sink = std::make_shared<BodySink>();
  auto exchange =
      client->start(get(hold.url("/wait")), sink, [&ended](net::Sent s) { ended.set_value(s); });
  wait_held(hold, 1);
  client.reset();
  EXPECT_EQ(ended.get_future().get(), net::Sent::aborted);
  exchange->abort();  // a handle that outlives its client does no harm
}

}  // namespace
}  // namespace velquin::test
