// Socket elements through a proxy: a real one (tinyproxy) opens a tunnel
// the secure session runs through; proxies that refuse or babble end the
// element with what the user needs to know, naming the proxy.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/proxy.hpp"
#include "platform/tls_sockets_rig.hpp"
#include "support/tinyproxy.hpp"

namespace vintrel::platform {
namespace {

using namespace tls_sockets_rig;
using testing::TinyProxy;

ProxySettings through(const std::string& url) {
  std::string error;
  ProxySettings settings;
  settings.http = parse_proxy_url(url, error);
  settings.https = settings.http;
  EXPECT_TRUE(settings.http) << error;
  return settings;
}

TEST_F(TlsSockets, TunnelThroughARealProxyCarriesTheSecureTransfer) {
  if (!TinyProxy::available()) GTEST_SKIP() << TinyProxy::why_unavailable();
  const std::string body = testing::random_bytes(300 * 1024 + 5, 11);
  auto server = serve(TestCa::shared().server(), body);
  TinyProxy proxy;
  Rig rig(trusting_test_ca(), {}, through(proxy.url()));

  ASSERT_TRUE(rig.exchange("localhost", server->port()));
  ASSERT_TRUE(rig.recorder->errors.empty()) << rig.recorder->errors.front().Description;
  EXPECT_EQ(rig.recorder->log.front(), 'C');
  EXPECT_EQ(rig.recorder->log.back(), 'X');
  const std::string& received = rig.recorder->received;
  ASSERT_GE(received.size(), body.size());
  EXPECT_EQ(received.substr(received.size() - body.size()), body);
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"CONNECT localhost:" + std::to_string(server->port()) + " HTTP/1.1"});
}

// The proxy's answer, dribbled a byte at a time, and what the element ends
// with. The server's name is never resolved here: the proxy does that.
struct Refusal {
  std::string answer;
  std::int16_t number;
  std::string description;
};

TEST(ProxyTunnel, RefusalsEndTheElementNamingTheProxy) {
  const std::string found =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n";
  const std::vector<Refusal> cases = {
      {found, 407, "refused the tunnel to nowhere.test:443: 407 Proxy Authentication Required"},
      {"HTTP/1.0 502\r\n\r\n", 502, "refused the tunnel to nowhere.test:443: 502"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", proxy_answer_unreadable,
       "gave an unreadable answer to the tunnel request for nowhere.test:443"},
      {"HTTP/1.1 200 Connection", sck_err::reset, "ended the connection before answering the tunnel request"},
  };
  for (const Refusal& c : cases) {
    HostileServer proxy({Script().send(c.answer, 1).close()});
    Rig rig({}, {}, through("http://user:secret@127.0.0.1:" + std::to_string(proxy.port())));
    ASSERT_TRUE(rig.exchange("nowhere.test", 443));
    ASSERT_EQ(rig.recorder->log, "E") << c.answer;
    const SocketError& error = rig.recorder->errors.front();
    EXPECT_EQ(error.Number, c.number);
    EXPECT_EQ(error.Description, "Proxy 127.0.0.1:" + std::to_string(proxy.port()) + " " + c.description);
    EXPECT_EQ(is_proxy_refusal(error.Number), c.number != sck_err::reset);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0],
              "CONNECT nowhere.test:443 HTTP/1.1\r\nHost: nowhere.test:443\r\n"
              "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
  }
}

}  // namespace
}  // namespace vintrel::platform
