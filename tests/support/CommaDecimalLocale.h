#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace testsupport {

// Switches number formatting to a locale whose decimal separator is a comma while it lives.
class CommaDecimalLocale {
public:
    static constexpr const char *kName = "de_DE.UTF-8";

    CommaDecimalLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        EXPECT_NE(std::setlocale(LC_NUMERIC, kName), nullptr)
            << kName << " is not installed; scripts/setup generates it";
    }
    ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

private:
    std::string saved_;
};

}  // namespace testsupport
