// `vintrel get` behind a proxy, as users set one: the environment or the
// command line, Debian's tinyproxy forwarding plain requests and tunnelling
// https, and a hostile proxy of our own that records what it is sent and
// answers as a refusing proxy does.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "get_runs.hpp"
#include "support/hostile_server.hpp"
#include "support/test_ca.hpp"
#include "support/tinyproxy.hpp"

namespace vintrel::testing {
namespace {

#define REQUIRE_PROXY_AND_SERVER() \
  REQUIRE_NGINX();                 \
  if (!TinyProxy::available()) GTEST_SKIP() << TinyProxy::why_unavailable()

ChildProcess::Options with_environment(std::vector<std::string> variables) {
  ChildProcess::Options options;
  options.environment = std::move(variables);
  return options;
}

// A loopback port where nothing listens.
std::uint16_t closed_port() {
  HostileServer gone({Script().close()});
  return gone.port();
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(GetProxy, PlainDownloadsResumesRedirectsAndProbesGoThroughTheProxy) {
  REQUIRE_PROXY_AND_SERVER();
  NginxOptions options;
  options.extra_locations = {"location = /moved { return 302 /target.bin; }"};
  NginxServer server(options);
  const std::string whole = serve(server, "whole.bin", 300 * KiB + 3, 41);
  const std::string half = serve(server, "half.bin", 200 * KiB + 1, 42);
  const std::string target = serve(server, "target.bin", 50 * KiB, 43);
  server.start();
  TinyProxy proxy;
  TempFolder folder;
  write_file(folder.file("half.bin"), half.substr(0, half.size() / 2));

  const ProgramRun run =
      run_program(get({"-c", "-d", folder.path().string(), server.url("/whole.bin"), "-m",
                       server.url("/whole.bin?mirror"), server.url("/half.bin"), server.url("/moved")}),
                  with_environment({"http_proxy=" + proxy.url()}));

  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_TRUE(holds(folder.file("whole.bin"), whole));
  EXPECT_TRUE(holds(folder.file("half.bin"), half));
  EXPECT_TRUE(holds(folder.file("target.bin"), target));
  // Everything the server saw came through the proxy, named in full there.
  const auto requests = proxy.requests();
  const auto log = server.wait_for_access_log(6);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  for (const AccessLogEntry& entry : log) {
    const std::string path = entry.request.substr(4, entry.request.rfind(' ') - 4);
    EXPECT_TRUE(contains(requests, "GET " + origin + path + " HTTP/1.1")) << entry.request;
  }
  EXPECT_TRUE(contains(requests, "GET " + origin + "/whole.bin?mirror HTTP/1.1")) << "the mirror's probe";
  EXPECT_TRUE(contains(requests, "GET " + origin + "/target.bin HTTP/1.1")) << "the redirection's target";
  // The Range reached the server.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const AccessLogEntry& e) {
    return e.request == "GET /half.bin HTTP/1.1" &&
           e.range.starts_with("bytes=" + std::to_string(half.size() / 2) + "-") && e.status == 206;
  })) << server.error_log();
}

TEST(GetProxy, HttpsGoesThroughATunnel) {
  REQUIRE_PROXY_AND_SERVER();
  if (!TestCa::available()) GTEST_SKIP() << "no openssl command";
  NginxOptions options;
  options.tls_cert = TestCa::shared().server().chain;
  options.tls_key = TestCa::shared().server().key;
  NginxServer server(options);
  const std::string content = serve(server, "secure.bin", 1 * MiB + 7, 44);
  server.start();
  TinyProxy proxy;
  TempFolder folder;

  const ProgramRun run = run_program(
      get({"--ca-file", TestCa::shared().ca_cert(), "-d", folder.path().string(), server.url("/secure.bin")}),
      with_environment({"https_proxy=" + proxy.url(), "http_proxy=http://127.0.0.1:1"}));

  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_TRUE(holds(folder.file("secure.bin"), content));
  const auto requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  for (const std::string& line : requests) {
    EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
  }
}

// no_proxy sends a host past a proxy that is not even there; --proxy and
// --no-proxy win over the environment.
TEST(GetProxy, HostsOnTheNoProxyListGoDirectAndTheCommandLineWins) {
  REQUIRE_PROXY_AND_SERVER();
  NginxServer server;
  const std::string content = serve(server, "file.bin", 10 * KiB, 45);
  server.start();
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  const std::string port = std::to_string(server.port());
  for (const std::string& no_proxy :
       std::vector<std::string>{"127.0.0.0/8", "127.0.0.1:" + port, "localhost,127.0.0.1", "*"}) {
    TempFolder folder;
    const ProgramRun run = run_program(get({"--tries", "2", "-d", folder.path().string(), server.url("/file.bin")}),
                                       with_environment({"http_proxy=" + dead, "no_proxy=" + no_proxy}));
    EXPECT_EQ(run.status, 0) << no_proxy << "\n" << describe(run);
  }

  TinyProxy proxy;
  TempFolder folder;
  const ProgramRun run = run_program(
      get({"--proxy", proxy.url(), "--no-proxy", "example.org", "-d", folder.path().string(), server.url("/file.bin")}),
      with_environment({"http_proxy=" + dead, "no_proxy=127.0.0.1"}));
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_TRUE(holds(folder.file("file.bin"), content));
  EXPECT_TRUE(contains(proxy.requests(), "GET http://127.0.0.1:" + port + "/file.bin HTTP/1.1"));
}

// What the proxy receives, byte for byte: the server named in full, the
// credentials as Basic, and otherwise the request a server gets. The
// password shows nowhere in what the program prints.
TEST(GetProxy, RequestNamesTheServerInFullAndCredentialsStaySecret) {
  HostileServer proxy({Script().send(http_response(200, "OK", {{"Content-Length", "5"}}, "hello")).close()});
  TempFolder folder;
  const ProgramRun run = run_program(get({"--proxy", "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()),
                                          "-d", folder.path().string(), "http://127.0.0.1:9/file.txt"}));

  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(read_file(folder.file("file.txt")), "hello");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "GET http://127.0.0.1:9/file.txt HTTP/1.1\r\nReferer: \r\nHost: 127.0.0.1:9\r\n"
            "Proxy-Authorization: Basic dXNlcjpzM2NyZXQ=\r\nConnection: close\r\nAccept: */*\r\nCookie: \r\n\r\n");
  for (const std::string secret : {"s3cret", "dXNlcjpzM2NyZXQ="}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos);
    EXPECT_EQ(run.err.find(secret), std::string::npos);
  }
}

TEST(GetProxy, RefusedTunnelStopsTheFileWithTheProxysAnswer) {
  HostileServer proxy(
      {Script().send(http_response(407, "Proxy Authentication Required",
                                   {{"Proxy-Authenticate", "Basic realm=\"corp\""}, {"Content-Length", "0"}}, ""))});
  const std::string label = "127.0.0.1:" + std::to_string(proxy.port());
  TempFolder folder;
  const ProgramRun run = run_program(get({"--tries", "5", "-d", folder.path().string(), "https://files.test/a.bin"}),
                                     with_environment({"https_proxy=http://" + label}));

  EXPECT_NE(run.status, 0) << describe(run);
  EXPECT_NE(run.err.find("407"), std::string::npos) << describe(run);
  EXPECT_NE(run.err.find("Proxy " + label + " refused the tunnel to files.test:443: 407 Proxy Authentication Required"),
            std::string::npos)
      << describe(run);
  // Asking again gets the same answer: the file stops at once.
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_FALSE(std::filesystem::exists(folder.file("a.bin")));
}

TEST(GetProxy, ProxyDownIsRetriedThenReportedNamingIt) {
  const std::string label = "127.0.0.1:" + std::to_string(closed_port());
  TempFolder folder;
  const ProgramRun run = run_program(get({"--tries", "2", "-d", folder.path().string(), "http://files.test/a.bin"}),
                                     with_environment({"http_proxy=http://" + label}));

  EXPECT_NE(run.status, 0) << describe(run);
  EXPECT_GE(count(run.out + run.err, "(proxy " + label + ") (error 10061)"), 2u) << describe(run);
}

TEST(GetProxy, AProxyThatCannotBeUsedIsAUsageError) {
  const ProgramRun run = run_program(get({"-d", "/tmp", "http://127.0.0.1:9/x"}),
                                     with_environment({"https_proxy=socks5://user:s3cret@127.0.0.1:1080"}));
  EXPECT_EQ(run.status, 2) << describe(run);
  EXPECT_NE(run.err.find("https_proxy: unsupported proxy scheme \"socks5\""), std::string::npos) << describe(run);
  EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace vintrel::testing
