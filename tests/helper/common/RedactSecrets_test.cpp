/*
 * Checks that secret values in a JSON document are masked before the text is used elsewhere. Each
 * row passes a document through the redaction and compares the whole result, so both the masked
 * values and the untouched rest are pinned. Input that cannot be parsed, or is nested too deep,
 * yields a placeholder with its byte count.
 */
#include "common/RedactSecrets.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct RedactCase {
    const char* name;
    std::string document;
    std::string expected;
};

class RedactSecrets : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactSecrets, SecretValuesNeverReachTheText)
{
    EXPECT_EQ(redactSecrets(GetParam().document), GetParam().expected);
}

// The key decides, not the value: an object, number, null or array under a secret key becomes the
// same "***" string, so not even its type shows. Keys keep their spelling and order, and a leading
// byte order mark is dropped from the output. The byte count is that of the input, as in 300
// opening plus 300 closing brackets giving 600.
INSTANTIATE_TEST_SUITE_P(
    Documents, RedactSecrets,
    ::testing::Values(
        RedactCase{"startConfiguration",
                   R"({"client":{"username":"player","password":"hunter2","login_token":"tok-123","sn":"SN-1"}})",
                   R"({"client":{"username":"player","password":"***","login_token":"***","sn":"SN-1"}})"},
        RedactCase{"anyCaseAnyDepth",
                   R"({"a":[{"Secret":{"x":1},"proxyPasswd":2}],"AuthToken":null,"credentials":["k"]})",
                   R"({"a":[{"Secret":"***","proxyPasswd":"***"}],"AuthToken":"***","credentials":"***"})"},
        RedactCase{"nothingSecret", R"({"server":{"address":"203.0.113.10","port":443}})",
                   R"({"server":{"address":"203.0.113.10","port":443}})"},
        RedactCase{"vlessUserId", R"({"server":{"address":"203.0.113.10","port":443,"vlessId":"b831381d-6324"}})",
                   R"({"server":{"address":"203.0.113.10","port":443,"vlessId":"***"}})"},
        RedactCase{"byteOrderMark", "\xEF\xBB\xBF{\"password\":\"p\"}", R"({"password":"***"})"},
        // Text that is no document is not echoed: it could hold the secret anywhere.
        RedactCase{"notJson", R"({"password":"p")", "<unreadable document, 15 bytes>"},
        RedactCase{"nestedTooDeep", std::string(300, '[') + std::string(300, ']'), "<unreadable document, 600 bytes>"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
