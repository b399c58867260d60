/*
 * Checks platform::sha256Hex and platform::md5Hex against fixed digests of four inputs, compared
 * as lowercase hex strings. The inputs are an empty string, "abc", a string with an embedded zero
 * byte and a million bytes.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <string>

struct DigestCase {
    std::string input;
    const char *sha256;
    const char *md5;
};

TEST(CryptoTest, DigestsMatchKnownVectorsAsLowercaseHex) {
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72"},
        // An embedded zero byte must not end the input.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138",
         "70350f6027bce3713f6b76473084309b"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto &c : cases) {
        // The message gives the input's length instead of the input, which can be a million
        // characters long.
        EXPECT_EQ(platform::sha256Hex(c.input), c.sha256) << "length " << c.input.size();
        EXPECT_EQ(platform::md5Hex(c.input), c.md5) << "length " << c.input.size();
    }
}
