// http_request against a loopback keep-alive server, side by side with the curl command line on the
// same URL. Prints medians and their ratio; asserts nothing.
//
//   velmoran_bench_http [requests=300] [curl-runs=60] [body-bytes=2048]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "http_request.h"

// Times one request at a time from a single process that is both server and client. The server
// object binds, listens and starts its accept thread in its constructor, so main can ask for its
// URL as soon as it exists. Main first runs the library requests in sequence, blocking on a future
// for each callback, then starts one curl process per run and reads the transfer time it prints
// through a pipe. Both sets of samples are kept in milliseconds and reduced to medians before the
// ratios are taken.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A minimal HTTP/1.1 server: one thread per connection, every request answered with the same JSON body.
class LoopbackServer {
 public:
  // The text around the filler is 33 characters, so body_bytes = 2048 gives 2008 times 'x' and a
  // body of 2041 bytes; 40 or less gives a single 'x'. Content-Length is taken from the finished
  // string, which keeps the framing right for any size; a keep-alive client relies on it to find
  // the end of the reply.
  explicit LoopbackServer(std::size_t body_bytes) {
    std::string body = "{\"now_playing\":\"";
    body += std::string(body_bytes > 40 ? body_bytes - 40 : 1, 'x');
    body += "\",\"listeners\":12}";
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 128) != 0) std::exit(1);
    socklen_t len = sizeof a;
    // The address was bound with port 0, so the kernel chose a free port; it has to be read back
    // before url() can name it.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last: response_ and port_ are complete by now and are only read afterwards, so the
    // threads need no lock.
    std::thread([this] { accept_loop(); }).detach();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/nowplaying"; }

 private:
  void accept_loop() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      // Without this, Nagle's algorithm may hold back a small segment until earlier data is
      // acknowledged, and that wait would show up in the measured times.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([this, c] { serve(c); }).detach();
    }
  }
  void serve(int c) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      // One read may bring part of a request or several at once. Whatever is complete in the
      // buffer is answered first, and the thread reads again only when no header end is left.
      const auto end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        buf.erase(0, end + 4);  // requests of this bench carry no body
        if (write(c, response_.data(), response_.size()) < 0) break;
        continue;
      }
      const ssize_t n = read(c, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::string response_;
};

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 300 samples give index 150, and {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Returns the wall time in milliseconds from before the spawn until the process has been reaped,
// or -1 when the pipe or the spawn fails. `out` receives curl's time_total in seconds, as text;
// the body goes to /dev/null, so nothing else of the transfer reaches the pipe.
double run_curl(const std::string& url, std::string* out) {
  int p[2];
  if (pipe(p) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  std::vector<std::string> args{"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-A", "VELMORAN-Radio-Desktop", url};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn has
  // been made.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ) != 0) return -1;
  // The parent's copy of the write end must go before the read loop: while it is open, read()
  // never reports end of file and the loop would hang.
  close(p[1]);
  char buf[64];
  ssize_t n;
  out->clear();
  while ((n = read(p[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The command line's argument `i` as a number, or `fallback` when it is absent or no number.
long number_arg(int argc, char** argv, int i, long fallback) {
  if (argc <= i) return fallback;
  char* end = nullptr;
  const long n = std::strtol(argv[i], &end, 10);
  // The whole argument must be a number: "60" is taken, while "60ms" and an empty argument give
  // the fallback.
  return end != argv[i] && *end == 0 ? n : fallback;
}

}  // namespace

int main(int argc, char** argv) try {
  const int requests = static_cast<int>(number_arg(argc, argv, 1, 300));
  const int curl_runs = static_cast<int>(number_arg(argc, argv, 2, 60));
  const auto body = static_cast<std::size_t>(number_arg(argc, argv, 3, 2048));

  LoopbackServer server(body);
  velmoran::CurlHttpClient client;
  velmoran::HttpRequestOptions options;
  options.url = server.url();
  options.headers = {{"Content-Type", "application/json"}};

  std::vector<double> ours;
  int failures = 0;
  // Five extra rounds warm up the connection: with requests = 300, 305 are sent and the last 300
  // are timed.
  for (int i = 0; i < requests + 5; ++i) {
    std::promise<bool> done;
    auto f = done.get_future();
    const auto t0 = Clock::now();
    velmoran::run_http_request(client, options, [&](const velmoran::HttpOutcome& o) { done.set_value(o.ok()); });
    // Waiting here keeps requests from overlapping, and keeps `done` alive until the callback,
    // which captures it by reference, has set it.
    const bool ok = f.get();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!ok) ++failures;
    if (i >= 5) ours.push_back(ms);  // the first few open the connection
  }

  std::vector<double> curl_wall, curl_transfer;
  std::string out;
  for (int i = 0; i < curl_runs; ++i) {
    const double ms = run_curl(server.url(), &out);
    if (ms < 0) {
      std::printf("curl command line not available\n");
      return 0;
    }
    curl_wall.push_back(ms);
    // curl reports seconds: "0.000412" becomes 0.412 ms.
    curl_transfer.push_back(std::strtod(out.c_str(), nullptr) * 1000.0);
  }

  const double m_ours = median(ours), m_wall = median(curl_wall), m_xfer = median(curl_transfer);
  std::printf("http_request vs curl command line, loopback, %zu-byte JSON body\n", body);
  std::printf("  http_request (reused connection, JSON decoded): median %.3f ms over %d requests (%d failed)\n",
              m_ours, requests, failures);
  std::printf("  curl process, spawn to exit:                    median %.3f ms over %d runs\n", m_wall, curl_runs);
  std::printf("  curl's own time_total (new connection):         median %.3f ms\n", m_xfer);
  // Below 1 means http_request was the faster one. A zero median, as with curl-runs = 0, prints
  // 0.000 instead of dividing by zero.
  std::printf("  ratio http_request / curl process:   %.3f\n", m_wall > 0 ? m_ours / m_wall : 0.0);
  std::printf("  ratio http_request / curl time_total: %.3f\n", m_xfer > 0 ? m_ours / m_xfer : 0.0);
  return 0;
} catch (const std::exception& ex) {
  (void)std::fprintf(stderr, "http bench: %s\n", ex.what());
  return 1;
}
