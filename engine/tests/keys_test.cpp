#include "engine/keys.h"

#include <gtest/gtest.h>

TEST(Keys, Placeholder) {}
