#include "stderr_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stderr_filter.h"

namespace velmoran::shell {
namespace {

// "<filter pid>:<pipe inode>", for a restart: its standard error is that pipe still.
constexpr const char* kMarker = "VELMORAN_STDERR_FILTER";
constexpr size_t kLongestLine = size_t{64} * 1024;  // a longer line goes out in pieces

void write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone: nothing to tell
    done += static_cast<size_t>(n);
  }
}

// The filter's name in process lists: its command line is the program's own until it says
// otherwise (one instance of the program, not two).
void rename(int argc, char** argv) {
  static constexpr char kName[] = "velmoran-stderr";
  prctl(PR_SET_NAME, kName);
  if (argc < 1 || !argv[0]) return;
  char* start = argv[0];
  char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
  std::memset(start, 0, static_cast<size_t>(end - start));
  std::memcpy(start, kName, std::min(sizeof kName - 1, static_cast<size_t>(end - start)));
}

[[noreturn]] void run_filter(int in, int out) {
  // Ctrl+C in the terminal ends the program; its last lines still come through.
  (void)signal(SIGINT, SIG_IGN);  // cannot fail for these two signals
  (void)signal(SIGPIPE, SIG_IGN);
  StderrFilter filter;
  std::string pending;
  char buffer[4096];
  const auto emit = [&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) write_all(out, line + "\n");
  };
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      emit(filter.take(std::string_view(pending).substr(start, end - start)));
    }
    pending.erase(0, start);
    if (pending.size() > kLongestLine) {
      emit(filter.take(pending));
      pending.clear();
    }
  }
  if (!pending.empty()) emit(filter.take(pending));
  emit(filter.finish());
  _exit(0);
}

}  // namespace

void filter_standard_error(int argc, char** argv) {
  const char* raw = std::getenv("VELMORAN_RAW_STDERR");
  if (raw && std::strcmp(raw, "1") == 0) return;
  struct stat err {};
  const bool have_err = fstat(STDERR_FILENO, &err) == 0;
  if (const char* marker = std::getenv(kMarker)) {
    char* rest = nullptr;
    const long pid = std::strtol(marker, &rest, 10);
    const unsigned long long inode = rest && *rest == ':' ? std::strtoull(rest + 1, nullptr, 10) : 0;
    if (pid > 0 && have_err && S_ISFIFO(err.st_mode) && err.st_ino == inode && kill(static_cast<pid_t>(pid), 0) == 0) {
      return;
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const int terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The filter keeps its pipe's reading end and the terminal, and nothing else: no writer of its
    // own pipe (or it would never see the end), none of what the program was given.
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (devnull >= 0) dup2(devnull, fd);
    }
    if (dup2(fds[0], 3) < 0 || dup2(terminal, 4) < 0) _exit(1);
    rename(argc, argv);
    close_range(5, ~0U, 0);
    run_filter(3, 4);
  }
  close(fds[0]);
  struct stat piped {};
  if (child > 0 && dup2(fds[1], STDERR_FILENO) >= 0 && fstat(STDERR_FILENO, &piped) == 0) {
    setenv(kMarker, (std::to_string(child) + ":" + std::to_string(piped.st_ino)).c_str(), 1);
  }
  close(fds[1]);
  close(terminal);
}

}  // namespace velmoran::shell
