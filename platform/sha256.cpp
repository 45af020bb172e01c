/*
 * Hides an OpenSSL EVP digest context behind the State pimpl, so the header needs no OpenSSL
 * include. A Sha256 is constructed, fed through update any number of times, then finished once by
 * hex_digest. sha256_hex runs that sequence for one buffer. parse_sha256_hex brings a published
 * digest into the same lower-case form, so the two compare as plain strings.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace nabrisk::platform {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    // A context that cannot be created or initialised is reported as bad_alloc, so a constructed
    // object always holds a ready context.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finishing spends the context. For SHA-256, len comes back as 32, giving 64 hex characters.
    EVP_DigestFinal_ex(state_->ctx, md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex_digest();
}

// out is written only on success; upper-case digits such as "AB…" are stored as "ab…".
bool parse_sha256_hex(std::string_view text, std::string& out) {
    if (text.size() != 64) return false;
    std::string lower;
    for (char c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        lower += c;
    }
    out = std::move(lower);
    return true;
}

}  // namespace nabrisk::platform
