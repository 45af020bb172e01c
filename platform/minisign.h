#pragma once
// minisign public keys and signatures (Ed25519 through libsodium), checked
// the way minisign itself checks them: matching key ids, the package
// signature (over the BLAKE2b-512 hash of the file for "ED", over the file
// itself for the legacy "Ed") and the global signature over the trusted
// comment.
#include <array>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace nabrisk::platform::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The key id as minisign prints it: the little-endian number in upper-case
// hex without leading zeros.
std::string key_id_text(const KeyId& id);

// The text of a public-key file: a comment line, then the key line.
Result<PublicKey> parse_public_key_file(std::string_view text);
// Base64 of that file's text (the form the build setting holds).
Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The text of a signature file: untrusted comment, signature line,
// trusted comment, global signature line.
Result<Signature> parse_signature_file(std::string_view text);
// Base64 of that file's text (the form update manifests carry).
Result<Signature> parse_signature_base64(std::string_view base64);

// Checks the open file's whole content (read from offset 0, in chunks).
Status verify_file(int fd, const Signature& sig, const PublicKey& key);
Status verify_bytes(std::string_view data, const Signature& sig, const PublicKey& key);

}  // namespace nabrisk::platform::minisign
