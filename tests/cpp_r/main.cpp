// Test program whose oracles come from an embedded R session.
#include <gtest/gtest.h>

#include "r_session.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    rtest::start_r();
    return RUN_ALL_TESTS();
}
