#pragma once
// Argon2id password hashing in the PHC string form, and the two password jobs that run on
// the blocking pool under one of the two login permits.

#include <memory>
#include <string>
#include <string_view>

#include "server/app_state.hpp"
#include "server/errors.hpp"

namespace marovale {

// Argon2id v=19, m=19456 KiB, t=2, p=1, 16-byte random salt, 32-byte output.
Result<std::string> hash_password(std::string_view password);

// Recomputes with the algorithm, version, parameters and salt written in phc, so hashes
// made with other parameters keep verifying. An unreadable phc is simply false.
bool verify_password(std::string_view password, std::string_view phc);

// One taken login permit; gives it back when it goes, also when its job never runs.
class PasswordPermit {
public:
    // Takes a permit without waiting; nothing when both are busy.
    static std::unique_ptr<PasswordPermit> try_take(const std::shared_ptr<LoginPermits>& permits);
    ~PasswordPermit();
    PasswordPermit(const PasswordPermit&) = delete;
    PasswordPermit& operator=(const PasswordPermit&) = delete;

private:
    explicit PasswordPermit(std::shared_ptr<LoginPermits> permits) : permits_(std::move(permits)) {}
    std::shared_ptr<LoginPermits> permits_;
};

// Blocking jobs: each gives its permit back as its last act. A job that fails abnormally
// answers 500 "Не удалось выполнить операцию.".
Result<std::string> hash_password_step(std::string password, std::unique_ptr<PasswordPermit> permit);
Result<bool> verify_password_step(std::string password, std::string phc, std::unique_ptr<PasswordPermit> permit);

}  // namespace marovale
