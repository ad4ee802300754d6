/*
 * Drives the store's file requests through its stream callback, as an encoder's passes would:
 * write, reopen under the same prefix, read, delete. `word` is the buffer for all requests, so it
 * holds in turn the data written, the data read and the size.
 */
#include "ratecontrol/multipass_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

namespace tarvex {
namespace {

TEST(multipass_store, serves_requests_only_in_the_right_state_and_deletes_when_told)
{
    // A random part keeps runs at the same time off each other's files.
    const std::string prefix =
        testing::TempDir() + "store_" + std::to_string(std::random_device{}());
    std::optional<multipass_store> store(prefix.c_str());
    uint32_t word = 0;
    const auto granted = [&](uint32_t file, uint32_t request) {
        return store->stream()->info(store->stream(), file, request, &word, sizeof word) == 0;
    };

    for (const uint32_t request : {MD_OPEN_READ, MD_READ, MD_WRITE, MD_REWIND, MD_SIZE})
        EXPECT_FALSE(granted(2, request)) << std::hex << request;
    EXPECT_FALSE(granted(8, MD_OPEN_WRITE));
    EXPECT_FALSE(granted(2, BS_INFO_FLUSH));

    EXPECT_TRUE(granted(2, MD_OPEN_WRITE) && granted(7, MD_OPEN_WRITE));
    EXPECT_FALSE(granted(2, MD_OPEN_WRITE) || granted(2, MD_DELETE));
    // The words contain the bytes 0x0a, 0x0d and 0x1a, which a text-mode file on Windows would
    // alter.
    for (word = 0x0a0d1a00; word < 0x0a0d1a02; ++word)
        EXPECT_TRUE(granted(2, MD_WRITE));

    // Destroys the first store before making the second. The files must outlive it with all their
    // data.
    store.emplace(prefix.c_str());
    ASSERT_TRUE(granted(2, MD_OPEN_READ));
    EXPECT_TRUE(granted(2, MD_READ) && word == 0x0a0d1a00);
    // Two words of four bytes. Asking for the size does not move the read position, as the next
    // read shows.
    EXPECT_TRUE(granted(2, MD_SIZE) && word == 8);
    EXPECT_TRUE(granted(2, MD_READ) && word == 0x0a0d1a01);
    EXPECT_FALSE(granted(2, MD_READ));
    EXPECT_TRUE(granted(2, MD_REWIND) && granted(2, MD_READ) && word == 0x0a0d1a00);

    EXPECT_TRUE(granted(2, MD_CLOSE) && granted(2, MD_DELETE));
    EXPECT_FALSE(std::filesystem::exists(prefix + ".md2"));
    EXPECT_TRUE(std::filesystem::exists(prefix + ".md7"));
    // The end of the first store left the files in place. This one has been given MD_DELETE for
    // file 2, and now the other goes too.
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(prefix + ".md7"));
}

} // namespace
} // namespace tarvex
