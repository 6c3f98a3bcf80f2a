// syncserv's acknowledgement writer on its own: its bytes against the
// layout written out field by field, the answer texts it refuses, and the
// answer the server's records give an upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/syncstream/syncserv_ack.h"
#include "tests/support/ack_fixture.h"

namespace {

using ack_fixture::ack;
using ack_fixture::Bytes;

// Builds the expected bytes by hand, independently of the writer under test. Each call appends and
// returns the same object, so a chain reads in wire order; the wider integers are split high half
// first down to u8, which makes them big-endian.
struct Layout {
    Bytes b;
    Layout& u8(uint8_t v) { return b.push_back(v), *this; }
    Layout& be16(uint16_t v) { return u8((uint8_t)(v >> 8)).u8((uint8_t)v); }
    Layout& be32(uint32_t v) { return be16((uint16_t)(v >> 16)).be16((uint16_t)v); }
    Layout& be64(uint64_t v) { return be32((uint32_t)(v >> 32)).be32((uint32_t)v); }
    Layout& filler() { return u8(4).be32(0x46494C4C); }
};

// An accepted answer opens with 1 and the auth value, then tagged parts up to a closing 0; a
// refusal opens with two zero words and a 16-bit reason. Negative values are two's complement:
// sqlcode -193 is 65536 - 193 = 0xFF3F. With fillers=1 a filler stands before each tagged part and
// before the closing byte. A wrong tag replaces only the tag, so generation 5 still follows the
// 12, and cut=6 keeps the first six bytes.
TEST(SyncservAck, BytesByTheLayout) {
    struct Case {
        const char* ack_text;
        Bytes want;
    } cases[] = {
        {"auth=-2;time=7.9;generations=1,2;status=0",
         Layout().be32(1).be32(0xFFFFFFFE).u8(11).be32(7).be32(9).u8(13).be32(1).be32(2).u8(7).be16(0).u8(0).b},
        {"time=7.9;generations=3;fillers=1",
         Layout().be32(1).be32(0).filler().u8(11).be32(7).be32(9).filler().u8(13).be32(3).filler().u8(0).b},
        {"body=trailer;status=2", Layout().be32(1).be32(0).u8(7).be16(2).u8(0).b},
        {"body=offsets;offsets=5,max", Layout().be32(1).be32(0).be64(5).be64(~0ULL).u8(0).b},
        {"reason=1;offsets=1,2", Layout().be32(0).be32(0).be16(1).be64(1).be64(2).b},
        {"reason=6;sqlcode=-193;text=ab", Layout().be32(0).be32(0).be16(6).be16(0xFF3F).be16(2).u8('a').u8('b').b},
        {"reason=4", Layout().be32(0).be32(0).be16(4).b},
        {"time=1.2;generations=5;wrong_tag_at=1;wrong_tag=12",
         Layout().be32(1).be32(0).u8(11).be32(1).be32(2).u8(12).be32(5).u8(0).b},
        {"body=trailer;wrong_tag_at=6", Layout().be32(1).be32(0).u8(9).b},
        {"body=trailer;status=1;cut=6", Layout().be32(1).be16(0).b},
        {"restart=128", Layout().u8(0x80).b},
    };
    for (const Case& c : cases) EXPECT_EQ(ack(c.ack_text), c.want) << c.ack_text;
}

TEST(SyncservAck, AnswerTextsItRefuses) {
    for (const char* ack_text : {"reason=x", "body=rows", "offsets=1,,2", "colour=red", "cut=", "time=1.x"}) {
        AckReply r;
        AckFaults f;
        // Fresh for each text, so a complaint about an earlier one cannot pass for this one's.
        std::string bad;
        EXPECT_FALSE(ParseAckAnswer(ack_text, &r, &f, &bad)) << ack_text;
        EXPECT_FALSE(bad.empty()) << ack_text;
    }
}

TEST(SyncservAck, TheAnswerTheRecordsGive) {
    using O = std::optional<uint64_t>;
    const O none;
    // Gives every case the same generations and minute, which is why accepted answers all read
    // time=77.0;generations=4,5; a case then changes only the fields it is about.
    auto view = [&](std::vector<O> carried, std::vector<O> recorded) {
        AckRecordsView v;
        v.carried = std::move(carried);
        v.recorded = std::move(recorded);
        v.generations = {4, 5};
        v.minute = 77;
        return v;
    };
    // Where a carried offset differs from the record, the refusal lists the recorded offsets and
    // repeats the carried one where there is no record: 10,20,30 against 15,none,none gives
    // 15,20,30.
    struct Case {
        const char* name;
        AckRecordsView v;
        std::string want;  // the answer's own text form
    } cases[] = {
        {"accepted", view({O(10), O(20)}, {O(10), O(20)}), "time=77.0;generations=4,5"},
        {"first time", view({none, none}, {none, none}), "time=77.0;generations=4,5"},
        {"behind the record", view({O(10), O(20)}, {O(15), O(20)}), "reason=1;offsets=15,20"},
        {"no record for one", view({O(10), O(20), O(30)}, {O(15), none, none}), "reason=1;offsets=15,20,30"},
        {"lost acknowledgement", [&] {
             AckRecordsView v = view({}, {O(15), none});
             // In mode 1 nothing is compared: the recorded offsets are sent back, and a missing
             // one becomes max.
             v.mode = 1;
             return v;
         }(), "body=offsets;offsets=15,max"},
        {"password", [&] {
             AckRecordsView v = view({O(1)}, {O(2)});
             // The offsets differ and the expiry is set too, so this case fixes that the password
             // refusal comes first.
             v.auth = "wrong-password";
             v.expired = true;
             return v;
         }(), "reason=2"},
        {"expired", [&] {
             AckRecordsView v = view({}, {});
             v.expired = true;
             v.in_use = true;
             return v;
         }(), "reason=3"},
        {"in use", [&] {
             AckRecordsView v = view({}, {});
             v.in_use = true;
             return v;
         }(), "reason=4"},
        {"the same upload again", [&] {
             AckRecordsView v = view({O(10), O(20)}, {O(15), O(20)});
             // The first offset is behind the record, 10 against 15, but an upload already applied
             // is accepted and not refused as a mismatch.
             v.already_applied = true;
             return v;
         }(), "time=77.0;generations=4,5"},
        {"not applied", [&] {
             AckRecordsView v = view({}, {});
             v.applied = false;
             return v;
         }(), "reason=0"},
        {"download-only", [&] {
             AckRecordsView v = view({}, {});
             v.body = false;
             return v;
         }(), "body=trailer"},
    };
    // Both sides are compared as written bytes, with no faults injected on the server's side.
    for (const Case& c : cases) EXPECT_EQ(WriteAck(AnswerFromRecords(c.v), {}), ack(c.want)) << c.name;
}

}  // namespace
