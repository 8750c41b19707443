/*
 * Hashes passwords with Argon2id into PHC strings and verifies against any Argon2 PHC string. A
 * permit owns one LoginPermits slot; the step functions do the work, turn any exception into
 * kOperationFailed and drop the permit before returning.
 */
#include "server/account/password.hpp"

#include <argon2.h>

#include <cstdint>

#include "platform/random.hpp"

namespace marovale {
namespace {

constexpr std::uint32_t kTimeCost = 2;
// 19456 KiB is 19 MiB per hash; with two permits, at most two such computations run under permits
// at once.
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// The type named by the PHC identifier; argon2_verify needs it given, not guessed.
bool phc_type(std::string_view phc, argon2_type& type) {
    if (phc.starts_with("$argon2id$")) type = Argon2_id;
    else if (phc.starts_with("$argon2i$")) type = Argon2_i;
    else if (phc.starts_with("$argon2d$")) type = Argon2_d;
    else return false;
    return true;
}

}  // namespace

Result<std::string> hash_password(std::string_view password) {
    std::uint8_t salt[kSaltBytes];
    if (!platform::random_bytes(salt, sizeof salt)) return kOperationFailed;
    // The size the encoded text of these parameters needs, terminator included; the result is cut
    // at its first null below.
    std::size_t length = argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id);
    std::string encoded(length, '\0');
    int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt,
                                   sizeof salt, kHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return kOperationFailed;
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool verify_password(std::string_view password, std::string_view phc) {
    argon2_type type;
    if (!phc_type(phc, type)) return false;
    std::string encoded(phc);  // argon2_verify wants a terminated string
    // An embedded null would end the C string early, so such a phc is refused rather than verified
    // in part.
    if (encoded.find('\0') != std::string::npos) return false;
    return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

std::unique_ptr<PasswordPermit> PasswordPermit::try_take(const std::shared_ptr<LoginPermits>& permits) {
    if (!permits->try_acquire()) return nullptr;
    // new rather than make_unique, because the constructor is private.
    return std::unique_ptr<PasswordPermit>(new PasswordPermit(permits));
}

PasswordPermit::~PasswordPermit() { permits_->release(); }

Result<std::string> hash_password_step(std::string password, std::unique_ptr<PasswordPermit> permit) {
    // Starts as the failure, so a thrown exception leaves kOperationFailed as the answer.
    Result<std::string> result = kOperationFailed;
    try {
        result = hash_password(password);
    } catch (...) {
    }
    permit.reset();
    return result;
}

Result<bool> verify_password_step(std::string password, std::string phc, std::unique_ptr<PasswordPermit> permit) {
    Result<bool> result = kOperationFailed;
    try {
        result = verify_password(password, phc);
    } catch (...) {
    }
    permit.reset();
    return result;
}

}  // namespace marovale
