// The proxy rules as pure functions: the Windows record's examples, the PAC answer, and the
// environment as Linux names the same settings.
#include <gtest/gtest.h>

#include <map>

#include "corvane/network/proxy/proxy.h"
#include "corvane/network/proxy/proxy_settings.h"

namespace corvane::network {
namespace {

// Checks how a proxy is chosen for a URL from three sources: a Windows settings record, a script
// lookup and environment variables. ReadWindowsProxyConfig turns the record into one proxy text
// and a bypass list, ProxyResolver weighs those against the script's answer, and Proxy applies the
// matching rules to the variables. Each ends in a proxy URL, or in an empty string for a direct
// connection. Script and variables are reached through functions that the tests pass in, so the
// machine's own settings play no part.
TEST(WindowsProxyConfigTest, ExamplesOfTheSettingsRecord) {
  struct Case {
    const char* name;
    // Filled by position in the rows: autoDetect, autoConfigUrl, proxy, bypass. An empty pair of
    // braces leaves that field without a value.
    WindowsProxyConfig config;
    const char* url;
    const char* expected;
  };
  using Text = std::optional<std::string>;
  // A bare host and port is taken as SOCKS4a. In a list per protocol only the socks entry counts,
  // wherever it stands, and a list without one means a direct connection. "*.corp" is held against
  // the host and not the path, so "/a.corp" does not bypass. An entry with a port needs the same
  // port: "collect.test:8080" bypasses 8080 but not 80. The empty entry between two semicolons
  // matches the URL although neither name does.
  const Case cases[] = {
      {"plain host and port",
       {false, {}, Text("proxy.corp:1080"), {}},
       "http://collect.test/collect",
       "socks4a://proxy.corp:1080"},
      {"per protocol with socks",
       {false, {}, Text("http=web.corp:80;socks=sox.corp:1080"), {}},
       "http://collect.test/collect",
       "socks4a://sox.corp:1080"},
      {"socks first",
       {false, {}, Text("socks=sox.corp:1080;https=web.corp:443"), {}},
       "https://collect.test/",
       "socks4a://sox.corp:1080"},
      {"per protocol without socks",
       {false, {}, Text("http=web.corp:80;https=web.corp:443"), {}},
       "http://collect.test/collect",
       ""},
      {"star bypasses all",
       {false, {}, Text("proxy.corp:1080"), Text("*")},
       "http://collect.test/collect",
       ""},
      {"suffix bypass matches",
       {false, {}, Text("proxy.corp:1080"), Text("*.corp")},
       "http://intranet.corp/page",
       ""},
      {"suffix bypass elsewhere",
       {false, {}, Text("proxy.corp:1080"), Text("*.corp")},
       "http://collect.test/a.corp",
       "socks4a://proxy.corp:1080"},
      {"two semicolons",
       {false, {}, Text("proxy.corp:1080"), Text("one.test;;two.test")},
       "http://collect.test/",
       ""},
      {"bypass with its port",
       {false, {}, Text("proxy.corp:1080"), Text("collect.test:8080")},
       "http://collect.test:8080/collect",
       ""},
      {"bypass with another port",
       {false, {}, Text("proxy.corp:1080"), Text("collect.test:8080")},
       "http://collect.test:80/collect",
       "socks4a://proxy.corp:1080"},
      {"bypass is case-sensitive",
       {false, {}, Text("proxy.corp:1080"), Text("Collect.test")},
       "http://collect.test/",
       "socks4a://proxy.corp:1080"},
      {"no proxy at all", {false, {}, {}, Text("*")}, "http://collect.test/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No script lookup is given, so the static proxy and the bypass list decide alone.
    EXPECT_EQ(ProxyResolver(ReadWindowsProxyConfig(c.config), nullptr).GetProxyForUrl(c.url),
              c.expected);
  }
}

TEST(WindowsProxyConfigTest, ReadsTheRecordsFields) {
  WindowsProxyConfig config;
  config.autoDetect = true;
  config.autoConfigUrl = "http://wpad.corp/proxy.pac";
  config.proxy = "http=a:1;socks=b:2;leftover";
  config.bypass = "one;;two;";
  const ProxySettings settings = ReadWindowsProxyConfig(config);
  EXPECT_TRUE(settings.autoDetect);
  EXPECT_EQ(settings.autoConfigUrl, "http://wpad.corp/proxy.pac");
  // Reading stops at the first piece without "=": what remains is the proxy.
  EXPECT_EQ(settings.proxy, "socks4a://leftover");
  // The doubled semicolon leaves an empty entry, while the one at the end adds nothing. The empty
  // entry must survive the split, because it is what sends a URL direct in the table above.
  EXPECT_EQ(settings.bypass, (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(SplitBypassList("a;b;c", ';'), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitBypassList("", ';').empty());
  // Text before a separator is an entry even when it is empty, but nothing after the last
  // separator is not. So ";" gives one empty entry and "" gives none.
  EXPECT_EQ(SplitBypassList(";", ';'), std::vector<std::string>{""});
  // Drops the scheme and everything from the first slash after it, but keeps the user part and the
  // port. The next check shows that the scheme may be absent.
  EXPECT_EQ(GetProxyHostPart("http://user@host:81/a/b"), "user@host:81");
  EXPECT_EQ(GetProxyHostPart("host:81/a"), "host:81");
}

TEST(ProxyResolverTest, PacAnswerComesFirstAndAFailedLookupFallsBack) {
  ProxySettings settings;
  settings.autoConfigUrl = "http://wpad.corp/proxy.pac";
  settings.proxy = "socks4a://static.corp:1080";
  struct Case {
    const char* name;
    bool succeeds;
    PacAnswer answer;
    const char* expected;
  };
  const Case cases[] = {
      {"direct over a static proxy", true, {PacAnswer::Access::kDirect, ""}, ""},
      {"named proxy",
       true,
       {PacAnswer::Access::kNamedProxy, "pac.corp:3128"},
       "socks4a://pac.corp:3128"},
      {"named list as given",
       true,
       {PacAnswer::Access::kNamedProxy, "a:1;b:2"},
       "socks4a://a:1;b:2"},
      {"other access", true, {PacAnswer::Access::kOther, "x:1"}, ""},
      {"failed lookup", false, {}, "socks4a://static.corp:1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each row starts with empty strings and a lookup that was not
    // made shows in the checks below. They come before the resolver, whose function refers to
    // them.
    std::string askedUrl, askedScript;
    ProxyResolver resolver(
        settings, [&](const std::string& url, const std::string& script, PacAnswer& answer) {
          askedUrl = url;
          askedScript = script;
          answer = c.answer;
          // The return value tells whether the lookup worked; it, and not the content of the
          // answer, decides about the fallback.
          return c.succeeds;
        });
    EXPECT_EQ(resolver.GetProxyForUrl("http://collect.test/collect"), c.expected);
    EXPECT_EQ(askedUrl, "http://collect.test/collect");
    EXPECT_EQ(askedScript, "http://wpad.corp/proxy.pac");
  }
  // Automatic detection alone asks no script.
  ProxySettings detectOnly;
  detectOnly.autoDetect = true;
  detectOnly.proxy = "socks4a://static.corp:1080";
  bool asked = false;
  // A lookup is supplied but must stay unused, because there is no script address to ask about.
  // The flag tells this apart from a lookup that was made and then ignored.
  ProxyResolver resolver(detectOnly, [&](const std::string&, const std::string&, PacAnswer&) {
    asked = true;
    return true;
  });
  EXPECT_EQ(resolver.GetProxyForUrl("http://collect.test/"), "socks4a://static.corp:1080");
  EXPECT_FALSE(asked);
}

TEST(EnvironmentProxyTest, VariablesAsLibcurlReadsThem) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    // Holds just the variables that are set in the row; any other name is reported as unset.
    Environment environment;
    const char* url;
    // Empty for a direct connection, either because no variable applies or because a bypass entry
    // matches. Entries are split at commas and trimmed, and a port in an entry has to match. In
    // "a.test, " the blank end is dropped and the proxy stays in use. NO_PROXY counts only without
    // no_proxy: "x.test" in the latter hides the "*" in the former.
    const char* expected;
  };
  const Case cases[] = {
      {"nothing set", {}, "http://collect.test/", ""},
      {"http_proxy without a scheme",
       {{"http_proxy", "web.corp:3128"}},
       "http://collect.test/",
       "http://web.corp:3128"},
      {"HTTP_PROXY in capitals is ignored",
       {{"HTTP_PROXY", "web.corp:3128"}},
       "http://c.test/",
       ""},
      {"http_proxy is not for https", {{"http_proxy", "web.corp:3128"}}, "https://c.test/", ""},
      {"https_proxy",
       {{"https_proxy", "socks4a://s.corp:1080"}},
       "https://c.test/",
       "socks4a://s.corp:1080"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "t.corp:8080"}}, "https://c.test/", "http://t.corp:8080"},
      {"https_proxy before HTTPS_PROXY",
       {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
       "https://c.test/",
       "http://a:1"},
      {"scheme's variable before all_proxy",
       {{"http_proxy", "a:1"}, {"all_proxy", "b:2"}},
       "http://c.test/",
       "http://a:1"},
      {"all_proxy keeps its scheme",
       {{"all_proxy", "socks4a://127.0.0.1:1080"}},
       "http://c.test/",
       "socks4a://127.0.0.1:1080"},
      {"ALL_PROXY", {{"ALL_PROXY", "socks5h://s:1"}}, "ftp://c.test/", "socks5h://s:1"},
      {"all_proxy before ALL_PROXY",
       {{"all_proxy", "a:1"}, {"ALL_PROXY", "b:2"}},
       "https://c.test/",
       "http://a:1"},
      {"empty value is unset",
       {{"http_proxy", ""}, {"all_proxy", "b:2"}},
       "http://c.test/",
       "http://b:2"},
      {"no_proxy host and port",
       {{"all_proxy", "p:1"}, {"no_proxy", "c.test:8080"}},
       "http://c.test:8080/",
       ""},
      {"no_proxy other port",
       {{"all_proxy", "p:1"}, {"no_proxy", "c.test:8080"}},
       "http://c.test:80/",
       "http://p:1"},
      {"no_proxy trimmed entries",
       {{"all_proxy", "p:1"}, {"no_proxy", " a.test , c.test "}},
       "http://c.test/",
       ""},
      {"no_proxy trailing comma",
       {{"all_proxy", "p:1"}, {"no_proxy", "a.test, "}},
       "http://c.test/",
       "http://p:1"},
      {"NO_PROXY star", {{"all_proxy", "p:1"}, {"NO_PROXY", "*"}}, "http://c.test/", ""},
      {"no_proxy before NO_PROXY",
       {{"all_proxy", "p:1"}, {"no_proxy", "x.test"}, {"NO_PROXY", "*"}},
       "http://c.test/",
       "http://p:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the proxy, whose lookup function keeps a reference to it.
    const Environment environment = c.environment;
    // Takes the place of the process environment. A missing name gives nullopt, but a variable set
    // to nothing gives an empty string, so treating that as unset is left to Proxy.
    Proxy proxy([&environment](const std::string& name) -> std::optional<std::string> {
      const auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(proxy.GetProxyForUrl(c.url), c.expected);
  }
}

}  // namespace
}  // namespace corvane::network
