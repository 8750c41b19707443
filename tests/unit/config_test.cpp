/*
 * Checks the startup helpers that turn the environment and the command line into settings: port
 * text parsed into a number or an error kind, the defaults used for unset variables, the exact
 * match of the managed flag, and how a start error is rendered as text.
 */
#include <gtest/gtest.h>

#include "server/config.hpp"
#include "server/startup.hpp"

namespace marovale {
namespace {

struct PortCase {
    const char* text;
    int port;  // -1: refused
    // Compared only for refused cases; accepted cases leave it value-initialised.
    PortError error;
};

TEST(PortParsing, AcceptsOnlyAnOptionalPlusAndDigitsUpTo65535) {
    // One leading plus and leading zeros are accepted ("007447" reads as 7447), but any minus,
    // even "-0", and spaces on either side are refused; a digit string far beyond 65535 is
    // reported as too_large, not invalid_digit.
    const PortCase cases[] = {
        {"7447", 7447, {}},          {"+8080", 8080, {}},        {"0", 0, {}},
        {"65535", 65535, {}},        {"007447", 7447, {}},       {"+0", 0, {}},
        {"", -1, PortError::empty},  {"+", -1, PortError::invalid_digit},
        {"-1", -1, PortError::invalid_digit},  {"-0", -1, PortError::invalid_digit},
        {" 8080", -1, PortError::invalid_digit}, {"8080 ", -1, PortError::invalid_digit},
        {"65536", -1, PortError::too_large},    {"80a", -1, PortError::invalid_digit},
        {"++80", -1, PortError::invalid_digit}, {"99999999999999999999", -1, PortError::too_large},
        {"0x50", -1, PortError::invalid_digit}, {"８０", -1, PortError::invalid_digit},
    };
    for (const auto& c : cases) {
        auto r = parse_port(c.text);
        if (c.port >= 0) {
            // ASSERT stops at the first wrong alternative, so std::get below never throws;
            // streaming c.text names the failing case.
            ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r)) << c.text;
            EXPECT_EQ(std::get<std::uint16_t>(r), c.port) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<PortError>(r)) << c.text;
            EXPECT_EQ(std::get<PortError>(r), c.error) << c.text;
        }
    }
}

TEST(PortParsing, UnsetOrNonUnicodeEnvironmentReadsTheDefault) {
    EXPECT_EQ(port_text_from_env(nullptr), "7447");
    EXPECT_EQ(port_text_from_env("\xff\xfe"), "7447");
    // A set but empty variable is passed through rather than defaulted, so parse_port later
    // reports it as empty.
    EXPECT_EQ(port_text_from_env(""), "");
    EXPECT_EQ(port_text_from_env("80"), "80");
}

TEST(DataFolder, UnsetIsDataAndEmptyStaysEmpty) {
    EXPECT_EQ(data_dir_from_env(nullptr), "data");
    EXPECT_EQ(data_dir_from_env(""), "");
    // The value is not interpreted: text that looks like a URI comes back verbatim.
    EXPECT_EQ(data_dir_from_env("file:x?mode=ro"), "file:x?mode=ro");
}

TEST(ManagedFlag, MatchesTheWholeArgumentExactly) {
    // Mutable char arrays because has_managed_flag takes an argv-style char**; "--managed" matches
    // wherever it appears, while a different case or an attached value does not match.
    char prog[] = "marovale-server", managed[] = "--managed", upper[] = "--Managed", other[] = "--managed=1";
    char* with[] = {prog, other, managed};
    char* without[] = {prog, upper, other};
    EXPECT_TRUE(has_managed_flag(3, with));
    EXPECT_FALSE(has_managed_flag(3, without));
}

TEST(StartErrorRendering, NamesTheKindAndQuotesTheMessage) {
    // With no message only the kind is written; with one, the message is quoted and inner quotes
    // are backslash-escaped, as the third case shows.
    EXPECT_EQ((StartError{"InvalidDigit", std::nullopt}.render()), "InvalidDigit");
    EXPECT_EQ((StartError{"AddrInUse", "Порт 7447: Address already in use"}.render()),
              "AddrInUse(\"Порт 7447: Address already in use\")");
    EXPECT_EQ((StartError{"Other", "say \"x\""}.render()), "Other(\"say \\\"x\\\"\")");
}

}  // namespace
}  // namespace marovale
