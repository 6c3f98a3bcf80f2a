// Fuzz target for the applier of received operations (vostras/remote/
// apply_ops.h) over any content, with a recording SQL side. The first 16
// bytes choose the message type, the previous offset, the sender's applied
// offset, the operations-per-commit limit, the modes and which SQL calls
// fail; the rest, copied to a block of exactly its size, is the content.
// - No crash, nothing read past the content (the exact-size block).
// - Every RECEIVED offset recorded was read from a well-formed `R` body of
//   the content (or is none), and so is every applied offset the sender's
//   record takes on.
// - In resend-scan mode nothing but resend requests and commits reaches the
//   SQL side; with apply off nothing is executed or recorded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vostras/remote/apply_ops.h"
#include "vostras/remote/text_buffer.h"

#include "fuzz/fuzz_entry.h"

namespace receive_apply_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

int Quiet(const char*) { return 0; }

uint64_t Offset(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | p[i];
    return v;  // small offsets, so RECEIVED bodies can meet them
}

class Recorder : public ApplySql {
public:
    explicit Recorder(uint32_t failures) : failures_(failures) {}
    int execute(char* statement) override {
        if (strlen(statement) > 1 << 20) fail();
        executed = true;
        return next(true);
    }
    int openCursor(const char*, int* columns) override {
        executed = true;
        *columns = 1 + static_cast<int>(failures_ % 4);
        return next(false);
    }
    int setColumn(int column, const AgentColumnValue& v) override {
        if (column < 0 || column >= 4 || (!v.is_null && v.data == nullptr && v.length > 0)) fail();
        executed = true;
        return column == 3 ? AGENT_LONG_COLUMN : next(false);
    }
    int appendPiece(int column, const AgentColumnValue&) override {
        if (column < 0 || column >= 4) fail();
        executed = true;
        return next(false);
    }
    int putRow() override {
        executed = true;
        return next(false);
    }
    int closeCursor() override {
        executed = true;
        return next(false);
    }
    int commit() override { return next(true); }
    int rollback() override { return next(false); }
    int recordConfirm(const char*, uint64_t) override {
        recorded = true;
        return next(false);
    }
    int recordReceived(const char*, uint64_t offset) override {
        recorded = true;
        offsets.push_back(offset);
        return next(true);
    }
    int recordResend(const char*, int32_t, uint64_t) override { return next(false); }

    std::vector<uint64_t> offsets;
    bool executed = false;
    bool recorded = false;

private:
    // The calls fail by the bits of the failure word, in turn.
    int next(bool may_fail) {
        const bool f = may_fail && ((failures_ >> (calls_++ % 32)) & 1) != 0;
        return f ? ((failures_ >> 28) & 1 ? AGENT_RETRY : AGENT_ERROR) : AGENT_OK;
    }
    uint32_t failures_;
    uint32_t calls_ = 0;
};

// The offsets of the well-formed RECEIVED bodies: 'R', 16 hexadecimal
// digits, '?' (any such run in the content is a candidate).
std::set<uint64_t> ReceivedBodies(const std::vector<uint8_t>& content) {
    std::set<uint64_t> out;
    for (size_t i = 0; i + 18 <= content.size(); ++i) {
        if (content[i] != 'R' || content[i + 17] != '?') continue;
        uint64_t v = 0;
        bool hex = true;
        for (size_t k = 1; k <= 16 && hex; ++k) {
            const int c = content[i + k];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            hex = d >= 0;
            v = v << 4 | static_cast<uint64_t>(d < 0 ? 0 : d);
        }
        if (hex) out.insert(v);
    }
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(receive_apply)(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    MsgHeader header;
    header.type = data[0] % 4;
    header.previous = Offset(data + 1) % 64;
    header.confirm = UINT64_MAX;
    ApplySenderState sender;
    sender.user = "site1";
    sender.applied = Offset(data + 5) % 64;
    sender.retry_mode = (data[9] & 1) != 0;
    const uint64_t applied_before = sender.applied;
    ApplySettings settings;
    settings.apply = (data[9] & 2) == 0;
    settings.verbose = (data[9] & 4) != 0;
    settings.log_callback = Quiet;
    settings.message_callback = Quiet;
    settings.error_callback = Quiet;
    settings.operations_per_commit = data[10] % 25;
    const bool resend_scan = (data[9] & 8) != 0;
    uint32_t failures = 0;
    memcpy(&failures, data + 11, 4);
    if ((data[15] & 1) == 0) failures = 0;
    std::vector<uint8_t> content(data + 16, data + size);  // exact size: reads beyond it are caught
    TextBuffer* body = TextBuffer::create();
    if (body == nullptr) fail();
    Recorder sql(failures);
    uint64_t received = 0;
    const int r = ApplyMessage(settings, &sender, &sql, header, content.data(), content.size(), resend_scan, body,
                               &received);
    (void)r;
    const std::set<uint64_t> bodies = ReceivedBodies(content);
    for (uint64_t offset : sql.offsets)
        if (offset != UINT64_MAX && bodies.count(offset) == 0) fail();
    if (sender.applied != applied_before && bodies.count(sender.applied) == 0) fail();
    if (resend_scan && (sql.executed || !sql.offsets.empty())) fail();
    if (!settings.apply && (sql.executed || sql.recorded)) fail();
    TextBuffer::destroy(body);
    return 0;
}

}  // namespace receive_apply_fuzz
