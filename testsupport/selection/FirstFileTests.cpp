// Tests of the first of two files in one binary, for the test main's choice
// of tests by their file (see part.cmake).
#include <gtest/gtest.h>

TEST(FirstFile, Alpha) { SUCCEED(); }
TEST(FirstFile, Beta) { SUCCEED(); }
TEST(SharedSuite, FromFirst) { SUCCEED(); }
