/*
 * Hashes and checks passwords with scrypt through OpenSSL's EVP_PBE_scrypt, in the text form
 * scrypt$N$r$p$salt$hash. hash_password draws a random salt, derives a key with the fixed cost
 * constants and hex-encodes both. verify_password goes the other way: it splits the stored text on
 * '$', parses and bounds its parameters, decodes the hex, derives a key of the stored length and
 * compares the two in constant time. Both paths share the hex, number and derive helpers, and
 * stand_in_hash builds one hash on first use and keeps it.
 */
#include "web/src/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qweb {

namespace {

// RFC 7914 section 2's interactive-login cost, about 16 MiB and tens of
// milliseconds: slow for a guesser, quick enough for one login.
constexpr uint64_t kCostN = 16384;
constexpr uint64_t kBlockR = 8;
constexpr uint64_t kParallelP = 1;
// Hex doubles these in the stored form: 32 characters of salt and 64 of hash.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Bounds for stored parameters, so that an edited settings file cannot make
// a login take minutes or gigabytes.
constexpr uint64_t kMaxN = 1u << 20;
// Handed to OpenSSL as scrypt's memory cap, so parameters needing more make derive fail; N 16384
// with r 8 needs about 128 * N * r = 16 MiB.
constexpr uint64_t kMaxMemory = 1100ull * 1024 * 1024;

// Lower-case, high nibble first: 0xa7 becomes "a7", and no bytes give an empty string.
std::string to_hex(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool from_hex(std::string_view text, std::vector<unsigned char>* out) {
  // Only the lower-case digits that to_hex writes are accepted, so "A7" fails; on failure `out`
  // may hold a partial decoding.
  if (text.size() % 2 != 0 || text.empty()) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

bool derive(std::string_view password, const std::vector<unsigned char>& salt, uint64_t n, uint64_t r,
            uint64_t p, size_t length, std::vector<unsigned char>* key) {
  // The key is sized before the call so that OpenSSL writes exactly `length` bytes; 1 is its
  // success value.
  key->assign(length, 0);
  return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p, kMaxMemory,
                        key->data(), key->size()) == 1;
}

bool parse_number(std::string_view text, uint64_t* value) {
  // At most nine digits keeps v below 10^9, far from overflow; no sign or spaces, leading zeros
  // allowed, and `value` untouched on failure.
  if (text.empty() || text.size() > 9) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

const char* new_password_problem(std::string_view password) {
  // size() counts bytes, so a multi-byte UTF-8 character counts more than once.
  if (password.size() < 8) return "a password has at least 8 characters";
  if (password.size() > 1024) return "a password has at most 1024 characters";
  return nullptr;
}

std::string hash_password(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random bytes for the salt");
  }
  std::vector<unsigned char> key;
  if (!derive(password, salt, kCostN, kBlockR, kParallelP, kHashBytes, &key)) {
    throw std::runtime_error("scrypt failed");
  }
  // For example scrypt$16384$8$1$ followed by the salt's hex, '$' and the hash's hex.
  return "scrypt$" + std::to_string(kCostN) + "$" + std::to_string(kBlockR) + "$" +
         std::to_string(kParallelP) + "$" + to_hex(salt) + "$" + to_hex(key);
}

const std::string& stand_in_hash() {
  // Of a random password, so that not even a guess at this code matches.
  static const std::string hash = [] {
    std::vector<unsigned char> secret(kSaltBytes);
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
      throw std::runtime_error("no random bytes for the stand-in password");
    }
    return hash_password(to_hex(secret));
  }();
  return hash;
}

bool verify_password(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Splits on every '$' and keeps empty fields, so a trailing '$' yields an empty last part that
  // from_hex rejects.
  for (;;) {
    size_t dollar = stored.find('$', start);
    parts.push_back(stored.substr(start, dollar == std::string_view::npos ? std::string_view::npos
                                                                           : dollar - start));
    if (dollar == std::string_view::npos) break;
    start = dollar + 1;
  }
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  uint64_t n = 0, r = 0, p = 0;
  if (!parse_number(parts[1], &n) || !parse_number(parts[2], &r) || !parse_number(parts[3], &p)) return false;
  // N a power of two above 1 (RFC 7914 section 2), and bounded work.
  if (n < 2 || n > kMaxN || (n & (n - 1)) != 0 || r < 1 || r > 32 || p < 1 || p > 16) return false;
  std::vector<unsigned char> salt, expected, actual;
  // The 128-byte bound keeps the derived length small, and an empty salt fails from_hex.
  if (!from_hex(parts[4], &salt) || !from_hex(parts[5], &expected) || expected.size() > 128) return false;
  if (!derive(password, salt, n, r, p, expected.size(), &actual)) return false;
  // actual was sized to expected.size(), so both buffers hold that many bytes.
  return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

}  // namespace qweb
