// The HTTP client's rules that need no transfer, and its reading of addresses.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "http_rules.h"
#include "http_url.h"

namespace velmoran {
namespace {

// Success is the empty string here, so an empty expectation in a table means that the headers may
// go out.
std::string error_of(const Result<void>& r) { return r.ok() ? "" : r.error(); }

TEST(HttpRules, RequestHeadersThatMayGoOut) {
  // A name must be an HTTP token: letters, digits and the listed punctuation, so a space, a colon,
  // a non-ASCII byte, a NUL or an empty name is refused. A value may hold tabs and bytes from 0x80
  // up, but no other control characters and no DEL. A bad value is reported with its header's name
  // and without the value itself. Explicit lengths keep the NUL bytes in the strings.
  const std::pair<HeaderList, std::string> cases[] = {
      {{}, ""},
      {{{"X-A", "1"}, {"Accept", "application/json"}, {"X-Empty", ""}}, ""},
      {{{"!#$%&'*+-.^_`|~09az", "v"}}, ""},
      {{{"X-Tab", "a\tb"}, {"X-Utf8", "Grüße"}, {"X-High", "\x80\xff"}}, ""},
      {{{"Bad Name", "1"}}, "invalid HTTP header name"},
      {{{"", "1"}}, "invalid HTTP header name"},
      {{{"a:b", "1"}}, "invalid HTTP header name"},
      {{{"X-\xc3\xa9", "1"}}, "invalid HTTP header name"},
      {{{std::string("X\0", 2), "1"}}, "invalid HTTP header name"},
      {{{"X-A", "1\r\nX-Injected: yes"}}, "invalid HTTP header value for X-A"},
      {{{"X-Nul", std::string("a\0b", 3)}}, "invalid HTTP header value for X-Nul"},
      {{{"X-Del", "a\x7f"}}, "invalid HTTP header value for X-Del"},
      {{{"X-Lf", "\n"}}, "invalid HTTP header value for X-Lf"},
      // The first header that may not go out names the refusal.
      {{{"X-Ok", "1"}, {"X-Bad", "\r"}, {"Bad Name", "1"}}, "invalid HTTP header value for X-Bad"},
  };
  for (const auto& [headers, want] : cases) {
    // The label is the last header's name; back() needs a list that is not empty, hence the test
    // before it.
    EXPECT_EQ(error_of(check_request_headers(headers)), want) << (headers.empty() ? "" : headers.back().first);
  }
}

TEST(HttpRules, ResponseHeadLines) {
  struct Case {
    const char* name;
    // Fed to read_head_line one by one, with line endings, as libcurl hands them to a header
    // callback.
    std::vector<std::string> lines;
    HeaderList want;
  };
  // A status line starts the list again, so headers of a 100 or a redirect do not mix with the
  // final ones. A line that begins with a space or tab continues the value before it, joined by
  // one space: "a", " b", "\tc " become "a b c". Joined to an empty value, "d" gets no space in
  // front. " stray" has no header before it to join and disappears.
  const Case cases[] = {
      {"a plain head",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-Empty:\r\n", "\r\n"},
       {{"Content-Type", "text/plain"}, {"X-Empty", ""}}},
      {"values trimmed, name as sent, raw bytes kept",
       {"HTTP/1.1 200 OK\r\n", "x-Mixed:  \t v a l \t\r\n", "X-Bin: \xff\x01\r\n"},
       {{"x-Mixed", "v a l"}, {"X-Bin", "\xff\x01"}}},
      {"only the final head counts (redirect, 1xx)",
       {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "X-Final: 2\r\n"},
       {{"X-Final", "2"}}},
      {"folded lines join the header before them",
       {"HTTP/1.1 200 OK\r\n", "X-Fold: a\r\n", " b\r\n", "\tc \r\n", "X-Empty:\r\n", "  d\r\n"},
       {{"X-Fold", "a b c"}, {"X-Empty", "d"}}},
      {"an empty fold, a fold of nothing and a line without colon are dropped",
       {"HTTP/1.1 200 OK\r\n", " stray\r\n", "X-A: 1\r\n", "   \r\n", "garbage line\r\n"},
       {{"X-A", "1"}}},
      {"a value keeps its colons; repeated names stay apart",
       {"HTTP/1.1 200 OK\r\n", "Location: http://x:1/y\r\n", "Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n"},
       {{"Location", "http://x:1/y"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
  };
  for (const auto& c : cases) {
    // The list is the state carried from line to line, so it starts empty for each case and is
    // passed to each call within it.
    HeaderList headers;
    for (const auto& line : c.lines) read_head_line(line, headers);
    EXPECT_EQ(headers, c.want) << c.name;
  }
}

TEST(HttpRules, AnnouncedLength) {
  // Nullopt means no usable length, and the body then has to be measured as it arrives. A number
  // too large for the type, or a negative one, becomes ULLONG_MAX and so exceeds whatever bound it
  // is compared with, instead of wrapping to a small value. Trailing text as in "12abc" or "1, 1"
  // makes the whole value unusable. The name must match in full but in either case.
  const std::pair<std::string, std::optional<unsigned long long>> cases[] = {
      {"Content-Length: 42\r\n", 42},
      {"content-LENGTH:7", 7},
      {"Content-Length:\t 0 \r\n", 0},
      {"Content-Length: 1073741824\r\n", 1073741824ULL},
      {"Content-Length: 99999999999999999999999\r\n", ULLONG_MAX},  // past any bound
      {"Content-Length: -1\r\n", ULLONG_MAX},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length:", std::nullopt},
      {"Content-Length: 12abc\r\n", std::nullopt},
      {"Content-Length: 1, 1\r\n", std::nullopt},
      {"Content-Type: 5\r\n", std::nullopt},
      {"X-Content-Length: 5\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(announced_length(line), want) << line;
}

TEST(HttpRules, TheRequestAfterARedirect) {
  // Some names are in lower case on purpose: removal must not depend on how the page spelled a
  // header.
  const HeaderList sent = {{"Content-Type", "application/json"}, {"content-length", "7"},
                           {"Content-Encoding", "br"},           {"Transfer-Encoding", "chunked"},
                           {"Authorization", "Bearer s"},        {"cookie", "a=1"},
                           {"Proxy-Authorization", "Basic x"},   {"X-Keep", "1"}};
  const std::vector<std::string> body_headers = {"Content-Type", "content-length", "Content-Encoding",
                                                 "Transfer-Encoding"};
  const std::vector<std::string> credentials = {"Authorization", "cookie", "Proxy-Authorization"};
  struct Case {
    const char* method;
    long status;
    // Given by the caller and not worked out from the addresses: the loop below uses the same
    // a.example to b.example pair for both values.
    bool same_origin;
    const char* method_after;
    bool keeps_body;
    bool keeps_credentials;
  };
  // The method changes to GET for the listed 301, 302 and 303 cases unless it is HEAD. The body is
  // dropped on those statuses even when the method stays, as for GET and HEAD, and kept on 307 and
  // 308. Credentials follow the origin alone, so PATCH with 307 to another origin keeps its body
  // and loses them.
  const Case cases[] = {
      {"POST", 301, true, "GET", false, true},     {"POST", 302, true, "GET", false, true},
      {"PUT", 303, true, "GET", false, true},      {"DELETE", 303, false, "GET", false, false},
      {"HEAD", 301, true, "HEAD", false, true},    {"HEAD", 303, false, "HEAD", false, false},
      {"PUT", 307, true, "PUT", true, true},       {"POST", 308, true, "POST", true, true},
      {"PATCH", 307, false, "PATCH", true, false}, {"GET", 302, false, "GET", false, false},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.method) + " " + std::to_string(c.status) + (c.same_origin ? " same origin" : " other origin");
    HttpClientRequest before{c.method, "https://a.example/x", sent, std::string(R"({"a":1})")};
    // An arbitrary value that has to come through, since a redirected request must stay under the
    // same bound.
    before.max_body_bytes = 123;
    const HttpClientRequest after = request_after_redirect(before, c.status, "https://b.example/y?z", c.same_origin);
    EXPECT_EQ(after.url, "https://b.example/y?z") << name;
    EXPECT_EQ(after.method, c.method_after) << name;
    EXPECT_EQ(after.body.has_value(), c.keeps_body) << name;
    EXPECT_EQ(after.max_body_bytes, 123u) << name;
    // Built by filtering the sent list, so the comparison also checks that the remaining headers
    // keep their order and spelling.
    HeaderList want;
    for (const auto& h : sent) {
      const bool body = std::find(body_headers.begin(), body_headers.end(), h.first) != body_headers.end();
      const bool credential = std::find(credentials.begin(), credentials.end(), h.first) != credentials.end();
      if ((body && !c.keeps_body) || (credential && !c.keeps_credentials)) continue;
      want.push_back(h);
    }
    EXPECT_EQ(after.headers, want) << name;
  }
  for (const long status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_followed_redirect(status)) << status;
  // The followed statuses are a fixed set and not the range 300 to 399; 304, for one, says that
  // nothing changed and names no new place.
  for (const long status : {200, 300, 304, 305, 306, 309, 399}) EXPECT_FALSE(is_followed_redirect(status)) << status;
}

TEST(HttpRules, ProxyVariablesLibcurlReadsItself) {
  struct Case {
    const char* scheme;
    std::map<std::string, std::string> env;
    bool want;
  };
  // all_proxy counts for both schemes and in either case, while a scheme's own variable counts
  // only for that scheme. HTTP_PROXY is left out because a CGI server sets that name from a
  // request's Proxy header. A variable that is set but empty names no proxy.
  const Case cases[] = {
      {"http", {}, false},
      {"http", {{"http_proxy", "http://p:1"}}, true},
      {"http", {{"HTTP_PROXY", "http://p:1"}}, false},  // never read in upper case
      {"http", {{"https_proxy", "http://p:1"}}, false},
      {"https", {{"https_proxy", "http://p:1"}}, true},
      {"https", {{"HTTPS_PROXY", "http://p:1"}}, true},
      {"https", {{"http_proxy", "http://p:1"}}, false},
      {"https", {{"all_proxy", "socks5://p:1"}}, true},
      {"http", {{"ALL_PROXY", "socks5://p:1"}}, true},
      {"http", {{"http_proxy", ""}, {"all_proxy", ""}}, false},
  };
  for (const auto& c : cases) {
    // Behaves like getenv: null for an unset name and a pointer to "" for an empty one. The
    // pointer refers to the string in c.env and stays valid for the call.
    const auto env = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(environment_names_proxy(c.scheme, env), c.want)
        << c.scheme << (c.env.empty() ? "" : " " + c.env.begin()->first);
  }
}

TEST(HttpRules, RefusalTexts) {
  using std::chrono::milliseconds;
  // A time is given in seconds when it is a whole number of them and in milliseconds otherwise:
  // 30000 gives "30 s", 1500 gives "1500 ms". Zero divides evenly too but still reads "0 ms".
  const std::pair<std::string, std::string> cases[] = {
      {too_large_text(4194304), "answer too large: more than 4194304 bytes"},
      {past_deadline_text(milliseconds(30000)), "timed out: no complete answer within 30 s"},
      {past_deadline_text(milliseconds(1500)), "timed out: no complete answer within 1500 ms"},
      {idle_text(milliseconds(60000)), "timed out: no data from the server for 60 s"},
      {idle_text(milliseconds(999)), "timed out: no data from the server for 999 ms"},
      {idle_text(milliseconds(0)), "timed out: no data from the server for 0 ms"},
      {too_many_redirects_text(10), "too many redirects (10)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(HttpUrl, RequestAddresses) {
  struct Case {
    std::string in;
    std::string want;  // the address without credentials, or the failure
    std::string host;
    // Absent and empty differ: ":pw@" has an empty user and a password, while "u@" has a user and
    // no password.
    std::optional<std::string> user, password;
  };
  // The user ends at the first colon, so a later one belongs to the password, and both are
  // percent-decoded. The scheme comes out in lower case and an empty path becomes "/". Query and
  // fragment stay.
  const Case cases[] = {
      {"http://us%20er:p%40ss:w@127.0.0.1:8080/echo?q#f", "http://127.0.0.1:8080/echo?q#f", "127.0.0.1", "us er",
       "p@ss:w"},
      {"https://:pw@h.example/", "https://h.example/", "h.example", "", "pw"},
      {"https://u@h.example/", "https://h.example/", "h.example", "u", std::nullopt},
      {"HTTPS://h.example", "https://h.example/", "h.example", std::nullopt, std::nullopt},
      {"ftp://127.0.0.1/x", "invalid URL: unsupported scheme ftp", "", std::nullopt, std::nullopt},
      {"file:///etc/passwd", "invalid URL: unsupported scheme file", "", std::nullopt, std::nullopt},
      {"http://", "invalid URL: No host part in the URL", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<RequestAddress> a = read_request_address(c.in);
    if (!a) {
      EXPECT_EQ(a.error(), c.want) << c.in;
      // A failed result has no value to read, so its error is the one thing compared.
      continue;
    }
    EXPECT_EQ(a.value().url, c.want) << c.in;
    EXPECT_EQ(a.value().host, c.host) << c.in;
    EXPECT_EQ(a.value().user, c.user) << c.in;
    EXPECT_EQ(a.value().password, c.password) << c.in;
  }
  for (const char* in : {"not a url", "/relative/path", ""}) {
    const Result<RequestAddress> a = read_request_address(in);
    ASSERT_FALSE(a.ok()) << in;
    // Just the prefix is checked here; the reason after it is left open.
    EXPECT_EQ(a.error().rfind("invalid URL: ", 0), 0u) << a.error();
  }
}

TEST(HttpUrl, OriginsAndAddressesWithoutCredentials) {
  const std::tuple<const char*, const char*, bool> origins[] = {
      {"http://a.example/x", "http://a.example:80/y?z", true},
      {"https://u:p@a.example/x", "https://a.example:443/", true},
      {"http://a.example/", "https://a.example/", false},
      {"http://a.example:8080/", "http://a.example:8081/", false},
      {"http://a.example/", "http://b.example/", false},
      {"http://127.0.0.1/", "http://localhost/", false},
  };
  for (const auto& [a, b, same] : origins) EXPECT_EQ(origin_of(a) == origin_of(b), same) << a << " " << b;

  // Removing the credentials also normalises the address, which is why a bare host gains its "/".
  // The address with a space is not one curl accepts, so it comes back unchanged and without that
  // step.
  const std::pair<const char*, const char*> plain[] = {
      {"https://u:p@h.example:8443/p?q#f", "https://h.example:8443/p?q#f"},
      {"http://h.example/a b", "http://h.example/a b"},  // what curl cannot read stays as it is
      {"http://h.example", "http://h.example/"},
  };
  for (const auto& [in, want] : plain) EXPECT_EQ(without_credentials(in), want) << in;
}

}  // namespace
}  // namespace velmoran
