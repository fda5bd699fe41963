// Which proxy a connection takes, and the text exchanged with it.

#include "platform/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace vintrel::platform {
namespace {

ProxyServer parsed(std::string_view url) {
  std::string error;
  auto proxy = parse_proxy_url(url, error);
  EXPECT_TRUE(proxy) << url << ": " << error;
  return proxy.value_or(ProxyServer{});
}

std::string refusal(std::string_view url) {
  std::string error;
  EXPECT_FALSE(parse_proxy_url(url, error)) << url;
  return error;
}

TEST(ProxyUrl, ReadsHostPortAndCredentialsLikeCurl) {
  const ProxyServer plain = parsed("proxy.example:3128");
  EXPECT_EQ(plain.host, "proxy.example");
  EXPECT_EQ(plain.port, 3128);
  EXPECT_FALSE(plain.user);
  EXPECT_EQ(plain.authorization(), "");
  EXPECT_EQ(parsed("http://proxy.example").port, 1080);
  EXPECT_EQ(parsed("HTTP://proxy.example:8080/").port, 8080);

  const ProxyServer v6 = parsed("http://[::1]:3128");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.label(), "[::1]:3128");

  // Percent-encoded user information, and an '@' inside the password.
  const ProxyServer with_user = parsed("http://Aladdin:open%20sesame@127.0.0.1:3128");
  EXPECT_EQ(with_user.user, "Aladdin");
  EXPECT_EQ(with_user.password, "open sesame");
  EXPECT_EQ(with_user.authorization(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(parsed("http://u:p@ss@h:1").password, "p@ss");
  EXPECT_EQ(parsed("http://a:@h:1").authorization(), "Basic YTo=");
  EXPECT_EQ(parsed("http://ab@h:1").authorization(), "Basic YWI6");
  EXPECT_EQ(with_user.label(), "127.0.0.1:3128");
}

TEST(ProxyUrl, RefusesWhatItCannotUseWithoutRepeatingTheCredentials) {
  const std::string socks = refusal("socks5://user:secret@127.0.0.1:1080");
  EXPECT_NE(socks.find("socks5"), std::string::npos);
  EXPECT_EQ(socks.find("secret"), std::string::npos);
  EXPECT_NE(refusal("https://proxy:443").find("\"https\""), std::string::npos);
  EXPECT_EQ(refusal("http://user:secret@proxy:99999").find("secret"), std::string::npos);
  refusal("http://proxy:port");
  refusal("http://:3128");
  refusal("http://[::1:3128");
  refusal("http://[::1]x");
}

TEST(NoProxy, MatchesNamesAndTheirSubdomainsOnly) {
  const NoProxy list(" example.com, .Internal.Corp ,localhost.");
  EXPECT_TRUE(list.matches("example.com", 80));
  EXPECT_TRUE(list.matches("files.EXAMPLE.com.", 443));
  EXPECT_TRUE(list.matches("internal.corp", 80));
  EXPECT_TRUE(list.matches("a.b.internal.corp", 80));
  EXPECT_TRUE(list.matches("localhost", 80));
  EXPECT_FALSE(list.matches("notexample.com", 80));
  EXPECT_FALSE(list.matches("example.com.evil", 80));
  EXPECT_FALSE(list.matches("corp", 80));
  EXPECT_FALSE(NoProxy("").matches("example.com", 80));
  EXPECT_TRUE(NoProxy("a.test,*").matches("anything", 1));
}

TEST(NoProxy, MatchesAddressesRangesAndPorts) {
  const NoProxy list("127.0.0.1, 10.0.0.0/8, fd00::/8, [::1], 192.168.1.1:8080, example.com:3000, [fe80::1]:81");
  EXPECT_TRUE(list.matches("127.0.0.1", 80));
  EXPECT_FALSE(list.matches("127.0.0.2", 80));
  EXPECT_TRUE(list.matches("10.200.3.4", 80));
  EXPECT_FALSE(list.matches("11.0.0.1", 80));
  EXPECT_TRUE(list.matches("[fd12::5]", 80));
  EXPECT_TRUE(list.matches("::1", 80));
  EXPECT_TRUE(list.matches("[::1]", 80));
  EXPECT_FALSE(list.matches("[fe00::1]", 80));
  EXPECT_TRUE(list.matches("192.168.1.1", 8080));
  EXPECT_FALSE(list.matches("192.168.1.1", 80));
  EXPECT_TRUE(list.matches("www.example.com", 3000));
  EXPECT_FALSE(list.matches("example.com", 80));
  EXPECT_TRUE(list.matches("[fe80::1]", 81));
  EXPECT_FALSE(list.matches("[fe80::1]", 80));
  // Names are not resolved: a range never matches a name.
  EXPECT_FALSE(list.matches("localhost", 80));
  EXPECT_TRUE(NoProxy("0.0.0.0/0").matches("203.0.113.9", 80));
  EXPECT_FALSE(NoProxy("0.0.0.0/0").matches("::1", 80));
  // Entries that make no sense are left out, not read as "everything".
  const NoProxy junk("10.0.0.0/33, 10.0.0.0/x, host:notaport, [::1, ,");
  EXPECT_FALSE(junk.matches("10.0.0.1", 80));
  EXPECT_FALSE(junk.matches("host", 80));
  EXPECT_FALSE(junk.matches("::1", 80));
}

struct Environment {
  std::map<std::string, std::string> values;
  std::function<const char*(const char*)> lookup() const {
    return [this](const char* name) -> const char* {
      auto it = values.find(name);
      return it == values.end() ? nullptr : it->second.c_str();
    };
  }
};

ProxySettings settings(const Environment& env, ProxyOptions options = {}) {
  std::string error;
  auto read = read_proxy_settings(options, env.lookup(), error);
  EXPECT_TRUE(read) << error;
  return read.value_or(ProxySettings{});
}

std::string route_of(const ProxySettings& s, std::string_view host, std::int32_t port, bool secure) {
  const ProxyServer* proxy = s.route(host, port, secure);
  return proxy == nullptr ? "direct" : proxy->label();
}

TEST(ProxySettings, ReadTheEnvironmentAsCurlDoes) {
  Environment env{{{"http_proxy", "http://p1:1"},
                   {"HTTP_PROXY", "http://cgi-set:2"},
                   {"https_proxy", "p3:3"},
                   {"HTTPS_PROXY", "p4:4"},
                   {"NO_PROXY", "upper.test"},
                   {"no_proxy", "lower.test"}}};
  const ProxySettings s = settings(env);
  EXPECT_EQ(route_of(s, "example.com", 80, false), "p1:1");
  EXPECT_EQ(route_of(s, "example.com", 443, true), "p3:3");
  EXPECT_EQ(route_of(s, "lower.test", 80, false), "direct");
  EXPECT_EQ(route_of(s, "upper.test", 80, false), "p1:1");

  // HTTP_PROXY alone is never used; the upper-case HTTPS_PROXY is.
  env.values = {{"HTTP_PROXY", "http://cgi-set:2"}, {"HTTPS_PROXY", "p4:4"}, {"NO_PROXY", "upper.test"}};
  const ProxySettings upper = settings(env);
  EXPECT_EQ(route_of(upper, "example.com", 80, false), "direct");
  EXPECT_EQ(route_of(upper, "example.com", 443, true), "p4:4");
  EXPECT_EQ(route_of(upper, "upper.test", 443, true), "direct");

  // Empty values count as unset.
  env.values = {{"http_proxy", ""}, {"https_proxy", ""}, {"HTTPS_PROXY", "p4:4"}};
  EXPECT_EQ(route_of(settings(env), "example.com", 443, true), "p4:4");
  EXPECT_EQ(route_of(settings(Environment{}), "example.com", 80, false), "direct");
}

TEST(ProxySettings, CommandLineWinsOverTheEnvironment) {
  const Environment env{{{"http_proxy", "p1:1"}, {"https_proxy", "p3:3"}, {"no_proxy", "a.test"}}};
  const ProxySettings given = settings(env, {.proxy = "http://cli:9", .no_proxy = "b.test"});
  EXPECT_EQ(route_of(given, "a.test", 80, false), "cli:9");
  EXPECT_EQ(route_of(given, "a.test", 443, true), "cli:9");
  EXPECT_EQ(route_of(given, "b.test", 443, true), "direct");
  // --proxy "" turns the environment's proxies off.
  EXPECT_EQ(route_of(settings(env, {.proxy = "", .no_proxy = {}}), "x.test", 443, true), "direct");

  std::string error;
  EXPECT_FALSE(read_proxy_settings({}, Environment{{{"https_proxy", "socks5://u:secret@h:1"}}}.lookup(), error));
  EXPECT_EQ(error.rfind("https_proxy: ", 0), 0u) << error;
  EXPECT_EQ(error.find("secret"), std::string::npos);
  EXPECT_FALSE(read_proxy_settings({.proxy = "ftp://h", .no_proxy = {}}, Environment{}.lookup(), error));
  EXPECT_EQ(error.rfind("--proxy: ", 0), 0u) << error;
}

// Internet Settings' proxy lists, and what auto-config scripts answer.
TEST(WindowsProxyList, PicksTheSchemesEntryElseTheOneForEveryScheme) {
  struct Row {
    std::string_view list;
    std::string http;
    std::string https;
  };
  const Row rows[] = {
      {"proxy.example:3128", "proxy.example:3128", "proxy.example:3128"},
      {"proxy.example", "proxy.example:80", "proxy.example:80"},
      {"http://Proxy.Example:8080/", "Proxy.Example:8080", "Proxy.Example:8080"},
      {"http=h1:1;https=h2:2;ftp=h3:3", "h1:1", "h2:2"},
      {"HTTPS=h2:2; http=h1:1", "h1:1", "h2:2"},
      {"http=h1:1", "h1:1", "direct"},
      {"socks=s:1080", "direct", "direct"},
      {"socks=s:1080;https=h2:2", "direct", "h2:2"},
      {"every:9;https=h2:2", "every:9", "h2:2"},
      {"first:1;second:2", "first:1", "first:1"},
      {"https://secure:443;plain:8", "plain:8", "plain:8"},
      {"[::1]:3128", "[::1]:3128", "[::1]:3128"},
      {"fd00::1", "[fd00::1]:80", "[fd00::1]:80"},
      {"https=h:port", "direct", "direct"},
      {"", "direct", "direct"},
  };
  for (const Row& row : rows) {
    const auto http = pick_windows_proxy(row.list, false);
    const auto https = pick_windows_proxy(row.list, true);
    EXPECT_EQ(http ? http->label() : "direct", row.http) << row.list;
    EXPECT_EQ(https ? https->label() : "direct", row.https) << row.list;
  }
}

TEST(WindowsProxyBypass, MatchesPatternsLocalNamesAndPorts) {
  struct Row {
    std::string_view list;
    std::string_view host;
    std::int32_t port;
    bool direct;
  };
  const Row rows[] = {
      {"<local>", "intranet", 80, true},
      {"<local>", "files.example.org", 80, false},
      {"<local>", "127.0.0.1", 80, false},
      {"<local>", "[::1]", 80, false},
      {"*.example.org", "files.example.org", 80, true},
      {"*.example.org", "FILES.Example.ORG", 80, true},
      {"*.example.org", "example.org", 80, false},
      {"example.org", "example.org", 80, true},
      {"example.org", "files.example.org", 80, false},
      {"10.*", "10.1.2.3", 80, true},
      {"10.*", "110.1.2.3", 80, false},
      {"*.0.0.1:8443", "127.0.0.1", 8443, true},
      {"*.0.0.1:8443", "127.0.0.1", 443, false},
      {"[::1]:8080", "[::1]", 8080, true},
      {"http://files.*", "files.example.org", 80, true},
      {"a.test; b.test,c.test\tlocalhost", "localhost", 80, true},
      {"a.test;b.test", "c.test", 80, false},
      {"<-loopback>", "127.0.0.1", 80, false},
      {"", "example.org", 80, false},
      {"*", "anything.test", 80, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProxyBypass(row.list).matches(row.host, row.port), row.direct) << row.list << " " << row.host;
  }
}

// A finder decides instead of the fixed proxies and the no_proxy list.
TEST(ProxySettings, AFinderDecidesForEachServer) {
  struct ByName final : ProxyFinder {
    ProxyServer proxy = parsed("found:8");
    const ProxyServer* find(std::string_view host, std::int32_t, bool secure) override {
      return host == "far.test" && secure ? &proxy : nullptr;
    }
  };
  ProxySettings s = settings(Environment{{{"http_proxy", "p1:1"}, {"https_proxy", "p3:3"}}});
  s.finder = std::make_shared<ByName>();
  EXPECT_EQ(route_of(s, "far.test", 443, true), "found:8");
  EXPECT_EQ(route_of(s, "far.test", 80, false), "direct");
  EXPECT_EQ(route_of(s, "near.test", 443, true), "direct");
}

}  // namespace
}  // namespace vintrel::platform
