#include <gtest/gtest.h>

#include <clocale>

// Test programs take the user's locale as the program's main does, so a run under a
// comma-decimal locale (scripts/test does one) shows any number read or written through it.
int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
