#include "http_client.h"

#include <curl/curl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "log.h"

namespace velmoran {
namespace {

using Clock = std::chrono::steady_clock;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool valid_header_name(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Field values may hold tabs, visible ASCII and bytes from 0x80; no other control bytes.
bool valid_header_value(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

bool iequals(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string trim_ows(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t' || v[b] == '\r' || v[b] == '\n')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r' || v[e - 1] == '\n')) --e;
  return std::string(v.substr(b, e - b));
}

struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// The address without user name and password, in curl's normalised form.
// Whether libcurl takes a proxy for this scheme from the environment.
bool environment_names_proxy(const std::string& scheme) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // libcurl reads http_proxy in lower case only.
  if (scheme == "http" ? set("http_proxy") : (set("https_proxy") || set("HTTPS_PROXY"))) return true;
  return set("all_proxy") || set("ALL_PROXY");
}

std::string strip_credentials(const std::string& url) {
  UrlHandle h;
  if (!h.u || curl_url_set(h.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  curl_url_set(h.u, CURLUPART_USER, nullptr, 0);
  curl_url_set(h.u, CURLUPART_PASSWORD, nullptr, 0);
  return h.get(CURLUPART_URL).value_or(url);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read CA file " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The system's authorities as one PEM text ending in a newline ("" when curl names no bundle).
std::string system_authorities() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string blob;
  if (info && info->cainfo) {
    std::ifstream sys(info->cainfo, std::ios::binary);
    if (sys) {
      std::ostringstream ss;
      ss << sys.rdbuf();
      blob = ss.str();
    }
  }
  if (!blob.empty() && blob.back() != '\n') blob += '\n';
  return blob;
}

// A bundle of authorities that curl reads as a file: a temporary file, gone from the disk at once,
// read back through the process's own descriptor. From a file, curl builds the store of
// authorities once and shares it between connections (its CA cache); from a memory blob, every
// new connection parses the whole bundle again and keeps a store of its own (with Debian's 144
// authorities: about 1 MiB and 15 ms of processor time per connection).
class BundleFile {
 public:
  explicit BundleFile(const std::string& pem) {
    file_ = std::tmpfile();
    if (!file_) return;
    if (std::fwrite(pem.data(), 1, pem.size(), file_) != pem.size() || std::fflush(file_) != 0) {
      std::fclose(file_);
      file_ = nullptr;
      return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fileno(file_));
    if (std::FILE* check = std::fopen(path_.c_str(), "rb")) {
      std::fclose(check);
    } else {
      std::fclose(file_);
      file_ = nullptr;
      path_.clear();
    }
  }
  ~BundleFile() {
    if (file_) std::fclose(file_);
  }
  BundleFile(const BundleFile&) = delete;
  BundleFile& operator=(const BundleFile&) = delete;
  // "" when the file could not be made: the bundle then goes to curl as a blob.
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

struct CurlGlobal {
  CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  }
};

}  // namespace

struct Transfer {
  HttpClientRequest request;
  HttpClient::Done done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpClientResponse response;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point last_activity = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();  // of the whole request, redirects included
  std::size_t max_body = 0;                               // bytes the body may hold
  std::chrono::milliseconds total_timeout{0};
  bool too_large = false;   // the answer passed max_body
  std::string setup_error;  // when set, the request fails without being sent
  // Basic credentials taken from the first address; kept across redirects to the same origin.
  std::optional<std::string> user, password;
  int redirects = 0;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * n);
    t->last_activity = Clock::now();
    if (line.size() > 15 && iequals(std::string(line.substr(0, 15)), "content-length:")) {
      // A body announced larger than the bound is not waited for.
      const std::string value = trim_ows(line.substr(15));
      char* end = nullptr;
      const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
      if (!value.empty() && end && *end == 0 && length > t->max_body) {
        t->too_large = true;
        return 0;
      }
    }
    if (line.rfind("HTTP/", 0) == 0) {
      t->response.headers.clear();  // a new response head (redirect, 1xx): only the final one counts
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!t->response.headers.empty()) {  // an obsolete folded continuation line
        auto& v = t->response.headers.back().second;
        const std::string more = trim_ows(line);
        if (!more.empty()) v += (v.empty() ? "" : " ") + more;
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response.headers.emplace_back(std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->last_activity = Clock::now();
    if (size * n > t->max_body - std::min(t->max_body, t->response.body.size())) {
      t->too_large = true;
      return 0;  // ends the transfer with a write error
    }
    t->response.body.append(data, size * n);
    return size * n;
  }
};

struct CurlHttpClient::Impl {
  CurlClientOptions options;
  std::string ca_blob;                                // system authorities plus the extra file, when one is given
  std::string host_ca_blob;                           // the same plus the certificate trusted for options.trusted_host
  std::unique_ptr<BundleFile> ca_file, host_ca_file;  // the same two, as files
  bool system_bundle_readable = false;                // curl's own bundle file is there
  CURLM* multi = nullptr;

  mutable std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;

  std::map<CURL*, std::unique_ptr<Transfer>> running;  // transfer thread only
  bool trim_when_idle = false;                         // transfer thread only

  std::atomic<std::size_t> in_flight{0}, started{0}, timed_out{0}, too_large{0}, refused{0};

  void setup(Transfer& t) {
    const HttpClientRequest& r = t.request;
    // Address: user name and password leave the URL and become Basic credentials.
    UrlHandle url;
    if (!url.u) throw std::bad_alloc();
    if (const CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, r.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
      t.setup_error = std::string("invalid URL: ") + curl_url_strerror(rc);
      return;
    }
    const auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
      t.setup_error = "invalid URL: unsupported scheme " + scheme.value_or("");
      return;
    }
    if (auto user = url.get(CURLUPART_USER, CURLU_URLDECODE)) {
      t.user = std::move(user);
      t.password = url.get(CURLUPART_PASSWORD, CURLU_URLDECODE);
    } else if (auto password = url.get(CURLUPART_PASSWORD, CURLU_URLDECODE)) {
      t.user = "";
      t.password = std::move(password);
    }
    curl_url_set(url.u, CURLUPART_USER, nullptr, 0);
    curl_url_set(url.u, CURLUPART_PASSWORD, nullptr, 0);
    const auto plain_url = url.get(CURLUPART_URL);
    if (!plain_url) {
      t.setup_error = "invalid URL";
      return;
    }
    for (const auto& [name, value] : r.headers) {
      if (!valid_header_name(name)) {
        t.setup_error = "invalid HTTP header name";
        return;
      }
      if (!valid_header_value(value)) {
        t.setup_error = "invalid HTTP header value for " + name;
        return;
      }
    }

    t.easy = curl_easy_init();
    if (!t.easy) throw std::bad_alloc();
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, plain_url->c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by follow_redirect()
    if (options.proxy_for && !environment_names_proxy(*scheme)) {
      const std::string proxy = options.proxy_for(*plain_url);
      if (!proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    }
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    const bool for_host = !host_ca_blob.empty() && url.get(CURLUPART_HOST) == options.trusted_host;
    const std::string& cas = for_host ? host_ca_blob : ca_blob;
    const std::unique_ptr<BundleFile>& cas_file = for_host ? host_ca_file : ca_file;
    if (cas_file && !cas_file->path().empty()) {
      // The bundle holds the system's authorities already; no folder besides it, so that curl's
      // CA cache takes it.
      curl_easy_setopt(e, CURLOPT_CAINFO, cas_file->path().c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else if (!cas.empty()) {
      curl_blob blob{const_cast<char*>(cas.data()), cas.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    } else if (system_bundle_readable) {
      // The system's bundle alone, for the same reason: the folder beside it holds the same
      // authorities (both are made from one list), and with the folder curl caches nothing.
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if ((t.user && !t.user->empty()) || t.password) {
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(e, CURLOPT_USERNAME, t.user.value_or("").c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, t.password.value_or("").c_str());
    }

    // Method and body. Standard forms where curl has them, so that redirects follow the usual rules.
    const std::string& m = r.method;
    if (r.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body->data());
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
      if (m == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, "");
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    bool has_expect = false;
    for (const auto& [name, value] : r.headers) {
      has_expect = has_expect || iequals(name, "Expect");
      // "Name;" is curl's way of sending a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(t.header_list, line.c_str());
      if (!next) throw std::bad_alloc();
      t.header_list = next;
    }
    if (!has_expect) {  // no "Expect: 100-continue" round trip before larger bodies
      curl_slist* next = curl_slist_append(t.header_list, "Expect:");
      if (!next) throw std::bad_alloc();
      t.header_list = next;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  }

  void complete(std::unique_ptr<Transfer> t, HttpClientResult result) {
    if (t->easy) {
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      t->easy = nullptr;
    }
    HttpClient::Done done = std::move(t->done);
    t.reset();
    in_flight.fetch_sub(1);
    try {
      if (done) done(std::move(result));
    } catch (...) {
      // A callback's failure must not end the transfer thread.
    }
  }

  void fail(std::unique_ptr<Transfer> t, std::string error) {
    HttpClientResult r;
    r.error = std::move(error);
    complete(std::move(t), std::move(r));
  }

  void start(std::unique_ptr<Transfer> t) {
    if (t->setup_error.empty()) {
      try {
        setup(*t);
      } catch (const std::exception& ex) {
        t->setup_error = ex.what();
      }
    }
    if (!t->setup_error.empty()) {
      std::string error = std::move(t->setup_error);
      return fail(std::move(t), std::move(error));
    }
    t->last_activity = Clock::now();
    if (t->deadline == Clock::time_point::max()) {  // set once: a redirect does not restart it
      t->total_timeout = t->request.total_timeout.count() > 0 ? t->request.total_timeout : options.total_timeout;
      if (t->total_timeout.count() > 0) t->deadline = t->last_activity + t->total_timeout;
      t->max_body = t->request.max_body_bytes > 0 ? t->request.max_body_bytes : options.max_body_bytes;
    }
    if (const CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
      return fail(std::move(t), curl_multi_strerror(rc));
    }
    CURL* key = t->easy;
    running.emplace(key, std::move(t));
  }

  // Follows a redirect answer: 301, 302 and 303 continue with GET (HEAD stays HEAD) and without the
  // body; 307 and 308 repeat the request as it was. Credentials and cookies go only to the same origin.
  // Returns false when the answer is not a redirect to follow.
  bool follow_redirect(std::unique_ptr<Transfer>& t, long status) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    char* location = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
    if (!location) return false;
    const std::string next = location;
    if (++t->redirects > options.max_redirects) {
      fail(std::move(t), "too many redirects (" + std::to_string(options.max_redirects) + ")");
      return true;
    }
    HttpClientRequest& r = t->request;
    if (status <= 303) {
      if (r.method != "HEAD") r.method = "GET";
      r.body.reset();
      std::erase_if(r.headers, [](const auto& h) {
        return iequals(h.first, "Content-Type") || iequals(h.first, "Content-Length") ||
               iequals(h.first, "Content-Encoding") || iequals(h.first, "Transfer-Encoding");
      });
    }
    if (origin_of(r.url) != origin_of(next)) {
      t->user.reset();
      t->password.reset();
      std::erase_if(r.headers, [](const auto& h) {
        return iequals(h.first, "Authorization") || iequals(h.first, "Cookie") ||
               iequals(h.first, "Proxy-Authorization");
      });
    }
    r.url = next;
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    curl_slist_free_all(t->header_list);
    t->header_list = nullptr;
    t->response = HttpClientResponse{};
    t->errbuf[0] = 0;
    start(std::move(t));
    return true;
  }

  static std::string origin_of(const std::string& url) {
    UrlHandle h;
    if (!h.u || curl_url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return url;
    return h.get(CURLUPART_SCHEME).value_or("") + "://" + h.get(CURLUPART_HOST).value_or("") + ":" +
           h.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = running.find(easy);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    HttpClientResult r;
    if (code != CURLE_OK && t->too_large) {
      too_large.fetch_add(1);
      r.error = "answer too large: more than " + std::to_string(t->max_body) + " bytes";
      log_line("[http] " + r.error + " from " + strip_credentials(t->request.url).substr(0, 200));
      return complete(std::move(t), std::move(r));
    }
    if (code != CURLE_OK) {
      r.error = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
      return complete(std::move(t), std::move(r));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (follow_redirect(t, status)) return;
    r.ok = true;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    r.response = std::move(t->response);
    r.response.status = status;
    r.response.url = strip_credentials(effective ? effective : t->request.url);
    complete(std::move(t), std::move(r));
  }

  // Ends every transfer that has received nothing for the idle time; returns the time until the
  // next one would be due.
  std::chrono::milliseconds expire_idle() {
    const auto idle = options.idle_timeout;
    std::chrono::milliseconds wait{1000};
    const auto now = Clock::now();
    std::vector<std::pair<CURL*, bool>> due;  // and whether the total deadline ended it
    for (const auto& [easy, t] : running) {
      auto deadline = t->deadline;
      if (idle.count() > 0) deadline = std::min(deadline, t->last_activity + idle);
      if (deadline <= now) {
        due.emplace_back(easy, t->deadline <= now);
      } else if (deadline != Clock::time_point::max()) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      }
    }
    auto span = [](std::chrono::milliseconds d) {
      return d.count() >= 1000 && d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                                                        : std::to_string(d.count()) + " ms";
    };
    for (const auto& [easy, total] : due) {
      auto it = running.find(easy);
      std::unique_ptr<Transfer> t = std::move(it->second);
      running.erase(it);
      timed_out.fetch_add(1);
      const std::string why = total ? "timed out: no complete answer within " + span(t->total_timeout)
                                    : "timed out: no data from the server for " + span(idle);
      log_line("[http] " + why + " from " + strip_credentials(t->request.url).substr(0, 200));
      fail(std::move(t), why);
    }
    return wait;
  }

  // Bodies grow on this thread, so its allocator arena keeps the size of the largest burst of
  // responses (pictures) for good. Once no transfer runs, the free pages go back to the system:
  // a player left on for days stays the size of one poll.
  static void give_back_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

  void loop() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& t : fresh) fail(std::move(t), "client shut down");
        while (!running.empty()) {
          auto it = running.begin();
          std::unique_ptr<Transfer> t = std::move(it->second);
          running.erase(it);
          fail(std::move(t), "client shut down");
        }
        return;
      }
      for (auto& t : fresh) start(std::move(t));

      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finish(msg->easy_handle, msg->data.result);
          trim_when_idle = true;
        }
      }
      if (trim_when_idle && running.empty()) {
        trim_when_idle = false;
        give_back_free_memory();
      }
      const auto wait = expire_idle();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
    }
  }
};

CurlHttpClient::CurlHttpClient(CurlClientOptions options) : impl_(std::make_unique<Impl>()) {
  static CurlGlobal global;
  impl_->options = std::move(options);
  const bool host_cert = !impl_->options.trusted_host.empty() && !impl_->options.trusted_host_cert_file.empty();
  if (!impl_->options.extra_ca_file.empty() || host_cert) {
    std::string blob = system_authorities();
    if (!impl_->options.extra_ca_file.empty()) blob += read_file(impl_->options.extra_ca_file);
    if (!blob.empty() && blob.back() != '\n') blob += '\n';
    if (!impl_->options.extra_ca_file.empty()) impl_->ca_blob = blob;
    // A leaf certificate among the authorities is a trust anchor of its own (curl's default partial-chain check).
    if (host_cert) impl_->host_ca_blob = blob + read_file(impl_->options.trusted_host_cert_file);
    if (!impl_->ca_blob.empty()) impl_->ca_file = std::make_unique<BundleFile>(impl_->ca_blob);
    if (!impl_->host_ca_blob.empty()) impl_->host_ca_file = std::make_unique<BundleFile>(impl_->host_ca_blob);
  }
  if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW); info && info->cainfo) {
    impl_->system_bundle_readable = std::ifstream(info->cainfo, std::ios::binary).good();
  }
  impl_->multi = curl_multi_init();
  if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, impl_->options.max_connections);
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, impl_->options.max_host_connections);
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
  } catch (const std::exception& ex) {
    curl_multi_cleanup(impl_->multi);
    throw std::runtime_error(std::string("cannot start the HTTP thread: ") + ex.what());
  }
}

CurlHttpClient::~CurlHttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from one of its own callbacks: the loop ends on its own; nothing may be freed here.
    impl_->thread.detach();
    (void)impl_.release();
    return;
  }
  impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

void CurlHttpClient::send(HttpClientRequest request, Done done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  impl_->in_flight.fetch_add(1);
  if (impl_->in_flight.load() > impl_->options.max_requests) {
    impl_->refused.fetch_add(1);
    t->setup_error = "too many requests in flight";
  } else {
    impl_->started.fetch_add(1);
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
}

HttpClientStats CurlHttpClient::stats() const {
  return HttpClientStats{impl_->in_flight.load(), impl_->started.load(), impl_->timed_out.load(),
                         impl_->too_large.load(), impl_->refused.load()};
}

}  // namespace velmoran
