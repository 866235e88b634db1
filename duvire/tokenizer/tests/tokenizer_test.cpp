#include "duvire/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

TEST(Tokenizer, Placeholder) { EXPECT_FALSE(omba::tokenizer::Tokenizer::read("{}").ok()); }
