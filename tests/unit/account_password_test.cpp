/*
 * Tests hashing, verification and the permits that limit password work to a fixed pool. New hashes
 * must match one Argon2id PHC pattern and carry a fresh salt each time. Strings hashed directly by
 * the argon2 library with other settings must still verify, and no malformed stored string may
 * verify. The permit test follows a pool of two as permits are taken, passed into the hash and
 * verify steps, dropped unused and reset, checking how many can be taken at each point.
 */
#include <gtest/gtest.h>

#include <argon2.h>

#include <cstring>
#include <regex>
#include <string>

#include "server/account/password.hpp"

namespace marovale {
namespace {

TEST(AccountPassword, HashIsArgon2idPhcWithTheFixedParameters) {
    auto a = hash_password("correct horse");
    auto b = hash_password("correct horse");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // The pattern pins version 19, memory 19456, two passes and one lane. The 22 and 43 characters
    // are unpadded base64 of a 16-byte salt and a 32-byte tag: 16 bytes give 21.3, rounded up to
    // 22, and 32 bytes give 42.7, rounded up to 43.
    static const std::regex phc(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
    EXPECT_TRUE(std::regex_match(a.value(), phc)) << a.value();
    EXPECT_NE(a.value(), b.value());  // a fresh salt each time
    EXPECT_TRUE(verify_password("correct horse", a.value()));
    EXPECT_TRUE(verify_password("correct horse", b.value()));
    // A trailing space changes the input, so a password is compared exactly as given, with no
    // trimming.
    EXPECT_FALSE(verify_password("correct horse ", a.value()));
    EXPECT_FALSE(verify_password("", a.value()));
}

TEST(AccountPassword, VerifiesWithTheParametersOfTheStoredString) {
    const char salt[] = "0123456789abcdef";
    char encoded[256];
    // The library hashes with t=1, m=64, p=1 and a 32-byte tag, unlike hash_password's settings,
    // so verification must take its parameters from the stored string. strlen counts UTF-8 bytes,
    // not letters.
    ASSERT_EQ(argon2id_hash_encoded(1, 64, 1, "пароль123", std::strlen("пароль123"), salt, 16, 32, encoded,
                                    sizeof encoded),
              ARGON2_OK);
    EXPECT_TRUE(verify_password("пароль123", encoded));
    EXPECT_FALSE(verify_password("пароль124", encoded));

    // The argon2i variant with a 16-byte tag also verifies, so the variant and the tag length are
    // read from the stored prefix as well.
    ASSERT_EQ(argon2i_hash_encoded(1, 64, 1, "secret-pw", 9, salt, 16, 16, encoded, sizeof encoded), ARGON2_OK);
    EXPECT_TRUE(verify_password("secret-pw", encoded));
}

TEST(AccountPassword, UnreadableStoredHashNeverVerifies) {
    auto good = hash_password("password1");
    ASSERT_TRUE(good.ok());
    const std::string& h = good.value();
    // The last case keeps the length but puts a NUL byte at index 14, where the dollar after
    // "v=19" stood: "$argon2id$v=19" is 14 characters long. The "$argon2x" case keeps the "d" that
    // followed "$argon2i" in h.
    const std::string cases[] = {
        "",
        "password1",
        "$argon2id$",
        h.substr(0, h.size() - 5),
        "$argon2x" + h.substr(8),
        h + "$",
        std::string(h).replace(h.find("m=19456"), 7, "m=abcde"),
        std::string("$argon2id$v=19\0", 15) + h.substr(15),
    };
    // Each bad string must give false. None may throw or count as a match.
    for (const auto& c : cases) EXPECT_FALSE(verify_password("password1", c)) << c;
}

TEST(AccountPassword, PermitsAreTwoAndComeBackWithTheJob) {
    // A pool of two, so a third try_take fails while both permits are held.
    auto permits = std::make_shared<LoginPermits>(2);
    auto first = PasswordPermit::try_take(permits);
    auto second = PasswordPermit::try_take(permits);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(PasswordPermit::try_take(permits));

    // A verify step over an unreadable hash is still an ok result holding false, and it consumes
    // the permit it was given.
    auto verified = verify_password_step("x", "not a hash", std::move(first));
    ASSERT_TRUE(verified.ok());
    EXPECT_FALSE(verified.value());
    // The permit given to the verify step has come back, so exactly one more can be taken.
    auto third = PasswordPermit::try_take(permits);
    EXPECT_TRUE(third);
    EXPECT_FALSE(PasswordPermit::try_take(permits));

    // A job dropped without running gives its permit back too.
    { auto dropped = [p = std::move(third)] {}; }
    // try_take succeeds only because destroying the lambda released third's permit. The hash step
    // then returns its own permit when it ends.
    auto hashed = hash_password_step("password1", PasswordPermit::try_take(permits));
    ASSERT_TRUE(hashed.ok());
    EXPECT_TRUE(verify_password("password1", hashed.value()));
    second.reset();
    // Once second is reset, nothing is held, so both slots can be taken again.
    EXPECT_TRUE(PasswordPermit::try_take(permits) && PasswordPermit::try_take(permits));
}

}  // namespace
}  // namespace marovale
