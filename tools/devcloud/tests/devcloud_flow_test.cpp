#include <gtest/gtest.h>
TEST(Devcloud, Placeholder) { SUCCEED(); }
