// `vintrel get -v`: the heads as shown, alone and for whole runs against
// scripted servers (a redirection, a resumed file, a probed mirror).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/wire_trace.hpp"
#include "get_runs.hpp"
#include "support/hostile_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_ca.hpp"

namespace vintrel::testing {
namespace {

TEST(WireTrace, HeadLinesShowOnlyAWholeHeadAndHideProxyCredentials) {
  const struct {
    std::string bytes;
    char mark;
    std::string lines;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", '>', "> GET / HTTP/1.1\n> Host: a\n>\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", '<', "< HTTP/1.1 200 OK\n< Content-Length: 3\n<\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", '<', ""},
      {"GET http://s:80/ HTTP/1.1\r\nproxy-authorization: Basic dTpw\r\n\r\n", '>',
       "> GET http://s:80/ HTTP/1.1\n> proxy-authorization: Basic ****\n>\n"},
      {"HTTP/1.1 200 OK\r\nX: a\x01\r\n\r\n", '<', "< HTTP/1.1 200 OK\n< X: a\\x01\n<\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(apps::head_lines(c.bytes, c.mark), c.lines) << c.bytes;
}

std::string url(const HostileServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// The trace as its blocks, each opened by a "* " line, in sorted order:
// probes run side by side, so their blocks may come in either order.
std::vector<std::string> blocks(const std::string& err) {
  std::vector<std::string> found;
  for (std::size_t at = err.find("* "); at != std::string::npos;) {
    const std::size_t next = err.find("\n* ", at);
    found.push_back(err.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string sent(const HostileServer& server, const std::string& lines, const std::string& mark = "") {
  const std::string port = std::to_string(server.port());
  return "* 127.0.0.1 port " + port + mark + "\n> GET /a.txt HTTP/1.1\n" +
         (mark.empty() ? "> Referer: \n> Host: 127.0.0.1:" + port + "\n" + lines +
                             "> Connection: close\n> Accept: */*\n> Cookie: \n"
                       : "> Host: 127.0.0.1:" + port + "\n> Connection: close\n> Accept: */*\n") +
         ">\n";
}

std::string received(const HostileServer& server, const std::string& lines, const std::string& mark = "") {
  return "* 127.0.0.1 port " + std::to_string(server.port()) + mark + "\n" + lines + "<\n";
}

const std::string ok = "< HTTP/1.1 200 OK\n< Content-Length: 5\n";

TEST(GetVerbose, RedirectionResumeAndProbeShowEveryHeadWithItsConnection) {
  const Script hello = Script().send(http_response(200, "OK", {{"Content-Length", "5"}}, "hello")).close();
  HostileServer target({hello});
  HostileServer mirror({hello});
  const std::string location = url(target, "/a.txt");
  HostileServer moved(
      {Script().send(http_response(302, "Found", {{"Location", location}, {"Content-Length", "0"}}, "")).close()});
  HostileServer cut({Script().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello").close(),
                     Script()
                         .send(http_response(206, "Partial Content",
                                             {{"Content-Range", "bytes 5-9/10"}, {"Content-Length", "5"}}, "world"))
                         .close()});
  HostileServer proxy({hello});
  const std::string proxy_port = std::to_string(proxy.port());
  const std::string proxied = "* 127.0.0.1 port 9, through proxy 127.0.0.1 port " + proxy_port + "\n";
  const struct {
    const char* name;
    std::vector<std::string> urls;
    std::vector<std::string> trace;
  } cases[] = {
      {"redirection",
       {url(moved, "/a.txt")},
       {sent(moved, ""), received(moved, "< HTTP/1.1 302 Found\n< Location: " + location + "\n< Content-Length: 0\n"),
        sent(target, ""), received(target, ok)}},
      {"resume",
       {url(cut, "/a.txt")},
       {sent(cut, ""), received(cut, "< HTTP/1.1 200 OK\n< Content-Length: 10\n"), sent(cut, "> Range: bytes=5-10\n"),
        received(cut, "< HTTP/1.1 206 Partial Content\n< Content-Range: bytes 5-9/10\n< Content-Length: 5\n")}},
      {"probe",
       {url(target, "/a.txt"), "-m", url(mirror, "/a.txt")},
       {sent(target, "", ", probe"), sent(mirror, "", ", probe"), received(target, ok, ", probe"),
        received(mirror, ok, ", probe"), sent(target, ""), received(target, ok)}},
      {"proxy",
       {"--proxy", "http://user:s3cret@127.0.0.1:" + proxy_port, "http://127.0.0.1:9/a.txt"},
       {proxied + "> GET http://127.0.0.1:9/a.txt HTTP/1.1\n> Referer: \n> Host: 127.0.0.1:9\n"
                  "> Proxy-Authorization: Basic ****\n> Connection: close\n> Accept: */*\n> Cookie: \n>\n",
        proxied + ok + "<\n"}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    std::vector<std::string> arguments{"-v", "-d", folder.path().string()};
    arguments.insert(arguments.end(), c.urls.begin(), c.urls.end());
    const ProgramRun run = run_program(get(arguments));
    ASSERT_EQ(run.status, 0) << c.name << "\n" << describe(run);
    std::vector<std::string> trace = c.trace;
    std::sort(trace.begin(), trace.end());
    EXPECT_EQ(blocks(run.err), trace) << c.name << "\n" << describe(run);
    EXPECT_EQ(run.out.find("> "), std::string::npos) << c.name;
  }
}

// A secure connection names its protocol once the handshake has told it.
TEST(GetVerbose, SecureConnectionNamesItsTlsVersion) {
  if (!TestCa::available()) GTEST_SKIP() << "no openssl command";
  const TestCa& ca = TestCa::shared();
  HostileServer server({Script().send(http_response(200, "OK", {{"Content-Length", "5"}}, "hello")).close()},
                       HostileTls{ca.server().chain, ca.server().key});
  TempFolder folder;
  const std::string address = server.url("/a.txt");
  const ProgramRun run = run_program(get({"-v", "--ca-file", ca.ca_cert(), "-d", folder.path().string(), address}));
  ASSERT_EQ(run.status, 0) << describe(run);
  const std::string host = address.substr(8, address.rfind(':') - 8);
  EXPECT_NE(run.err.find("* " + host + " port " + std::to_string(server.port()) + ", TLSv1.3\n" + ok + "<\n"),
            std::string::npos)
      << describe(run);
}

// Without -v the program prints no head.
TEST(GetVerbose, NothingShownWithoutTheOption) {
  HostileServer server({Script().send(http_response(200, "OK", {{"Content-Length", "5"}}, "hello")).close()});
  TempFolder folder;
  const ProgramRun run = run_program(get({"-d", folder.path().string(), url(server, "/a.txt")}));
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.err.find("> GET"), std::string::npos) << describe(run);
  EXPECT_EQ(run.out.find("> GET"), std::string::npos) << describe(run);
}

}  // namespace
}  // namespace vintrel::testing
