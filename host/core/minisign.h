#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace velmoran::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { kLegacy, kPrehashed };  // "Ed": Ed25519 over the data; "ED": over BLAKE2b-512(data)

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 (padding required, no whitespace, no stray bits).
std::optional<std::string> base64_decode(std::string_view text);

// Reads a public key given as
//  - the Base64 key line alone ("RWQ..." , 56 characters),
//  - the text of a public key file (a comment line, then the key line), or
//  - the Base64 encoding of that file text (about 150 characters; the length varies, as the
//    tool writes the comment's key ID without leading zeros).
std::optional<PublicKey> parse_public_key(std::string_view text);

// Reads the text of a .minisig file: "untrusted comment: ..." line, signature line,
// "trusted comment: ..." line, global signature line.
std::optional<Signature> parse_signature(std::string_view text);

// Checks the global signature of a signature file's text (the signature together with its trusted
// comment) with `key`; needs no data. Gives the trusted comment, or fails with the reason for the
// refusal.
Result<std::string> verify_trusted_comment(const PublicKey& key, std::string_view signature_text);

// Checks `data` against a signature file's text with `key`; fails with the reason for the refusal.
Result<void> verify(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace velmoran::minisign
