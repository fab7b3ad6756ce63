// The console user's password, kept only as a slow salted hash: scrypt
// (RFC 7914) through OpenSSL, stored as
//   scrypt$<N>$<r>$<p>$<salt, hex>$<hash, hex>
// so that the cost can be raised later without breaking stored hashes.
#ifndef QUORVANE_WEB_PASSWORD_H_
#define QUORVANE_WEB_PASSWORD_H_

#include <string>
#include <string_view>

namespace qweb {

// A new hash with a fresh random salt. Throws std::runtime_error when
// OpenSSL cannot produce one.
std::string hash_password(std::string_view password);

// Why a new password cannot be used, or nullptr when it can: at least 8
// characters, at most 1024 bytes.
const char* new_password_problem(std::string_view password);

// A hash no password is expected to match, made once: a login of an unknown
// user is checked against it, so that the answer takes as long as for a
// known user and does not tell which of the two was wrong.
const std::string& stand_in_hash();

// True when the password matches the stored hash; false for a hash that
// does not parse or whose parameters are out of bounds. Compares in
// constant time.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace qweb

#endif  // QUORVANE_WEB_PASSWORD_H_
