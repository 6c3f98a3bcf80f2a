// The run-time zlib binding against the system's library: one binding for
// every caller, from any thread, and a stream pair at the session settings
// that carries text across partial flushes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "utils/ut_zlib.h"

// Checks the table of calls that ut_zlib() returns, first for identity and then by running data
// through it in memory. Eight threads and the main thread must all get the same pointer. A deflate
// and an inflate stream then stay open over several packets, so the reading side relies on the
// history it kept from earlier ones. The single-call functions come last; their length arguments
// carry the capacity in and the size used out.
TEST(Zlib, OneBindingForEveryCaller) {
    std::vector<const ut_zlib_calls*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed; the joins come before the reads.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = ut_zlib(); });
    for (auto& t : threads) t.join();
    const ut_zlib_calls* z = ut_zlib();
    ASSERT_NE(z, nullptr);
    for (const ut_zlib_calls* s : seen) EXPECT_EQ(s, z);
    EXPECT_EQ(std::string(z->version()).rfind("1.", 0), 0u);
}

TEST(Zlib, AStreamPairCarriesTextAcrossPartialFlushes) {
    const ut_zlib_calls* z = ut_zlib();
    ASSERT_NE(z, nullptr);
    // Zeroed streams have null allocator fields, which makes zlib use its own allocator.
    z_stream d{}, i{};
    // Window bits of 12 mean 4096 bytes of history; the inflating side must allow at least as
    // much, hence the same 12 there.
    ASSERT_EQ(z->deflate_init(&d, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY, z->version(), (int)sizeof(z_stream)),
              Z_OK);
    ASSERT_EQ(z->inflate_init(&i, 12, z->version(), (int)sizeof(z_stream)), Z_OK);
    for (int round = 0; round < 2; ++round) {
        std::string back;
        for (const std::string part : {"select name from customers; ", "select name from customers where id = 1"}) {
            unsigned char packed[256], plain[256];
            d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
            d.avail_in = (uInt)part.size();
            d.next_out = packed;
            d.avail_out = sizeof packed;
            ASSERT_EQ(z->deflate(&d, Z_PARTIAL_FLUSH), Z_OK);
            ASSERT_EQ(d.avail_in, 0u);
            // Each packet inflates whole on its own: the flush ends it.
            i.next_in = packed;
            i.avail_in = (uInt)(sizeof packed - d.avail_out);
            i.next_out = plain;
            i.avail_out = sizeof plain;
            // Z_OK, not Z_STREAM_END, because the stream is flushed but never finished.
            ASSERT_EQ(z->inflate(&i, Z_PARTIAL_FLUSH), Z_OK);
            back.append(reinterpret_cast<char*>(plain), sizeof plain - i.avail_out);
        }
        EXPECT_EQ(back, "select name from customers; select name from customers where id = 1");
        // Both ends start afresh, as after a cancel.
        ASSERT_EQ(z->deflate_reset(&d), Z_OK);
        ASSERT_EQ(z->inflate_reset(&i), Z_OK);
    }
    // deflateEnd reports Z_DATA_ERROR for a stream dropped midway; the reset that ends each round
    // is why Z_OK is due here.
    EXPECT_EQ(z->deflate_end(&d), Z_OK);
    EXPECT_EQ(z->inflate_end(&i), Z_OK);
}

TEST(Zlib, OneShotCallsAndTheChecksum) {
    const ut_zlib_calls* z = ut_zlib();
    ASSERT_NE(z, nullptr);
    // The low half is 1 plus the byte sum, 1 + 919 = 920 = 0x398.
    EXPECT_EQ(z->adler32(1, reinterpret_cast<const Bytef*>("Wikipedia"), 9), 0x11E60398u);
    EXPECT_EQ(z->adler32(1, nullptr, 0), 1u);
    const std::string text(5000, 'q');
    uLongf packed_length = z->compress_bound(text.size());
    EXPECT_GE(packed_length, text.size());
    std::vector<Bytef> packed(packed_length);
    ASSERT_EQ(z->compress2(packed.data(), &packed_length, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
              Z_OK);
    EXPECT_LT(packed_length, 100u);
    std::string back(text.size(), '\0');
    uLongf back_length = back.size();
    ASSERT_EQ(z->uncompress(reinterpret_cast<Bytef*>(back.data()), &back_length, packed.data(), packed_length), Z_OK);
    EXPECT_EQ(back_length, text.size());
    EXPECT_EQ(back, text);
    back_length = 10;  // too small a buffer is an error, not a cut
    EXPECT_EQ(z->uncompress(reinterpret_cast<Bytef*>(back.data()), &back_length, packed.data(), packed_length),
              Z_BUF_ERROR);
}
