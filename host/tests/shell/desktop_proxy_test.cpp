// The page's HTTP requests take the proxy of the desktop's settings (GIO), the environment winning.
// GNOME's settings are held in GSettings' memory backend, so the test touches no real settings.
#include "desktop_proxy.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace velmoran::shell {
namespace {

// A loopback HTTP proxy that answers every request itself with its own name and keeps the
// request lines it saw.
class TinyProxy {
 public:
  // Port 0 in the zeroed address makes the kernel pick a free port, so several proxies can run at
  // once; getsockname then reads back which one it was.
  explicit TinyProxy(std::string name) : name_(std::move(name)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the body: thread_ is declared before mutex_ and seen_, so starting it in
    // the initializer list would let serve() use members not yet constructed.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown makes a blocked accept() return with an error, which ends serve(); without it the
  // join could wait forever for one more connection.
  ~TinyProxy() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since serve() appends from its own thread.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Handles one connection at a time, reads only up to the blank line that ends the request head,
  // and forwards nothing.
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      // The whole head is searched after each read because the four end bytes may arrive split
      // over two reads.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        // Noted before the reply is written, so a client that has its answer also finds its
        // request in seen().
        seen_.push_back(head.substr(0, head.find("\r\n")));
      }
      // The length is that of the name, for example 13 for "desktop proxy".
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(name_.size()) +
          "\r\nConnection: close\r\n\r\n" + name_;
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }
  std::string name_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Turns the client's callback into a blocking wait. The callback shares ownership of the promise,
// so an answer arriving after the 20 seconds still has a valid promise to fill.
HttpClientResult get(HttpClient& client, const std::string& url) {
  auto done = std::make_shared<std::promise<HttpClientResult>>();
  auto future = done->get_future();
  client.send(HttpClientRequest{"GET", url, {}, std::nullopt},
              [done](HttpClientResult r) { done->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, {}, "no answer"};
  return future.get();
}

TEST(DesktopProxy, RequestsTakeTheDesktopsProxyAndTheEnvironmentWins) {
  // Before GIO picks its resolver and settings backend in this process.
  g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  // Variables inherited from the developer's shell would otherwise win over the settings under
  // test.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    g_unsetenv(name);
  }
  // The two differ in the body they send, which shows which of them a request went through.
  TinyProxy desktop("desktop proxy"), environment("environment proxy");

  g_autoptr(GSettings) proxy = g_settings_new("org.gnome.system.proxy");
  g_autoptr(GSettings) http = g_settings_new("org.gnome.system.proxy.http");
  g_autoptr(GSettings) https = g_settings_new("org.gnome.system.proxy.https");
  g_settings_set_string(proxy, "mode", "manual");
  g_settings_set_string(http, "host", "127.0.0.1");
  g_settings_set_int(http, "port", desktop.port());
  g_settings_set_string(https, "host", "127.0.0.1");
  g_settings_set_int(https, "port", desktop.port());
  // Another resolver would not read the settings written above, so the expectations below would
  // say nothing about them.
  if (g_strcmp0(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "GProxyResolverGnome") != 0) {
    GTEST_SKIP() << "GIO's GNOME proxy resolver (glib-networking) is not installed";
  }

  EXPECT_EQ(desktop_proxy_for("http://radio.example/api/nowplaying"), desktop.address());
  EXPECT_EQ(desktop_proxy_for("https://music.example/api/v1/song/1"), desktop.address());
  // Loopback stays direct (the settings' default ignore list).
  EXPECT_EQ(desktop_proxy_for("http://127.0.0.1:9/x"), "");

  CurlClientOptions options;
  options.proxy_for = desktop_proxy_for;
  {
    CurlHttpClient client(options);
    const auto r = get(client, "http://radio.example/api/nowplaying?t=1");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.body, "desktop proxy");
    // The full URL in the request line is the form used towards a proxy; a direct request would
    // carry only the path.
    EXPECT_EQ(desktop.seen(), std::vector<std::string>{"GET http://radio.example/api/nowplaying?t=1 HTTP/1.1"});
  }

  // The environment's proxy wins over the desktop's.
  g_setenv("http_proxy", environment.address().c_str(), TRUE);
  {
    CurlHttpClient client(options);
    const auto r = get(client, "http://radio.example/api/stations");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.body, "environment proxy");
    // Still the one request from the first client, so the second never touched the desktop's
    // proxy.
    EXPECT_EQ(desktop.seen().size(), 1u);
  }
  g_unsetenv("http_proxy");

  // No proxy in the settings: direct.
  g_settings_set_string(proxy, "mode", "none");
  // Lets pending notifications of the changed setting be delivered. The rounds do not block, so
  // the loop ends even when nothing is waiting.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(desktop_proxy_for("http://radio.example/api/stations"), "");
}

}  // namespace
}  // namespace velmoran::shell
