#include "http_client.h"

#include <curl/curl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http_ca.h"
#include "http_rules.h"
#include "http_url.h"
#include "log.h"

namespace velmoran {
namespace {

using Clock = std::chrono::steady_clock;

// Held by a function-local static in the constructor below, so the global setup runs once per
// process, and a failed one is tried again by the next client.
struct CurlGlobal {
  CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  }
};

// "[http] <why> from <address>", the address without credentials and cut short.
void log_refusal(const std::string& why, const std::string& url) {
  std::string line = "[http] ";
  line += why;
  line += " from ";
  line += without_credentials(url).substr(0, 200);
  log_line(line);
}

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
  bool too_large = false;  // the answer passed max_body
  std::string refusal;     // when set, the request fails without being sent
  // Basic credentials taken from the first address; kept across redirects to the same origin.
  std::optional<std::string> user, password;
  int redirects = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { release_handles(); }

  void release_handles() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * n);
    t->last_activity = Clock::now();
    // A body announced larger than the bound is not waited for.
    if (const auto length = announced_length(line); length && *length > t->max_body) {
      t->too_large = true;
      return 0;
    }
    read_head_line(line, t->response.headers);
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
  std::unique_ptr<CaTrust> trust;
  CURLM* multi = nullptr;

  // Guards `incoming` and `stopping`. It is released before curl or a callback runs, so a callback
  // may call send() itself.
  mutable std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;

  std::map<CURL*, std::unique_ptr<Transfer>> running;  // transfer thread only
  bool trim_when_idle = false;                         // transfer thread only

  std::atomic<std::size_t> in_flight{0}, started{0}, timed_out{0}, too_large{0}, refused{0};

  // Makes the transfer's handle: its address checked and its credentials taken out, its headers
  // checked, then the handle set up step by step. A failure is the request's refusal; nothing is sent.
  Result<void> setup(Transfer& t) const {
    Result<RequestAddress> address = read_request_address(t.request.url);
    if (!address) return address.failure();
    if (Result<void> headers = check_request_headers(t.request.headers); !headers) return headers;
    const RequestAddress& a = address.value();
    if (a.user) {  // else the credentials of an earlier address of the same origin, if any
      t.user = a.user;
      t.password = a.password;
    }
    if (Result<void> opened = open_handle(t, a); !opened) return opened;
    trust->apply(t.easy, a.host);
    set_credentials(t);
    set_method(t.easy, t.request);
    return set_headers(t);
  }

  Result<void> open_handle(Transfer& t, const RequestAddress& a) const {
    t.easy = curl_easy_init();
    if (!t.easy) return fail("out of memory");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, a.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by follow_redirect()
    const auto env = [](const char* name) -> const char* {
      return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): the program sets no proxy variable
    };
    if (options.proxy_for && !environment_names_proxy(a.scheme, env)) {
      const std::string proxy = options.proxy_for(a.url);
      if (!proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    }
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    return succeeded();
  }

  static void set_credentials(Transfer& t) {
    if ((!t.user || t.user->empty()) && !t.password) return;
    curl_easy_setopt(t.easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(t.easy, CURLOPT_USERNAME, t.user.value_or("").c_str());
    curl_easy_setopt(t.easy, CURLOPT_PASSWORD, t.password.value_or("").c_str());
  }

  // Method and body. Standard forms where curl has them, so that redirects follow the usual rules.
  static void set_method(CURL* e, const HttpClientRequest& r) {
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
  }

  static Result<void> set_headers(Transfer& t) {
    auto append = [&t](const std::string& line) {
      curl_slist* next = curl_slist_append(t.header_list, line.c_str());
      if (!next) return false;
      t.header_list = next;
      return true;
    };
    bool has_expect = false;
    std::string line;
    for (const auto& [name, value] : t.request.headers) {
      has_expect = has_expect || iequals_ascii(name, "Expect");
      // "Name;" is curl's way of sending a header with an empty value.
      line = name;
      if (value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += value;
      }
      if (!append(line)) return fail("out of memory");
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (!has_expect && !append("Expect:")) return fail("out of memory");
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.header_list);
    return succeeded();
  }

  void complete(std::unique_ptr<Transfer> t, HttpClientResult result) {
    if (t->easy) curl_multi_remove_handle(multi, t->easy);
    HttpClient::Done done = std::move(t->done);
    t.reset();
    in_flight.fetch_sub(1);
    try {
      if (done) done(std::move(result));
    } catch (...) {
      // A callback's failure must not end the transfer thread.
    }
  }

  void fail_transfer(std::unique_ptr<Transfer> t, std::string why) { complete(std::move(t), fail(std::move(why))); }

  void start(std::unique_ptr<Transfer> t) {
    if (t->refusal.empty()) {
      try {
        if (Result<void> ready = setup(*t); !ready) t->refusal = ready.error();
      } catch (const std::exception& ex) {
        t->refusal = ex.what();
      }
    }
    if (!t->refusal.empty()) {
      std::string why = std::move(t->refusal);
      return fail_transfer(std::move(t), std::move(why));
    }
    t->last_activity = Clock::now();
    if (t->deadline == Clock::time_point::max()) {  // set once: a redirect does not restart it
      t->total_timeout = t->request.total_timeout.count() > 0 ? t->request.total_timeout : options.total_timeout;
      if (t->total_timeout.count() > 0) t->deadline = t->last_activity + t->total_timeout;
      t->max_body = t->request.max_body_bytes > 0 ? t->request.max_body_bytes : options.max_body_bytes;
    }
    if (const CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
      return fail_transfer(std::move(t), curl_multi_strerror(rc));
    }
    CURL* key = t->easy;
    running.emplace(key, std::move(t));
  }

  // Follows a redirect answer with the request request_after_redirect() makes; Basic credentials
  // go only to the same origin. Returns false when the answer is not a redirect to follow.
  bool follow_redirect(std::unique_ptr<Transfer>& t, long status) {
    if (!is_followed_redirect(status)) return false;
    char* location = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
    if (!location) return false;
    std::string next = location;
    if (++t->redirects > options.max_redirects) {
      fail_transfer(std::move(t), too_many_redirects_text(options.max_redirects));
      return true;
    }
    const bool same_origin = origin_of(t->request.url) == origin_of(next);
    if (!same_origin) {
      t->user.reset();
      t->password.reset();
    }
    t->request = request_after_redirect(std::move(t->request), status, std::move(next), same_origin);
    curl_multi_remove_handle(multi, t->easy);
    t->release_handles();
    t->response = HttpClientResponse{};
    t->errbuf[0] = 0;
    start(std::move(t));
    return true;
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = running.find(easy);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    if (code != CURLE_OK && t->too_large) {
      too_large.fetch_add(1);
      std::string why = too_large_text(t->max_body);
      log_refusal(why, t->request.url);
      return fail_transfer(std::move(t), std::move(why));
    }
    if (code != CURLE_OK) {
      std::string why = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
      return fail_transfer(std::move(t), std::move(why));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (follow_redirect(t, status)) return;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    HttpClientResponse response = std::move(t->response);
    response.status = status;
    response.url = without_credentials(effective ? effective : t->request.url);
    complete(std::move(t), std::move(response));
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
    for (const auto& [easy, total] : due) {
      auto it = running.find(easy);
      std::unique_ptr<Transfer> t = std::move(it->second);
      running.erase(it);
      timed_out.fetch_add(1);
      std::string why = total ? past_deadline_text(t->total_timeout) : idle_text(idle);
      log_refusal(why, t->request.url);
      fail_transfer(std::move(t), std::move(why));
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
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& t : fresh) fail_transfer(std::move(t), "client shut down");
        while (!running.empty()) {
          auto it = running.begin();
          std::unique_ptr<Transfer> t = std::move(it->second);
          running.erase(it);
          fail_transfer(std::move(t), "client shut down");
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
  const CurlClientOptions& o = impl_->options;
  impl_->trust = std::make_unique<CaTrust>(o.extra_ca_file, o.trusted_host, o.trusted_host_cert_file);
  impl_->multi = curl_multi_init();
  if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, o.max_connections);
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, o.max_host_connections);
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
    t->refusal = "too many requests in flight";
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
