// Which NVS keys count as secrets, and what every output shows for them.

#include <gtest/gtest.h>

#include "app/secrets.h"

using namespace vyn;

namespace {

struct KeyCase {
    const char* name;
    const char* key;
    bool secret;
};

class SecretKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SecretKeys, AreRecognisedByTheirNameAnywhereInAnyCase) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(isSecretKey(c.key), c.secret);
    NvsEntry e;
    e.ns = "wifi";
    e.key = c.key;
    e.type = "str";
    e.valueText = "\"hunter2\"";
    // The second argument asks for secrets in plain text; without it a secret value is replaced as
    // a whole, quotes included, while other values stay as they are.
    EXPECT_EQ(shownValue(e, false), c.secret ? std::string(kMaskedValue) : "\"hunter2\"");
    EXPECT_EQ(shownValue(e, true), "\"hunter2\"");
}

// A telling word counts anywhere in the key, so sta_pswd1 and WIFI_PSK match, while pas stops one
// letter short of pass. An empty key is no secret.
const KeyCase kKeys[] = {
    {"PassAtStart", "password", true},
    {"PswdInMiddle", "sta_pswd1", true},
    {"PskUpperCase", "WIFI_PSK", true},
    {"SecretMixedCase", "apiSeCrEt", true},
    {"TokenAtEnd", "auth_token", true},
    {"PmkAlone", "pmk", true},
    {"PlainSsid", "ssid", false},
    {"PartialWord", "pas", false},
    {"EmptyKey", "", false},
    {"CountsAreNotSecret", "boot_count", false},
};

INSTANTIATE_TEST_SUITE_P(Cli, SecretKeys, ::testing::ValuesIn(kKeys),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
