// Tests of the second of two files in one binary, for the test main's choice
// of tests by their file (see part.cmake).
#include <gtest/gtest.h>

TEST(SecondFile, Alpha) { SUCCEED(); }
TEST(SharedSuite, FromSecond) { SUCCEED(); }
