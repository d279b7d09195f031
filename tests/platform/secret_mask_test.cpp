#include "platform/secret_mask.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The core's output as the engine and the helper log it: the configuration's secrets,
// what follows an address's scheme and the value of a password-like pair are masked;
// words that only contain such a name, and short secrets, are left.
TEST(SecretMask, MasksSecretsAddressesAndPairs) {
    const std::vector<std::string> secrets = {"abc", "hunter2", "hunter2-long"};
    struct Case {
        const char *text;
        const char *masked;
    } const cases[] = {
        {"dial hunter2-long and hunter2", "dial *** and ***"},
        {"code abc stays", "code abc stays"},
        {"bad link vless://uuid@host:443?x=1 here", "bad link vless://*** here"},
        {"x_https://a.b/c stays", "x_https://a.b/c stays"},
        {"(socks5+h://u:p@h) ok", "(socks5+h://*** ok"},
        {"https:// nothing", "https:// nothing"},
        {"PassWord = \"s3cr3t\", next", "PassWord = \"***\", next"},
        {"{\"token\":\"t0k\"}", "{\"token\":\"***\"}"},
        {"uuid:1234-5678 psk=k auth=a,b", "uuid:*** psk=*** auth=***,b"},
        {"passwd=1 secret: x", "passwd=*** secret: ***"},
        {"mypassword=1 tokens=2 password= ", "mypassword=1 tokens=2 password= "},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(platform::maskSecrets(c.text, secrets), c.masked) << c.text;
}

TEST(SecretMask, CollectsTheSecretsOfAConfiguration) {
    const auto doc = nlohmann::ordered_json::parse(R"({
        "outbounds": [{"type": "vless", "uuid": "u-1", "tls": {"reality": {"public_key": "pk"}}},
                      {"type": "trojan", "password": "p-2"}, {"type": "shadowsocks", "password": ""}],
        "experimental": {"clash_api": {"secret": "s-3"}}, "password": 5})");
    std::vector<std::string> found;
    platform::collectConfigSecrets(doc, found);
    EXPECT_EQ(found, (std::vector<std::string>{"u-1", "p-2", "s-3"}));
}
