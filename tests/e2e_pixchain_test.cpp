#include "tests/support.hpp"
TEST(E2E, Placeholder) {}
