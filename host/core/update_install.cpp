/*
 * Swaps an executable on disk so that its path names either the complete old file or the complete
 * new one. check_replaceable asks beforehand whether the folder allows it; replace_executable then
 * writes a temporary file, syncs it and renames it into place. The temporary file sits in the same
 * folder because a rename cannot cross filesystems.
 */
#include "update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmoran::update {
namespace {

Failure errno_text(const std::string& what, int err) { return fail(what + ": " + std::strerror(err), err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes early so that the caller sees the error, which the destructor would drop. Setting -1
  // keeps the destructor from closing a number that may be in use again.
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

Result<void> check_replaceable(const std::filesystem::path& executable) {
  if (executable.empty()) return fail("the program's executable is unknown");
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return errno_text(executable.string(), errno);
  if (!S_ISREG(st.st_mode)) return fail(executable.string() + " is not a regular file");
  auto dir = executable.parent_path();
  // A rename changes the folder's entries, so the folder's permissions count here and not those of
  // the file.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return fail(dir.string() + " is not writable for this user; update through the package manager");
  return succeeded();
}

Result<void> replace_executable(const std::filesystem::path& executable, std::string_view content) {
  struct stat old {};
  if (::stat(executable.c_str(), &old) != 0) return errno_text(executable.string(), errno);
  if (!S_ISREG(old.st_mode)) return fail(executable.string() + " is not a regular file");

  auto dir = executable.parent_path();
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string here.
  std::string name = ".";
  name += executable.filename().string();
  name += ".update-XXXXXX";
  std::string tmp = (dir / name).string();
  // mkostemp fills in the X characters within `tmp` itself, so from here on it holds the real
  // name.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno_text("create " + tmp, errno);

  auto failed = [&](const std::string& what) {
    // The error is taken first, because unlink may overwrite errno.
    Failure failure = errno_text(what, errno);
    ::unlink(tmp.c_str());
    return failure;
  };

  const char* p = content.data();
  std::size_t left = content.size();
  // write may accept only part: 10 of 25 bytes leaves 15 for the next turn.
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write " + tmp);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkostemp creates the file without execute permission, so the new program could not be started
  // without this.
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return failed("chmod " + tmp);
  // Flushed before the rename, or a power loss could leave the executable's name on incomplete
  // content.
  if (::fsync(fd.get()) != 0) return failed("fsync " + tmp);
  if (fd.release_and_close() != 0) return failed("close " + tmp);
  if (::rename(tmp.c_str(), executable.c_str()) != 0) return failed("rename over " + executable.string());

  // Make the rename itself durable; a failure here no longer affects the result.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return succeeded();
}

}  // namespace velmoran::update
