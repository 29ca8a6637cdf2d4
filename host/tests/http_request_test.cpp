// http_request against loopback servers started by the tests (plain HTTP, HTTPS with a test CA, and a
// listener that never answers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "base64.h"
#include "fixtures/http/test_server.h"
#include "http_client.h"
#include "http_request.h"

namespace velmoran {
namespace {

using json = nlohmann::json;
using testing::PythonHttpServer;

// The failure's text, or "(succeeded)": safe to read whatever the result.
template <typename T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(succeeded)" : r.error();
}

// Takes a page's JSON request through decode_request_options and run_http_request and blocks until
// its outcome is there. A decoding failure gets the prefix "decode: ", so a test that expects a
// bare text such as "invalid HTTP method" also shows that decoding went through and
// run_http_request refused the request.
HttpOutcome call(HttpClient& client, const json& req) {
  const Result<HttpRequestOptions> options = decode_request_options(req);
  if (!options) return fail("decode: " + options.error());
  // The callback shares ownership of the promise. If the wait below gives up and this function
  // returns, a late answer still finds a live promise to set.
  auto promise = std::make_shared<std::promise<HttpOutcome>>();
  auto future = promise->get_future();
  run_http_request(client, options.value(), [promise](HttpOutcome o) { promise->set_value(std::move(o)); });
  // A safety net against a hanging test, not a timing assertion.
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    return fail("test gave up waiting");
  }
  return future.get();
}

// The echo route's view of the request: method, headers (name -> values) and body.
struct Seen {
  std::string method;
  // A multimap keeps repeated names apart, so count() can show that a header went out twice.
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  // The source port the server saw. Two requests with the same port came over the same connection.
  int client_port = 0;
  std::size_t count(const std::string& name) const { return headers.count(name); }
  // Gives "<absent>" for a missing header, so that one sent with an empty value ("") can be told
  // from one not sent. For a repeated name it gives one of the values; use count() to check for
  // repeats.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

// Needs a successful outcome whose data is the echo route's JSON object: at() throws on a missing
// key. Tests therefore assert ok() before they call it.
Seen seen(const HttpOutcome& o) {
  Seen s;
  const json& d = o.value().at("data");
  s.method = d.at("method");
  for (const auto& h : d.at("headers")) {
    std::string name = h[0];
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 0x7f can have.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.headers.emplace(name, h[1].get<std::string>());
  }
  const std::string b64 = d.at("body_b64");
  // The server sends base64; decode with a tiny loop (test only).
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each character adds 6 bits at the low end of buf, and a byte is taken out as soon as 8 are
  // waiting. For "SGk=": S (18) and G (6) give 12 bits, of which the upper 8 are 72, 'H', and 4
  // remain; k (36) makes 10, of which the next 8 are 105, 'i'; '=' ends the loop.
  unsigned buf = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    buf = buf << 6 | static_cast<unsigned>(abc.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already used stay in buf above the waiting ones, so the mask with 0xff is what keeps
      // them out of this byte. Being unsigned, buf simply loses them off the top as it shifts.
      s.body += static_cast<char>(buf >> bits & 0xff);
    }
  }
  s.client_port = d.at("client_port");
  return s;
}

// One server and one client serve the whole suite, so connections left open by one test can be
// used by the next. Tests must not rely on a fresh client; those that need other options or no
// traffic make their own.
class HttpRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PythonHttpServer();
    client_ = new CurlHttpClient();
  }
  static void TearDownTestSuite() {
    // The client goes first, so that it no longer holds connections when the server goes away.
    delete client_;
    delete server_;
  }
  static std::string url(const std::string& path) { return server_->url(path); }
  // Address of the route that answers with exactly these bytes. They travel as base64 in the
  // query, where '+' would be read as a space and '/' and '=' are escaped along with it: the byte
  // FB is "+w==" and goes out as "%2Bw%3D%3D". The content type is appended unescaped, so it must
  // not contain characters such as '&' or '+'.
  static std::string raw(std::string_view body, const std::string& ct = "") {
    std::string u = url("/raw?b64=");
    for (char c : base64_encode(body)) u += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return ct.empty() ? u : u + "&ct=" + ct;
  }
  // Static because gtest's suite-wide set-up and tear-down are static functions; null until the
  // set-up has run.
  static PythonHttpServer* server_;
  static CurlHttpClient* client_;
};
PythonHttpServer* HttpRequestTest::server_ = nullptr;
CurlHttpClient* HttpRequestTest::client_ = nullptr;

TEST_F(HttpRequestTest, MethodIsUpperCasedAndDefaultsToGet) {
  // The null entry stands for a request without a method. PURGE and M-SEARCH show that a method
  // needs to be well formed, not one of the common ones.
  const std::pair<json, std::string> cases[] = {{nullptr, "GET"},     {"get", "GET"},          {"post", "POST"},
                                                {"Delete", "DELETE"}, {"pAtCh", "PATCH"},      {"put", "PUT"},
                                                {"purge", "PURGE"},   {"m-search", "M-SEARCH"}};
  for (const auto& [method, expected] : cases) {
    json req = {{"url", url("/echo")}};
    // A null is left out of the request instead of being sent as "method": null, so the first case
    // tests the default for a missing key.
    if (!method.is_null()) req["method"] = method;
    const auto o = call(*client_, req);
    ASSERT_TRUE(o.ok()) << method << ": " << error_of(o);
    EXPECT_EQ(seen(o).method, expected) << method;
    EXPECT_EQ(o.value()["status"], 200);
  }
}

// Sends nothing: a client that counts what it is asked to send.
struct CountingClient : HttpClient {
  int sends = 0;
  void send(HttpClientRequest, Done done) override {
    ++sends;
    // Answers before send returns, so call() finds its future ready and never waits on this
    // client.
    done(fail("not sent"));
  }
};

TEST_F(HttpRequestTest, InvalidMethodFailsWithoutTraffic) {
  // Each of these breaks HTTP's token rule for methods: a space, no characters, a line break,
  // parentheses, a non-ASCII letter, a slash, a colon. A space or line break would change how the
  // server splits the request line.
  for (const char* method : {"GE T", "", "GET\r\n", "(GET)", "G\xc3\xa9T", "GET/1", "a:b"}) {
    CountingClient counting;
    const auto o = call(counting, {{"url", url("/echo")}, {"method", method}});
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(error_of(o), "invalid HTTP method") << method;
    // The client fails whatever it is given, so failure alone would prove little. The count shows
    // that the method was checked before anything reached the client.
    EXPECT_EQ(counting.sends, 0) << method;
  }
}

TEST_F(HttpRequestTest, SendsUserAgentAndReusesTheConnection) {
  const auto a = call(*client_, {{"url", url("/echo")}});
  // call() has waited for the first answer, so its connection is idle again and can be taken for
  // this request.
  const auto b = call(*client_, {{"url", url("/echo")}});
  ASSERT_TRUE(a.ok() && b.ok()) << error_of(a) << error_of(b);
  EXPECT_EQ(seen(a).header("user-agent"), "VELMORAN-Radio-Desktop");
  // A new connection would normally leave from another local port, which makes equal ports the
  // sign of reuse.
  EXPECT_EQ(seen(a).client_port, seen(b).client_port) << "second request opened a new connection";
}

TEST_F(HttpRequestTest, BodyIsCompactSortedJsonWithContentType) {
  struct Case {
    const char* name;
    json data;
    // Null means the request carries no headers key, which leaves the content type to the code
    // under test.
    json headers;
    std::string body;
    std::string content_type;
  };
  // Object keys come out sorted at each level because nlohmann::json keeps objects in an ordered
  // map; array order is data and stays [3,1,2]. A string is sent as JSON too, with its quotes and
  // escapes, and not as bare text. The two page content types differ in the case of the header
  // name, which must not matter.
  const Case cases[] = {
      {"members b then a", json::parse(R"({"b":1,"a":{"z":[3,1,2],"y":null}})"), nullptr,
       R"({"a":{"y":null,"z":[3,1,2]},"b":1})", "application/json"},
      {"plain text", "hi \"you\"", nullptr, R"("hi \"you\"")", "application/json"},
      {"number", 1.5, nullptr, "1.5", "application/json"},
      {"non-ASCII kept raw", {{"k", "Grüße ✓"}}, nullptr, "{\"k\":\"Grüße ✓\"}", "application/json"},
      {"page content type kept",
       {{"a", 1}},
       {{"Content-Type", "text/plain; charset=x"}},
       R"({"a":1})",
       "text/plain; charset=x"},
      {"page content type in lower case",
       {{"a", 1}},
       {{"content-type", "application/x-custom"}},
       R"({"a":1})",
       "application/x-custom"},
  };
  for (const auto& c : cases) {
    json req = {{"url", url("/echo")}, {"method", "POST"}, {"data", c.data}};
    if (!c.headers.is_null()) req["headers"] = c.headers;
    const auto o = call(*client_, req);
    ASSERT_TRUE(o.ok()) << c.name << ": " << error_of(o);
    const Seen s = seen(o);
    EXPECT_EQ(s.body, c.body) << c.name;
    // If the default were added next to the page's own header, the count would be 2 while header()
    // might still return the expected value.
    EXPECT_EQ(s.count("content-type"), 1u) << c.name;
    EXPECT_EQ(s.header("content-type"), c.content_type) << c.name;
  }
}

TEST_F(HttpRequestTest, GetCarriesABodyTooAndNullDataSendsNone) {
  auto o = call(*client_, {{"url", url("/echo")}, {"data", {{"x", 1}}}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(seen(o).method, "GET");
  EXPECT_EQ(seen(o).body, R"({"x":1})");
  EXPECT_EQ(seen(o).header("content-type"), "application/json");

  // An explicit null counts as no data. It does not go out as the four-character body "null", and
  // without a body there is no content type either.
  o = call(*client_, {{"url", url("/echo")}, {"method", "DELETE"}, {"data", nullptr}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(seen(o).method, "DELETE");
  EXPECT_EQ(seen(o).body, "");
  EXPECT_EQ(seen(o).count("content-type"), 0u);
}

TEST_F(HttpRequestTest, PageHeadersAreSentAsGiven) {
  const auto o = call(*client_, {{"url", url("/echo")},
                                 {"headers", {{"X-One", "1"}, {"X-Empty", ""}, {"Accept", "application/json"}}}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  const Seen s = seen(o);
  EXPECT_EQ(s.header("x-one"), "1");
  // header() would give "<absent>" had the header been dropped. libcurl takes a header line with
  // nothing after the colon as a wish to remove that header, so an empty value needs its special
  // form with a semicolon.
  EXPECT_EQ(s.header("x-empty"), "");
  EXPECT_EQ(s.count("accept"), 1u);
  EXPECT_EQ(s.header("accept"), "application/json");
  EXPECT_EQ(s.count("expect"), 0u);
}

TEST_F(HttpRequestTest, InvalidHeaderOrAddressFailsWithoutSending) {
  // Four bad headers, then four bad addresses. The explicit length in std::string("a\0b", 3) keeps
  // the NUL, at which a plain literal would end. libcurl in a usual build can read file:
  // addresses, so the passwd case would succeed if the schemes were not limited to HTTP ones.
  const json cases[] = {
      {{"url", url("/echo")}, {"headers", {{"X-A", "1\r\nX-Injected: yes"}}}},
      {{"url", url("/echo")}, {"headers", {{"Bad Name", "1"}}}},
      {{"url", url("/echo")}, {"headers", {{"", "1"}}}},
      {{"url", url("/echo")}, {"headers", {{"X-Nul", std::string("a\0b", 3)}}}},
      {{"url", "not a url"}},
      {{"url", "/relative/path"}},
      {{"url", "file:///etc/passwd"}},
      {{"url", "ftp://127.0.0.1/x"}},
  };
  for (const auto& req : cases) {
    const auto o = call(*client_, req);
    EXPECT_FALSE(o.ok()) << req.dump();
    EXPECT_FALSE(error_of(o).empty());
  }
}

TEST(BrowserUrl, EncodesWhatABrowserEncodes) {
  // Path and query have different rules: an apostrophe stays in the path but becomes %27 in the
  // query, while braces are encoded in the path and stay in the query. Non-ASCII text is encoded
  // byte by byte, so ö (C3 B6) gives %C3%B6. Existing escapes stay as they are, even %41, or they
  // would be encoded twice. In the whitespace case the ends are trimmed and the tab and newline
  // inside vanish, leaving "x y z" and so "x%20y%20z". The last case shows that the function
  // encodes without judging validity.
  const std::pair<std::string, std::string> cases[] = {
      {"https://m.example/covers/Daft Punk - One.jpg", "https://m.example/covers/Daft%20Punk%20-%20One.jpg"},
      {"https://m.example/a b/c?q=x y&r=\"z\"#frag ment", "https://m.example/a%20b/c?q=x%20y&r=%22z%22#frag%20ment"},
      {"https://m.example/Motörhead/Ä.png", "https://m.example/Mot%C3%B6rhead/%C3%84.png"},
      {"https://m.example/<x>{y}`z`", "https://m.example/%3Cx%3E%7By%7D%60z%60"},
      {"https://m.example/?it's", "https://m.example/?it%27s"},
      {"https://m.example/path's{ok}?a{b}", "https://m.example/path's%7Bok%7D?a{b}"},
      {"https://m.example/already%20done%2F?q=%41", "https://m.example/already%20done%2F?q=%41"},
      {"  https://m.example/x\t y\n z \r", "https://m.example/x%20y%20z"},
      {"https://user:pw@m.example:8443/p q", "https://user:pw@m.example:8443/p%20q"},
      {"https://m.example", "https://m.example"},
      {"https://m.example?a b", "https://m.example?a%20b"},
      {std::string("https://m.example/\x01\x7f"), "https://m.example/%01%7F"},
      {"not a url", "not%20a%20url"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(encode_url_like_browser(in), want) << in;
}

TEST_F(HttpRequestTest, AddressWithSpacesIsSentEncoded) {
  const auto o = call(*client_, {{"url", url("/echo/Daft Punk/Ä.jpg?size=big one")}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  // The path as the server received it. A raw space would end the request target early in HTTP's
  // request line, so the encoding has to be applied before the address is sent.
  EXPECT_EQ(o.value().at("data").at("path"), "/echo/Daft%20Punk/%C3%84.jpg?size=big%20one");
}

TEST_F(HttpRequestTest, DataIsJsonWhenTheWholeBodyIsJsonElseText) {
  struct Case {
    std::string body;
    // Null leaves responseType out of the request. The value is matched exactly: "blob" gives
    // base64 text, while "BLOB" is treated like no type at all.
    const char* response_type;
    // The comparison includes the JSON type, so 123 as a number and "123" as text are different
    // results. For a blob this is the base64 of the raw bytes: "[1]" is 5B 31 5D and gives "WzFd".
    json data;
  };
  // Text that is JSON only in part stays text as a whole: trailing words, a missing bracket, two
  // documents in a row. So do 1e999, which no double can hold, a body that starts with a byte
  // order mark, which nlohmann's parser alone would skip, and 200 nested arrays. Invalid UTF-8 is
  // replaced by U+FFFD, since JSON strings must be valid: the lone FF and the cut-off C3 each
  // become one, and so do the two bytes E2 82 together.
  const Case cases[] = {
      {R"([1,"zwei",{"b":2,"a":1}])", nullptr, json::parse(R"([1,"zwei",{"a":1,"b":2}])")},
      {"plain words", nullptr, "plain words"},
      {"123", nullptr, 123},
      {"", nullptr, ""},
      {" \n{\"a\": true}\r\n\t", nullptr, {{"a", true}}},
      {"\"quoted\"", nullptr, "quoted"},
      {"null", nullptr, nullptr},
      {"[1,2] trailing", nullptr, "[1,2] trailing"},
      {"[1,2", nullptr, "[1,2"},
      {"{\"a\":1}{\"b\":2}", nullptr, "{\"a\":1}{\"b\":2}"},
      {"1e999", nullptr, "1e999"},
      {"\xEF\xBB\xBF[1]", nullptr, "\xEF\xBB\xBF[1]"},
      {"a\xFF"
       "b\xC3",
       nullptr,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"[\"\xE2\x82\"]", nullptr, json::array({"\xEF\xBF\xBD"})},  // invalid inside a string: replaced, still JSON
      {std::string(200, '[') + std::string(200, ']'), nullptr, std::string(200, '[') + std::string(200, ']')},
      {"", "blob", ""},
      {std::string("\x00\xFF\x10png", 6), "blob", "AP8QcG5n"},
      {"[1]", "blob", "WzFd"},
      {"[1]", "BLOB", json::array({1})},
      {"words", "text", "words"},
  };
  for (const auto& c : cases) {
    // The type is image/png for each case, including the JSON ones, so the choice between JSON and
    // text has to come from the body and not from the content type.
    json req = {{"url", raw(c.body, "image/png")}};
    if (c.response_type) req["responseType"] = c.response_type;
    const auto o = call(*client_, req);
    ASSERT_TRUE(o.ok()) << error_of(o);
    // dump() throws on invalid UTF-8, which some of these bodies contain; utf8_lossy makes them
    // printable for the message.
    EXPECT_EQ(o.value()["data"], c.data) << "body " << json(utf8_lossy(c.body)).dump();
  }
}

TEST_F(HttpRequestTest, ResponseHeadersLowerCaseLastWinsNonAsciiEmpty) {
  auto o = call(*client_, {{"url", url("/headers")}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  const json& h = o.value()["headers"];
  // The client's header list keeps repeated names apart, but a JSON object has one value for each
  // name, so the last one is what the page gets.
  EXPECT_EQ(h["set-cookie"], "b=2");
  EXPECT_EQ(h["x-tab"], "a\tb");
  EXPECT_EQ(h["x-plain"], "visible text");
  EXPECT_EQ(h["content-length"], "2");
  EXPECT_EQ(o.value()["data"], "ok");

  o = call(*client_, {{"url", url("/nonascii")}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  // The header has to be present with an empty value. Leaving it out would tell the page that the
  // server never sent it.
  ASSERT_TRUE(o.value()["headers"].contains("x-bin"));
  EXPECT_EQ(o.value()["headers"]["x-bin"], "");
}

TEST_F(HttpRequestTest, ErrorStatusesAnswerNormally) {
  for (int status : {404, 500, 503, 301}) {
    const auto o = call(*client_, {{"url", url("/status/" + std::to_string(status))}});
    ASSERT_TRUE(o.ok()) << error_of(o);
    // An error status is still an answer: ok() is about the transfer, and the page reads the
    // status itself. The 301 from this route likewise comes back as a status and is not followed.
    EXPECT_EQ(o.value()["status"], status);
    if (status != 301) {
      EXPECT_EQ(o.value()["data"], "status " + std::to_string(status));
    }
  }
}

TEST_F(HttpRequestTest, RedirectsGiveTheFinalAddress) {
  // Two hops in one address. Decoding the query once gives to=/redirect?to=/echo/final&code=307
  // and code=301: %3F, %3D and %26 hide the inner '?', '=' and '&' from the outer query. The first
  // hop answers 301, the second 307 and the third is the echo.
  auto o = call(*client_, {{"url", url("/redirect?to=/redirect%3Fto%3D/echo/final%26code%3D307&code=301")}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(o.value()["status"], 200);
  EXPECT_EQ(o.value()["url"], url("/echo/final"));

  // 301, 302 and 303 continue with GET and no body (HEAD stays HEAD); 307 and 308 keep method and body.
  const std::tuple<const char*, int, const char*> switches[] = {
      {"POST", 303, "GET"}, {"DELETE", 303, "GET"}, {"PUT", 303, "GET"},  {"POST", 302, "GET"},
      {"POST", 301, "GET"}, {"DELETE", 302, "GET"}, {"PATCH", 301, "GET"}};
  for (const auto& [method, code, after] : switches) {
    o = call(*client_, {{"url", url("/redirect?to=/echo/after&code=" + std::to_string(code))},
                        {"method", method},
                        {"data", {{"a", 1}}}});
    ASSERT_TRUE(o.ok()) << error_of(o);
    EXPECT_EQ(seen(o).method, after) << method << " " << code;
    EXPECT_EQ(seen(o).body, "") << method << " " << code;
    // The content type describes the body, so it has to go when the body goes.
    EXPECT_EQ(seen(o).count("content-type"), 0u) << method << " " << code;
  }
  o = call(*client_, {{"url", url("/redirect?to=/echo/after&code=307")}, {"method", "PUT"}, {"data", {{"a", 1}}}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(seen(o).method, "PUT");
  EXPECT_EQ(seen(o).body, R"({"a":1})");
}

TEST_F(HttpRequestTest, EndlessRedirectsFail) {
  const auto o = call(*client_, {{"url", url("/loop")}});
  EXPECT_FALSE(o.ok());
  // Looks for one word only; the full sentence is pinned by the tests of the client's rules.
  EXPECT_NE(error_of(o).find("redirect"), std::string::npos) << error_of(o);
}

TEST_F(HttpRequestTest, UrlCredentialsBecomeBasicAuthAndLeaveTheAnswer) {
  // The first plain colon splits user from password, so "us%20er" and "p%40ss:w" decode to "us er"
  // and "p@ss:w". The '@' of the password has to be written %40 here.
  const std::string u = "http://us%20er:p%40ss:w@127.0.0.1:" + std::to_string(server_->port()) + "/echo";
  auto o = call(*client_, {{"url", u}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(seen(o).header("authorization"), "Basic " + base64_encode("us er:p@ss:w"));
  // The address handed back to the page equals the one without user and password, so the
  // credentials do not come back to it.
  EXPECT_EQ(o.value()["url"], url("/echo"));

  // Redirects keep the credentials on the same origin and drop them (and a page's Authorization
  // header) on another one.
  const std::string port = std::to_string(server_->port());
  o = call(*client_, {{"url", "http://u:p@127.0.0.1:" + port + "/redirect?to=/echo/same"}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(seen(o).header("authorization"), "Basic " + base64_encode("u:p"));
  o = call(*client_,
           {{"url", "http://u:p@127.0.0.1:" + port + "/redirect?to=http://localhost:" + port + "/echo/other"}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(o.value()["url"], "http://localhost:" + port + "/echo/other");
  EXPECT_EQ(seen(o).count("authorization"), 0u);
  o = call(*client_, {{"url", url("/redirect?to=http://localhost:" + port + "/echo/other")},
                      {"headers", {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}}}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(seen(o).count("authorization"), 0u);
  // An ordinary header survives the change of origin; what is dropped is the credentials, not the
  // page's headers as a whole.
  EXPECT_EQ(seen(o).header("x-keep"), "1");
}

TEST_F(HttpRequestTest, NetworkFailuresRejectWithTheClientsText) {
  auto o = call(*client_, {{"url", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"}});
  EXPECT_FALSE(o.ok());
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(error_of(o).find("onnect"), std::string::npos) << error_of(o);

  // The top-level name .invalid is reserved and never resolves, so this fails at the name lookup
  // on a normal resolver.
  o = call(*client_, {{"url", "http://no-such-host.invalid/"}});
  EXPECT_FALSE(o.ok());
  EXPECT_NE(error_of(o).find("resolve"), std::string::npos) << error_of(o);

  o = call(*client_, {{"url", url("/truncated")}});
  EXPECT_FALSE(o.ok());
  EXPECT_FALSE(error_of(o).empty());
}

TEST_F(HttpRequestTest, ManyRequestsInFlightAllAnswered) {
  constexpr int kCount = 64;
  // Guards answered and good, which the callbacks change while this thread waits on them.
  std::mutex m;
  std::condition_variable cv;
  int answered = 0, good = 0;
  for (int i = 0; i < kCount; ++i) {
    const Result<HttpRequestOptions> opts = decode_request_options({{"url", url("/echo/" + std::to_string(i))}});
    // i is captured by value because the loop has moved on by the time an answer comes. The rest
    // is shared by reference, which is why the test waits for the callbacks before it leaves.
    run_http_request(*client_, opts.value(), [&, i](HttpOutcome o) {
      std::lock_guard lock(m);
      ++answered;
      // Each request asks for its own path, so an answer delivered to the wrong callback counts as
      // answered but not as good.
      if (o.ok() && o.value()["data"]["path"] == "/echo/" + std::to_string(i)) ++good;
      // Notifying under the lock keeps the waiting thread from returning and destroying cv while
      // this call is still using it.
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  // The condition is tested before the first sleep as well, so answers that came before this line
  // are not missed.
  cv.wait_for(lock, std::chrono::seconds(120), [&] { return answered == kCount; });
  EXPECT_EQ(answered, kCount);
  EXPECT_EQ(good, kCount);
}

// HTTPS against a server whose certificate comes from a CA made for this test.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time from writing to each other's
    // keys and certificates.
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("velmoran-tls-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_);
    const std::string d = dir_->string();
    const std::string script =
        "set -e; cd '" + d +
        "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Velmoran Test CA' "
        "  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "  -extfile ext.cnf 2>/dev/null";
    const int made = std::system(script.c_str());  // NOLINT(cert-env33-c): a fixed script, no outside input
    // A failed assertion returns from this function and leaves server_ null; the tear-down copes
    // with that, since deleting null does nothing.
    ASSERT_EQ(made, 0) << "openssl failed";
    server_ = new PythonHttpServer(d + "/server.pem", d + "/server.key");
  }
  static void TearDownTestSuite() {
    // The server stops before the directory with its certificate and key is removed.
    delete server_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::filesystem::path* dir_;
  static PythonHttpServer* server_;
};
std::filesystem::path* TlsTest::dir_ = nullptr;
PythonHttpServer* TlsTest::server_ = nullptr;

TEST_F(TlsTest, TrustsTheAddedAuthorityOnly) {
  CurlClientOptions with_ca;
  with_ca.extra_ca_file = (*dir_ / "ca.pem").string();
  CurlHttpClient trusting(with_ca);
  // The braces around 1 make a JSON array, hence the body "[1]" below.
  const auto o = call(trusting, {{"url", server_->url("/echo", "https")}, {"method", "POST"}, {"data", {1}}});
  ASSERT_TRUE(o.ok()) << error_of(o);
  EXPECT_EQ(o.value()["status"], 200);
  EXPECT_EQ(seen(o).body, "[1]");
  EXPECT_EQ(o.value()["url"], server_->url("/echo", "https"));

  // The control for the first half: with default options the same server is refused, so the
  // success above comes from the added CA and not from verification being off.
  CurlHttpClient plain;
  const auto refused = call(plain, {{"url", server_->url("/echo", "https")}});
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(error_of(refused).find("certificate"), std::string::npos) << error_of(refused);
}

// The server certificate itself, trusted for one host: the same server is refused under its other name.
TEST_F(TlsTest, TrustsAHostCertificateForThatHostOnly) {
  CurlClientOptions opts;
  opts.trusted_host = "127.0.0.1";
  opts.trusted_host_cert_file = (*dir_ / "server.pem").string();
  CurlHttpClient client(opts);
  const std::string by_ip = server_->url("/echo", "https");
  std::string by_name = by_ip;
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");

  // Back and forth: the store of authorities that curl keeps between connections is never lent
  // from one name to the other.
  for (int round = 0; round < 2; ++round) {
    // "Connection: close" forces a new connection, and with it a certificate check, for each call.
    // On a kept connection the handshake would be over already and the later rounds would prove
    // nothing.
    const auto ok = call(client, {{"url", by_ip}, {"headers", {{"Connection", "close"}}}});
    ASSERT_TRUE(ok.ok()) << error_of(ok);
    EXPECT_EQ(ok.value()["status"], 200);
    const auto refused = call(client, {{"url", by_name}, {"headers", {{"Connection", "close"}}}});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(error_of(refused).find("certificate"), std::string::npos) << error_of(refused);
  }
}

TEST(HttpClientLimits, SilentServerTimesOutAndRequestsAreCapped) {
  testing::SilentListener silent;
  CurlClientOptions opts;
  opts.idle_timeout = std::chrono::milliseconds(2000);
  // Five requests against a limit of three: three are taken and end at the idle timeout, two are
  // refused. That needs the first three to be still in flight when the last two are sent, which
  // the two seconds of silence allow.
  opts.max_requests = 3;
  CurlHttpClient client(opts);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> errors;
  for (int i = 0; i < 5; ++i) {
    client.send(HttpClientRequest{"GET", silent.url("/" + std::to_string(i)), {}, std::nullopt},
                [&](const HttpClientResult& r) {
                  std::lock_guard lock(m);
                  errors.push_back(r.ok() ? "ok" : error_of(r));
                  cv.notify_all();
                });
  }
  std::unique_lock lock(m);
  cv.wait_for(lock, std::chrono::seconds(60), [&] { return errors.size() == 5; });
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "too many requests in flight"), 2);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text names the time limit.
  EXPECT_EQ(
      std::count_if(errors.begin(), errors.end(), [](const std::string& e) { return e.rfind("timed out", 0) == 0; }),
      3);
  // Read right after the last callback, so a request has to leave the in-flight count before its
  // answer is handed over, or this would be a race.
  const auto stats = client.stats();
  EXPECT_EQ(stats.in_flight, 0u);
  EXPECT_EQ(stats.timed_out, 3u);
  EXPECT_EQ(stats.refused, 2u);
}

// Sends one request on `client` and waits for its result (a safety net, not a timing assertion).
HttpClientResult send_and_wait(HttpClient& client, HttpClientRequest request) {
  // Goes straight to the client and not through run_http_request, so the request keeps exactly the
  // bound and deadline the test gave it.
  auto promise = std::make_shared<std::promise<HttpClientResult>>();
  auto future = promise->get_future();
  client.send(std::move(request), [promise](HttpClientResult r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return fail("test gave up");
  return future.get();
}

TEST(HttpClientBounds, AnswersPastTheirBoundEndAsTheyStreamIn) {
  PythonHttpServer server;
  CurlHttpClient client;
  struct Case {
    const char* name;
    std::string path;
    // The largest body accepted; 0 leaves it to the client's own default.
    std::size_t bound;
    bool ok;
  };
  // The bound is inclusive: 1000 bytes pass a bound of 1000 and 1001 do not. An announced length
  // can be refused before the body arrives, while a chunked answer has no length and must be
  // counted as it comes. The endless answers would never finish if the client waited for the end
  // before it measured.
  const Case cases[] = {
      {"exactly the bound", "/sized?n=1000", 1000, true},
      {"one byte more", "/sized?n=1001", 1000, false},
      {"announces 1 GiB", "/endless?announce=1073741824", 1000, false},
      {"endless, chunked", "/endless", 1000, false},
      {"endless past a larger bound", "/endless", std::size_t{3} * 1024 * 1024, false},
      {"the client's own bound", "/endless", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientRequest request{"GET", server.url(c.path), {}, std::nullopt};
    request.max_body_bytes = c.bound;
    const HttpClientResult r = send_and_wait(client, request);
    EXPECT_EQ(r.ok(), c.ok) << error_of(r);
    // The expected text names the bound that applied, so a 0 is first turned into the default it
    // stands for.
    const std::size_t bound = c.bound ? c.bound : CurlClientOptions{}.max_body_bytes;
    if (c.ok && r.ok()) EXPECT_EQ(r.value().body.size(), bound);
    else EXPECT_EQ(error_of(r), "answer too large: more than " + std::to_string(bound) + " bytes");
  }
  // One client ran the six cases; the first fits its bound and the other five are counted here.
  EXPECT_EQ(client.stats().too_large, 5u);
  EXPECT_EQ(client.stats().in_flight, 0u);
}

TEST(HttpClientBounds, ADripEndsAtTheTotalDeadlineWhileItsBytesKeepComing) {
  PythonHttpServer server;
  CurlClientOptions opts;
  opts.idle_timeout = std::chrono::milliseconds(60000);  // every byte resets it: it never ends a drip
  CurlHttpClient client(opts);
  HttpClientRequest request{"GET", server.url("/drip?ms=100"), {}, std::nullopt};
  // 1500 ms is not a whole number of seconds, so the text below gives it in milliseconds. The 60 s
  // idle limit is far longer, which leaves this deadline as the one that can end the request.
  request.total_timeout = std::chrono::milliseconds(1500);
  const HttpClientResult r = send_and_wait(client, request);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(error_of(r), "timed out: no complete answer within 1500 ms");
  EXPECT_EQ(client.stats().timed_out, 1u);
}

// A host that holds its connections (a drip of pictures) leaves room for every other host.
TEST(HttpClientBounds, ASlowHostCannotTakeTheConnectionsOfAnother) {
  testing::SilentListener slow;
  PythonHttpServer radio;
  CurlClientOptions opts;
  opts.max_connections = 4;
  // Of the six slow requests two get a connection and four wait, which leaves two of the client's
  // four connections for another host. Without a limit per host the slow ones would take all four
  // and the radio would wait behind them.
  opts.max_host_connections = 2;
  // The silent connections have to stay held to the end of the test, so no idle limit may cut them
  // off; the 600 s total below is long enough not to interfere either.
  opts.idle_timeout = std::chrono::milliseconds(0);
  std::atomic<int> slow_answers{0};  // outlives the client, which answers the slow ones as it ends
  CurlHttpClient client(opts);
  for (int i = 0; i < 6; ++i) {
    HttpClientRequest request{"GET", slow.url("/cover-" + std::to_string(i)), {}, std::nullopt};
    request.total_timeout = std::chrono::milliseconds(600000);
    client.send(request, [&](const HttpClientResult&) { ++slow_answers; });
  }
  // These run one after another, each waiting for its answer, while the slow host's requests are
  // still pending.
  for (int i = 0; i < 3; ++i) {
    const HttpClientResult r = send_and_wait(client, {"GET", radio.url("/echo/nowplaying"), {}, std::nullopt});
    EXPECT_TRUE(r.ok()) << error_of(r);
  }
  EXPECT_EQ(slow_answers.load(), 0);  // still held, and the radio's answers came all the same
}

TEST_F(HttpRequestTest, PicturesAndDataCarryTheBoundsOfWhatTheyAre) {
  struct Capture : HttpClient {
    std::vector<HttpClientRequest> sent;
    void send(HttpClientRequest request, Done done) override {
      // Copies the request before failing it, so the test can inspect what run_http_request asked
      // for without any transfer.
      sent.push_back(request);
      done(fail("captured"));
    }
  } capture;
  struct Case {
    json req;
    std::size_t bound;
    std::chrono::milliseconds deadline;
  };
  // The larger or smaller bound follows the exact responseType "blob". "BLOB" gets the data
  // bounds, in line with its body being read as JSON or text, and the .jpg in the address plays no
  // part.
  const Case cases[] = {
      {{{"url", "https://music.example/cover.jpg"}, {"responseType", "blob"}}, kMaxPictureBytes, kPictureDeadline},
      {{{"url", "https://radio.example/api/nowplaying"}}, kMaxDataBytes, kDataDeadline},
      {{{"url", "https://music.example/song/x"}, {"responseType", "BLOB"}}, kMaxDataBytes, kDataDeadline},
      {{{"url", "https://music.example/like"}, {"method", "POST"}, {"data", {{"a", 1}}}}, kMaxDataBytes, kDataDeadline},
  };
  for (const auto& c : cases) {
    (void)call(capture, c.req);
    // back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(capture.sent.empty());
    EXPECT_EQ(capture.sent.back().max_body_bytes, c.bound) << c.req.dump();
    EXPECT_EQ(capture.sent.back().total_timeout, c.deadline) << c.req.dump();
  }
  // A picture at its bound still answers: the base64 text is built off the main thread.
  const auto picture =
      call(*client_, {{"url", url("/sized?n=" + std::to_string(kMaxPictureBytes))}, {"responseType", "blob"}});
  ASSERT_TRUE(picture.ok()) << error_of(picture);
  // Base64 writes 4 characters for each group of 3 bytes, counting a started group as full: 1000
  // bytes make 334 groups and 1336 characters.
  EXPECT_EQ(picture.value()["data"].get_ref<const std::string&>().size(), (kMaxPictureBytes + 2) / 3 * 4);
  // Without a responseType the data bound applies, and this answer is one byte past it.
  const auto too_big = call(*client_, {{"url", url("/sized?n=" + std::to_string(kMaxDataBytes + 1))}});
  EXPECT_EQ(error_of(too_big), "answer too large: more than " + std::to_string(kMaxDataBytes) + " bytes");
}

TEST(HttpClientLimits, ShutdownAnswersEveryRequestInFlight) {
  testing::SilentListener silent;
  // Declared outside the inner scope because the callbacks still write to it while the client is
  // being destroyed, and atomic because they may run on another thread.
  std::atomic<int> answered{0};
  {
    // The closing brace of this scope destroys the client with four requests open. Its destructor
    // has to call each callback before it returns, or the count after the scope would be short.
    CurlHttpClient client;
    for (int i = 0; i < 4; ++i) {
      client.send(HttpClientRequest{"GET", silent.url(), {}, std::nullopt}, [&](const HttpClientResult& r) {
        EXPECT_EQ(error_of(r), "client shut down");
        ++answered;
      });
    }
  }
  EXPECT_EQ(answered.load(), 4);
}

}  // namespace
}  // namespace velmoran
