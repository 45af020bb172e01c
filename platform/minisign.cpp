/*
 * Parses minisign public keys and signatures and checks update packages against them with
 * libsodium's Ed25519. Keys and signatures come either as their text files or as base64 of those
 * files. Each parse checks the line count, the comment prefixes, the decoded length and the
 * two-byte algorithm tag. Verification first compares key ids. It then checks the package
 * signature over either the data itself or its BLAKE2b hash. Last, it checks the global signature
 * over the signature plus the trusted comment, so an edited trusted comment fails.
 */
#include "platform/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "shell/text.h"

namespace nabrisk::platform::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
    // sodium_init runs once, through the static's initialisation; if it failed, the result is
    // remembered and every later call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    ensure_sodium();
    // The buffer is sized for the longest possible result: 56 base64 characters give room for 45
    // bytes. `end` must reach the end of the text, so trailing characters make the decode fail
    // instead of being ignored.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Splits on '\n', drops a trailing '\r' from each line and removes empty lines at the end. A final
// newline or CRLF endings therefore do not change the line counts the parsers check.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Status check_key_ids(const Signature& sig, const PublicKey& key) {
    if (sig.key_id != key.key_id)
        return err("the update is signed with key " + key_id_text(sig.key_id) + " but the public key is " +
                   key_id_text(key.key_id));
    return {};
}

Status check_message(const unsigned char* msg, size_t len, const Signature& sig, const PublicKey& key) {
    if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
        return err("signature verification failed: the update package does not match its signature");
    return {};
}

Status check_global(const Signature& sig, const PublicKey& key) {
    // The global signature covers the 64 signature bytes followed by the trusted comment text.
    std::vector<unsigned char> signed_part(sig.signature.begin(), sig.signature.end());
    signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                    key.key.data()) != 0)
        return err("signature verification failed: the trusted comment does not match its signature");
    return {};
}

}  // namespace

// Prints the 8 id bytes from last to first as uppercase hex, which reads the id as a little-endian
// number, and drops leading zeros. An id starting with bytes 01 02 followed by zeros prints "201".
std::string key_id_text(const KeyId& id) {
    std::string out;
    char buf[3];
    for (size_t i = id.size(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%02X", id[i]);
        out += buf;
    }
    size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? "0" : out.substr(first);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
        return err("invalid public key: expected a comment line and a key line");
    auto bytes = decode_base64(trim_ascii(lines[1]));
    // 42 bytes: two algorithm bytes, 8 key-id bytes and 32 key bytes.
    if (!bytes || bytes->size() != 42) return err("invalid public key: the key line does not decode");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return err("invalid public key: unsupported key algorithm");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

// The configured value is base64 of a whole key file, so it is decoded twice: here into the file's
// text, then in parse_public_key_file for its key line.
Result<PublicKey> parse_public_key_base64(std::string_view base64) {
    std::string_view t = trim_ascii(base64);
    if (t.empty()) return err("no update public key is configured");
    auto text = decode_base64(t);
    if (!text) return err("invalid public key: not base64");
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<Signature> parse_signature_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return err("invalid signature: expected the four lines of a minisign signature");
    auto sig_bytes = decode_base64(trim_ascii(lines[1]));
    // 74 bytes: two algorithm bytes, 8 key-id bytes and 64 signature bytes. The global line must
    // decode to exactly 64 bytes.
    if (!sig_bytes || sig_bytes->size() != 74) return err("invalid signature: the signature line does not decode");
    auto global = decode_base64(trim_ascii(lines[3]));
    if (!global || global->size() != 64) return err("invalid signature: the global signature does not decode");
    Signature sig;
    const unsigned char a = (*sig_bytes)[0], b = (*sig_bytes)[1];
    // "ED" marks a signature over a hash of the data, and "Ed" one over the data itself.
    if (a == 'E' && b == 'D')
        sig.prehashed = true;
    else if (a == 'E' && b == 'd')
        sig.prehashed = false;
    else
        return err("invalid signature: unsupported signature algorithm");
    std::memcpy(sig.key_id.data(), sig_bytes->data() + 2, 8);
    std::memcpy(sig.signature.data(), sig_bytes->data() + 10, 64);
    // Kept without its prefix, because check_global verifies the bare text.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
    auto text = decode_base64(trim_ascii(base64));
    if (!text) return err("invalid signature: not base64");
    return parse_signature_file(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Status verify_bytes(std::string_view data, const Signature& sig, const PublicKey& key) {
    ensure_sodium();
    if (auto s = check_key_ids(sig, key); !s) return s;
    const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
    if (sig.prehashed) {
        // Hashes at the maximum BLAKE2b output length, 64 bytes, which is the digest the prehashed
        // form is checked against.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, msg, data.size(), nullptr, 0);
        if (auto s = check_message(hash, sizeof hash, sig, key); !s) return s;
    } else if (auto s = check_message(msg, data.size(), sig, key); !s) {
        return s;
    }
    return check_global(sig, key);
}

// For the prehashed form, the file is hashed in 64 KiB pread chunks from offset 0, so the
// descriptor's own position is neither used nor moved. EINTR retries the read; any other read
// error is returned.
Status verify_file(int fd, const Signature& sig, const PublicKey& key) {
    ensure_sodium();
    if (auto s = check_key_ids(sig, key); !s) return s;
    if (sig.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<unsigned char> buf(1 << 16);
        off_t offset = 0;
        for (;;) {
            ssize_t n = pread(fd, buf.data(), buf.size(), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(os_error_text(errno));
            }
            if (n == 0) break;
            crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
            offset += n;
        }
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        if (auto s = check_message(hash, sizeof hash, sig, key); !s) return s;
        return check_global(sig, key);
    }
    // The legacy form signs the message itself, so it has to be seen whole;
    // a mapping keeps it out of the heap.
    struct stat st {};
    if (fstat(fd, &st) != 0) return err(os_error_text(errno));
    // An empty file is not mapped, since mmap refuses a zero length; it is checked as empty data
    // instead.
    if (st.st_size == 0) return verify_bytes({}, sig, key);
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return err(os_error_text(errno));
    Status s = verify_bytes(std::string_view(static_cast<const char*>(map), static_cast<size_t>(st.st_size)), sig, key);
    // The mapping is released whether or not verification passed.
    munmap(map, static_cast<size_t>(st.st_size));
    return s;
}

}  // namespace nabrisk::platform::minisign
