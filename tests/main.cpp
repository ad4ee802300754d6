// The entry point of every test program.
#include "support/scoped_profile.h"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Whatever the developer's own profile holds must not reach the tests.
    const tarvex::test::scoped_profile empty_profile{};
    return RUN_ALL_TESTS();
}
