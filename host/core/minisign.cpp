/*
 * Reads minisign public keys and signature files and checks their Ed25519 signatures with
 * libsodium. Both checks go through signature_of(), which parses the text and compares key IDs
 * before a signature is tested. verify() then checks the signature of the data and, last, the
 * global one; verify_trusted_comment() checks the global one alone. The parsers answer nullopt for
 * text they do not accept, and signature_of() turns that into a reason. The one shared state is
 * libsodium's initialisation, which base64_decode() and signature_of() start themselves, so
 * callers need no set-up call.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace velmoran::minisign {
namespace {

// Bounds the text given to parse_public_key() as well.
constexpr std::size_t kMaxSignatureText = 8192;
constexpr std::size_t kMaxCommentLength = 1024;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static runs sodium_init() once, even when several threads arrive together. It gives 1 when
// the library was initialised already, hence the test for >= 0.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits on '\n'; a trailing '\r' is dropped from each line, a final empty line is ignored.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // With no newline left, substr() above took the whole rest, so this was the last line. "a\n"
    // gives one line, "a\n\n" gives two, the second empty.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<PublicKey> parse_key_line(std::string_view line) {
  auto raw = base64_decode(line);
  // Two algorithm bytes, the 8-byte key ID and the 32-byte key make 42 bytes, which is 56 Base64
  // characters without padding.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::copy_n(raw->data() + 2, 8, key.key_id.begin());
  std::copy_n(raw->data() + 10, 32, key.key.begin());
  return key;
}

std::optional<PublicKey> parse_key_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) return std::nullopt;
  return parse_key_line(lines[1]);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready() || text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Room for the longest result: "QUI=" reserves 3 bytes but decodes to 2, so the string is cut to
  // the real length below.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop at a character it cannot use and still report
  // success; comparing `end` with the end of the text refuses such trailing input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  if (text.size() > kMaxSignatureText) return std::nullopt;
  if (starts_with(text, kUntrustedPrefix)) return parse_key_file(text);
  // The two Base64 forms cannot be confused: a key line decodes to 42 bytes starting with "Ed", an
  // encoded file to text starting with the comment prefix.
  if (auto key = parse_key_line(text)) return key;
  auto file = base64_decode(text);
  if (!file || !starts_with(*file, kUntrustedPrefix)) return std::nullopt;
  return parse_key_file(*file);
}

std::optional<Signature> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureText) return std::nullopt;
  auto lines = split_lines(text);
  if (lines.size() != 4) return std::nullopt;
  // The prefix is tested first, so the unsigned subtraction cannot wrap on a shorter line.
  if (!starts_with(lines[0], kUntrustedPrefix) || lines[0].size() - kUntrustedPrefix.size() > kMaxCommentLength)
    return std::nullopt;
  if (!starts_with(lines[2], kTrustedPrefix) || lines[2].size() - kTrustedPrefix.size() > kMaxCommentLength)
    return std::nullopt;

  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 2 + 8 + 64) return std::nullopt;
  Signature out;
  if (sig->compare(0, 2, "Ed") == 0) {
    out.algorithm = Algorithm::kLegacy;
  } else if (sig->compare(0, 2, "ED") == 0) {
    out.algorithm = Algorithm::kPrehashed;
  } else {
    return std::nullopt;
  }
  std::copy_n(sig->data() + 2, 8, out.key_id.begin());
  std::copy_n(sig->data() + 10, 64, out.signature.begin());

  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::nullopt;
  std::copy_n(global->data(), 64, out.global_signature.begin());
  return out;
}

namespace {
// The signed message is the 64 signature bytes followed directly by the comment without its
// prefix, which ties the comment to this one signature.
Result<void> check_global_signature(const PublicKey& key, const Signature& sig) {
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.key.data()) != 0)
    return fail("trusted comment signature does not match");
  return succeeded();
}

// The signature file's text, read, and made with `key`.
Result<Signature> signature_of(const PublicKey& key, std::string_view signature_text) {
  if (!sodium_ready()) return fail("crypto library unavailable");
  auto sig = parse_signature(signature_text);
  if (!sig) return fail("malformed signature");
  // The ID is only a label and proves nothing; comparing it lets a wrong key be reported apart
  // from altered data.
  if (sig->key_id != key.key_id) return fail("signature made with another key");
  return std::move(*sig);
}
}  // namespace

Result<void> verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
  const auto sig = signature_of(key, signature_text);
  if (!sig) return sig.failure();

  const auto* data_ptr = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t data_len = data.size();
  // Declared outside the branch because data_ptr may point into it until the signature check
  // below.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (sig.value().algorithm == Algorithm::kPrehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), data_ptr, data_len, nullptr, 0);
    data_ptr = digest.data();
    data_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig.value().signature.data(), data_ptr, data_len, key.key.data()) != 0)
    return fail("signature does not match the data");

  return check_global_signature(key, sig.value());
}

Result<std::string> verify_trusted_comment(const PublicKey& key, std::string_view signature_text) {
  auto sig = signature_of(key, signature_text);
  if (!sig) return sig.failure();
  // The comment is handed out only after this check; nothing is said here about the data itself.
  if (Result<void> global = check_global_signature(key, sig.value()); !global) return global.failure();
  return std::move(sig.value().trusted_comment);
}

}  // namespace velmoran::minisign
