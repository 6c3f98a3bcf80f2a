// The acknowledgement tests' set-up over the stream tests' rig: a scripted
// input over bytes syncserv's writer made (tests/support/ack_fixture.h),
// two publications of the synchronisation and one other of the site, and
// the state the reader starts from.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ack_fixture.h"
#include "tests/vostras/sync/stream/stream_rig.h"
#include "vostras/sync/sync_ack.h"

namespace ack_test {

using ack_fixture::ack;
using ack_fixture::Bytes;
using stream_test::has;
using stream_test::received;
using stream_test::Received;
using vostras_test::id_text;

// The bytes as a scripted input of the small input interface.
struct MemoryInput {
    Bytes bytes;
    size_t at = 0;
    size_t reads = 0;
    static bool read(void* data, void* buffer, size_t count) {
        MemoryInput* m = static_cast<MemoryInput*>(data);
        ++m->reads;
        if (m->bytes.size() - m->at < count) {
            m->at = m->bytes.size();
            return false;
        }
        memcpy(buffer, m->bytes.data() + m->at, count);
        m->at += count;
        return true;
    }
    SyncStreamInput input() { return {read, this, false}; }
};

class AckTest : public stream_test::StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        publications_ = {{1, "pub1", 100, 200}, {2, "pub2", 300, 400}};
        site_ = {7};
        context_.upload_end_offset = 500;
        SyncAckState& a = context_.ack;
        a.publications = publications_.data();
        a.publication_count = (uint32_t)publications_.size();
        a.site_publications = site_.data();
        a.site_count = (uint32_t)site_.size();
        a.site_user = "alice";
    }
    void TearDown() override {
        SyncAckFree(&context_.ack);
        StreamTest::TearDown();
    }
    // ReadAcknowledgement over the bytes.
    int read(const Bytes& bytes) {
        memory_ = MemoryInput{bytes};
        in_ = memory_.input();
        return ReadAcknowledgement(&in_, &context_);
    }
    std::string cause() const { return context_.ack.failure_cause; }
    // Every text any callback received, in the order of the kinds.
    std::vector<std::string> all() const {
        std::vector<std::string> v = received().errors;
        v.insert(v.end(), received().messages.begin(), received().messages.end());
        v.insert(v.end(), received().warnings.begin(), received().warnings.end());
        return v;
    }

    std::vector<SyncAckPublication> publications_;
    std::vector<uint32_t> site_;
    MemoryInput memory_;
    SyncStreamInput in_{};
};

}  // namespace ack_test
