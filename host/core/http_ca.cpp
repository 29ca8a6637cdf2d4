#include "http_ca.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmoran {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read CA file " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file of the system's authorities that libcurl was built to read, or nullptr.
const char* system_bundle_path() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info ? info->cainfo : nullptr;
}

// The system's authorities as one PEM text ending in a newline ("" when curl names no bundle).
std::string system_authorities() {
  std::string blob;
  if (const char* path = system_bundle_path()) {
    std::ifstream sys(path, std::ios::binary);
    if (sys) {
      std::ostringstream ss;
      ss << sys.rdbuf();
      blob = ss.str();
    }
  }
  if (!blob.empty() && blob.back() != '\n') blob += '\n';
  return blob;
}

}  // namespace

// A bundle of authorities that curl reads as a file: a temporary file, gone from the disk at once,
// read back through the process's own descriptor. From a file, curl builds the store of
// authorities once and shares it between connections (its CA cache); from a memory blob, every
// new connection parses the whole bundle again and keeps a store of its own (with Debian's 144
// authorities: about 1 MiB and 15 ms of processor time per connection).
class BundleFile {
 public:
  explicit BundleFile(const std::string& pem) : file_(std::tmpfile()) {
    if (!file_) return;
    if (std::fwrite(pem.data(), 1, pem.size(), file_) != pem.size() || std::fflush(file_) != 0) {
      (void)std::fclose(file_);
      file_ = nullptr;
      return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fileno(file_));
    if (std::FILE* check = std::fopen(path_.c_str(), "rb")) {
      (void)std::fclose(check);
    } else {
      (void)std::fclose(file_);
      file_ = nullptr;
      path_.clear();
    }
  }
  ~BundleFile() {
    if (file_) (void)std::fclose(file_);
  }
  BundleFile(const BundleFile&) = delete;
  BundleFile& operator=(const BundleFile&) = delete;
  // "" when the file could not be made: the bundle then goes to curl as a blob.
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

CaTrust::CaTrust(const std::string& extra_ca_file, const std::string& trusted_host,
                 const std::string& trusted_host_cert_file)
    : trusted_host_(trusted_host) {
  const bool host_cert = !trusted_host.empty() && !trusted_host_cert_file.empty();
  if (!extra_ca_file.empty() || host_cert) {
    std::string blob = system_authorities();
    if (!extra_ca_file.empty()) blob += read_file(extra_ca_file);
    if (!blob.empty() && blob.back() != '\n') blob += '\n';
    if (!extra_ca_file.empty()) ca_blob_ = blob;
    // A leaf certificate among the authorities is a trust anchor of its own (curl's default
    // partial-chain check).
    if (host_cert) host_ca_blob_ = blob + read_file(trusted_host_cert_file);
    if (!ca_blob_.empty()) ca_file_ = std::make_unique<BundleFile>(ca_blob_);
    if (!host_ca_blob_.empty()) host_ca_file_ = std::make_unique<BundleFile>(host_ca_blob_);
  }
  if (const char* path = system_bundle_path()) system_bundle_readable_ = std::ifstream(path, std::ios::binary).good();
}

CaTrust::~CaTrust() = default;

void CaTrust::apply(CURL* easy, const std::string& host) const {
  const bool for_host = !host_ca_blob_.empty() && host == trusted_host_;
  const std::string& cas = for_host ? host_ca_blob_ : ca_blob_;
  const std::unique_ptr<BundleFile>& cas_file = for_host ? host_ca_file_ : ca_file_;
  if (cas_file && !cas_file->path().empty()) {
    // The bundle holds the system's authorities already; no folder besides it, so that curl's
    // CA cache takes it.
    curl_easy_setopt(easy, CURLOPT_CAINFO, cas_file->path().c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else if (!cas.empty()) {
    curl_blob blob{const_cast<char*>(cas.data()), cas.size(), CURL_BLOB_NOCOPY};  // curl only reads it
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  } else if (system_bundle_readable_) {
    // The system's bundle alone, for the same reason: the folder beside it holds the same
    // authorities (both are made from one list), and with the folder curl caches nothing.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
}

}  // namespace velmoran
