// The start of every real-window test: gtest's own, except that a run in
// which a test skipped itself and none failed ends with OSTREL_SKIPPED_STATUS,
// which ctest shows as skipped (smoke.cmake); gtest alone ends it with 0, and
// the check that could not be made would count as passed.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return OSTREL_SKIPPED_STATUS;
    return status;
}
