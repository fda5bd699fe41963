// `vintrel host` as a script drives it: the built program in a child
// process, JSON lines through its standard input and output, a real nginx
// on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "support/hostile_server.hpp"
#include "support/nginx_server.hpp"
#include "support/server_process.hpp"
#include "support/temp_folder.hpp"

namespace vintrel::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

ChildProcess::Options with_input() {
  ChildProcess::Options options;
  options.input_pipe = true;
  return options;
}

std::vector<Json> lines_of(const std::string& out) {
  std::vector<Json> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(Json::parse(out.substr(begin, end - begin)));
  return lines;
}

bool has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

TEST(HostProgram, DownloadsAFileThroughJsonLinesAndEndsAtEndOfInput) {
  if (!NginxServer::available()) GTEST_SKIP() << NginxServer::why_unavailable();
  NginxServer server;
  make_file(server.file("a.bin"), 200 * 1024, 11);
  server.start();
  TempFolder folder;
  ChildProcess host({VINTREL_PROGRAM, "host", "--tick-interval", "20"}, with_input());
  const auto send = [&](const Json& request) { host.write_input(request.dump() + "\n"); };

  send({{"id", 1}, {"op", "page"}, {"url", "http://page.test/get.html"}, {"cookie", "who=me"}});
  send({{"id", 2}, {"op", "call"}, {"name", "AddFile"}, {"args", {server.url("/a.bin")}}});
  send({{"id", 3}, {"op", "call"}, {"name", "StartQueue"}});
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), R"("event":"FolderDialog")"); }, 10s)) << host.out();
  send({{"id", 4}, {"op", "folder"}, {"folder", folder.path().string()}});
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), R"("event":"OnFileComplete")"); }, 20s))
      << host.out() << host.err();
  host.write_input("this is not JSON\n");
  send({{"id", 5}, {"op", "get"}, {"path", "DownloadFiles(1).contentlength"}});
  send({{"id", 6}, {"op", "call"}, {"name", "GotoFile"}, {"args", {2}}});
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), R"({"id":6,)"); }, 10s)) << host.out();
  host.close_input();
  ASSERT_EQ(host.wait_for_exit(10s), 0) << host.out() << host.err();

  const std::vector<Json> lines = lines_of(host.out());
  std::vector<std::string> events;
  std::vector<Json> answers;
  for (const Json& line : lines) {
    if (line.contains("event")) events.push_back(line["event"]);
    if (line.contains("id")) answers.push_back(line);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "FolderDialog");
  EXPECT_EQ(events.back(), "OnTransferComplete");
  EXPECT_NE(std::find(events.begin(), events.end(), "OnFileComplete"), events.end());
  // One answer per request, in order, the folder's before StartQueue's; the
  // line that was not JSON answered with no id.
  std::vector<Json> ids;
  for (const Json& answer : answers) ids.push_back(answer["id"]);
  EXPECT_EQ(ids, (std::vector<Json>{1, 2, 4, 3, nullptr, 5, 6}));
  EXPECT_EQ(answers[4]["error"]["number"], 1000);
  EXPECT_EQ(answers[5]["result"], 200 * 1024.0);

  EXPECT_EQ(read_file(folder.file("a.bin")), read_file(server.file("a.bin")));
  const auto log = server.wait_for_access_log(1);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().referer, "http://page.test/get.html");
  EXPECT_EQ(log.back().cookie, "who=me");
}

// The host and the web container reach servers as `vintrel get` does: the
// environment's proxy unless the command line names one.
TEST(HostProgram, GoesThroughTheEnvironmentsProxy) {
  HostileServer proxy({Script().send(http_response(200, "OK", {{"Content-Length", "5"}}, "hello")).close()});
  TempFolder folder;
  ChildProcess::Options options = with_input();
  options.environment = {"http_proxy=http://127.0.0.1:" + std::to_string(proxy.port())};
  ChildProcess host({VINTREL_PROGRAM, "host", "--tick-interval", "20", "-d", folder.path().string()}, options);
  host.write_input(R"({"id":1,"op":"call","name":"AddFile","args":["http://files.test/a.txt"]})"
                   "\n"
                   R"({"id":2,"op":"call","name":"StartQueue"})"
                   "\n");
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), R"("event":"OnFileComplete")"); }, 20s))
      << host.out() << host.err();
  host.close_input();
  EXPECT_EQ(host.wait_for_exit(10s), 0) << host.out() << host.err();
  EXPECT_EQ(read_file(folder.file("a.txt")), "hello");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://files.test:80/a.txt HTTP/1.1\r\n", 0), 0u) << proxy.requests()[0];

  for (const char* command : {"host", "serve"}) {
    ChildProcess refused(
        {VINTREL_PROGRAM, command, "-d", folder.path().string(), "--proxy", "ftp://user:s3cret@127.0.0.1:21"});
    EXPECT_EQ(refused.wait_for_exit(10s), 2) << command << refused.err();
    EXPECT_TRUE(has(refused.err(), "--proxy: unsupported proxy scheme")) << refused.err();
    EXPECT_FALSE(has(refused.err(), "s3cret"));
  }
}

// The added lines given to the host go into every request its control
// sends; a bad one stops host and serve before they start.
TEST(HostProgram, AddedHeaderLinesGoOutWithEveryRequest) {
  HostileServer server({Script().send(http_response(200, "OK", {{"Content-Length", "5"}}, "hello")).close()});
  TempFolder folder;
  ChildProcess host({VINTREL_PROGRAM, "host", "--tick-interval", "20", "-d", folder.path().string(), "--user-agent",
                     "script/1", "-H", "X-Trace: 7"},
                    with_input());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a.txt";
  host.write_input(R"({"id":1,"op":"call","name":"AddFile","args":[")" + url + "\"]}\n" +
                   R"({"id":2,"op":"call","name":"StartQueue"})" + "\n");
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), R"("event":"OnFileComplete")"); }, 20s))
      << host.out() << host.err();
  host.close_input();
  EXPECT_EQ(host.wait_for_exit(10s), 0) << host.out() << host.err();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].ends_with("Cookie: \r\nUser-Agent: script/1\r\nX-Trace: 7\r\n\r\n"))
      << server.requests()[0];

  for (const char* command : {"host", "serve"}) {
    ChildProcess refused({VINTREL_PROGRAM, command, "-d", folder.path().string(), "-H", "Range: bytes=0-"});
    EXPECT_EQ(refused.wait_for_exit(10s), 2) << command << refused.err();
    EXPECT_TRUE(has(refused.err(), "--header: Range is written by Vintrel itself")) << refused.err();
  }
}

// A script that counts nothing still sees an end: the control gives an
// unreachable server up after maxTries attempts, as a missing file.
TEST(HostProgram, AnUnreachableServerIsGivenUpAfterMaxTries) {
  TempFolder folder;
  const std::string url = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/nobody.bin";
  ChildProcess host({VINTREL_PROGRAM, "host", "--tick-interval", "20", "-d", folder.path().string()}, with_input());
  const auto send = [&](const Json& request) { host.write_input(request.dump() + "\n"); };
  send({{"id", 1}, {"op", "put"}, {"name", "maxTries"}, {"value", 3}});
  send({{"id", 2}, {"op", "call"}, {"name", "AddFile"}, {"args", {url}}});
  send({{"id", 3}, {"op", "call"}, {"name", "StartQueue"}});
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), "File Not Found"); }, 20s)) << host.out() << host.err();
  send({{"id", 4}, {"op", "get"}, {"name", "dErrorDesc"}});
  send({{"id", 5}, {"op", "get"}, {"name", "dErrorNumber"}});
  ASSERT_TRUE(host.wait_until([&] { return has(host.out(), R"({"id":5,)"); }, 10s)) << host.out();
  host.close_input();
  ASSERT_EQ(host.wait_for_exit(10s), 0) << host.out() << host.err();

  std::vector<std::string> statuses;
  Json description;
  Json number;
  for (const Json& line : lines_of(host.out())) {
    if (line.value("event", "") == "OnStatusChange") statuses.push_back(line["args"][0]);
    if (line.value("id", 0) == 4) description = line["result"];
    if (line.value("id", 0) == 5) number = line["result"];
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Locating File", "Waiting for a connection", "Locating File",
                                                "Waiting for a connection", "Locating File", "File Not Found"}));
  EXPECT_EQ(description, "Gave up after 3 attempts: Connection is forcefully rejected") << host.out();
  EXPECT_EQ(number, "10061");
}

TEST(HostProgram, QuitEndsTheHostWhileInputStaysOpen) {
  ChildProcess host({VINTREL_PROGRAM, "host", "--no-open"}, with_input());
  host.write_input("{\"id\":1,\"op\":\"call\",\"name\":\"ExecFile\",\"args\":[\"/bin/true\"]}\n");
  host.write_input("{\"id\":2,\"op\":\"quit\"}\n{\"id\":3,\"op\":\"get\",\"name\":\"URL\"}\n");
  ASSERT_EQ(host.wait_for_exit(10s), 0) << host.out() << host.err();
  const std::vector<Json> lines = lines_of(host.out());
  ASSERT_EQ(lines.size(), 2U) << host.out();
  EXPECT_EQ(lines[0]["error"]["number"], 70);
  EXPECT_EQ(lines[1], (Json{{"id", 2}, {"result", nullptr}}));
}

}  // namespace
}  // namespace vintrel::testing
