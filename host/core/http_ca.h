#pragma once
// The certificate authorities the HTTP client trusts: the system's, and besides them an extra PEM
// file of authorities and a certificate trusted for one host alone (the loopback test and demo
// servers). Read once, when the client is made.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace velmoran {

class BundleFile;

class CaTrust {
 public:
  // Throws std::runtime_error("cannot read CA file <path>") when a file given cannot be read.
  CaTrust(const std::string& extra_ca_file, const std::string& trusted_host, const std::string& trusted_host_cert_file);
  ~CaTrust();
  CaTrust(const CaTrust&) = delete;
  CaTrust& operator=(const CaTrust&) = delete;

  // Sets the authorities of a request to `host` on its handle.
  void apply(CURL* easy, const std::string& host) const;

 private:
  std::string trusted_host_;
  std::string ca_blob_;                                 // system authorities plus the extra file, when one is given
  std::string host_ca_blob_;                            // the same plus the certificate trusted for trusted_host_
  std::unique_ptr<BundleFile> ca_file_, host_ca_file_;  // the same two, as files
  bool system_bundle_readable_ = false;                 // curl's own bundle file is there
};

}  // namespace velmoran
