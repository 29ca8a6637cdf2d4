// What a server that accepts and never answers does to the HTTP client over time: one request every
// interval (the page's now-playing poll, time compressed) against a loopback listener that never
// reads. Prints threads, open descriptors, sockets, resident memory and requests in flight.
//
//   velmoran_bench_http_stall [mode=bounded|unbounded|defaults] [seconds=180] [interval-ms=100]
//
// unbounded: no idle time-out and no caps (the client's plain defaults).
// bounded:   the shipped rules with the idle time-out compressed by the same factor as the poll
//            (10 s -> interval), so the figures stand for hours of real polling.
// defaults:  the shipped rules uncompressed (60 s idle) at the compressed poll rate: a stress case.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "http_client.h"

namespace {

int count_dir(const char* path, const char* link_prefix = nullptr) {
  DIR* d = opendir(path);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (link_prefix) {
      char target[256] = {};
      const std::string p = std::string(path) + "/" + e->d_name;
      if (readlink(p.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, link_prefix, std::strlen(link_prefix)) == 0) ++n;
    } else {
      ++n;
    }
  }
  closedir(d);
  return n;
}

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) resident = 0;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The command line's argument `i` as a number, or `fallback` when it is absent or no number.
long number_arg(int argc, char** argv, int i, long fallback) {
  if (argc <= i) return fallback;
  char* end = nullptr;
  const long n = std::strtol(argv[i], &end, 10);
  return end != argv[i] && *end == 0 ? n : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "bounded";
  const int seconds = static_cast<int>(number_arg(argc, argv, 2, 180));
  const int interval_ms = static_cast<int>(number_arg(argc, argv, 3, 100));

  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4096) != 0) return 1;
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/nowplaying";

  velmoran::CurlClientOptions opts;
  if (mode == "unbounded") {
    opts.idle_timeout = std::chrono::milliseconds(0);
    opts.max_connections = 0;
    opts.max_requests = static_cast<std::size_t>(-1);
  } else if (mode == "bounded") {
    opts.idle_timeout = opts.idle_timeout * interval_ms / 10000;
  }
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  std::printf("mode %s: poll every %d ms for %d s (one poll stands for 10 s: %.1f h of polling); idle time-out %lld ms, "
              "max connections %ld, max requests %zu; descriptor limit %llu\n",
              mode.c_str(), interval_ms, seconds, seconds * 10000.0 / interval_ms / 3600.0,
              static_cast<long long>(opts.idle_timeout.count()), opts.max_connections, opts.max_requests,
              static_cast<unsigned long long>(nofile.rlim_cur));

  std::mutex m;
  std::map<std::string, int> errors;
  {
    velmoran::CurlHttpClient client(opts);
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    std::printf("%7s %6s %9s %7s %5s %7s %8s  errors\n", "t[s]", "sent", "in-flight", "threads", "fds", "sockets", "rss[KiB]");
    for (int tick = 0;; ++tick) {
      const auto now = std::chrono::steady_clock::now();
      const double t = std::chrono::duration<double>(now - start).count();
      if (tick % (10000 / interval_ms) == 0 || t >= seconds) {
        const auto s = client.stats();
        std::string err;
        {
          std::lock_guard lock(m);
          for (const auto& [text, n] : errors) err += " [" + std::to_string(n) + "x " + text + "]";
        }
        std::printf("%7.1f %6d %9zu %7d %5d %7d %8ld %s\n", t, sent, s.in_flight, count_dir("/proc/self/task"),
                    count_dir("/proc/self/fd"), count_dir("/proc/self/fd", "socket:"), rss_kib(), err.c_str());
        (void)std::fflush(stdout);
      }
      if (t >= seconds) break;
      client.send(velmoran::HttpClientRequest{"GET", url, {}, std::nullopt}, [&](const velmoran::HttpClientResult& r) {
        std::lock_guard lock(m);
        std::string text = r.ok() ? "answered" : r.error();
        if (text.size() > 60) text.resize(60);
        ++errors[text];
      });
      ++sent;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<long long>(tick + 1) * interval_ms));
    }
  }
  close(lfd);
  return 0;
}
