// Fuzz target for the backup replies as a scripted server sends them: the
// values ahead of the header of a file-name or block read (a name into a
// 70-byte text, a block into a binary receiver), 32- and 64-bit numbered
// values of a file-information reply, long items anywhere. Input: a mode
// byte, a packet-size byte (times 8; 0 for whole packets), then the reply's
// items. Mode bits 0-1: start, file information, file name, block read.
// Nothing may be written past a receiver, the status must agree with the
// status block, and the connection object must hold exactly its holders'
// references.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_backup.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_backup_fuzz {

namespace {

constexpr size_t kName = 70;
constexpr size_t kBlock = 64;
constexpr size_t kGuard = 16;
constexpr uint8_t kFill = 0xA5;

struct Receivers {
    a_cmdseq_bind_set name_set{};
    a_cmdseq_bind_set block_set{};
    uint8_t name[kName + kGuard];
    uint8_t block[kBlock + kGuard];
    int32_t indicators[2] = {-1, 0};
    uint32_t lengths[2] = {};
    Receivers() {
        memset(name, kFill, sizeof name);
        memset(block, kFill, sizeof block);
        bind(&name_set, CS_HOST_CHARZ, kName, name, 0);
        bind(&block_set, CS_HOST_LONG_BINARY, kBlock, block, 1);
    }
    ~Receivers() {
        i_cs_BindSetClear(&name_set);
        i_cs_BindSetClear(&block_set);
    }
    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;
    void bind(a_cmdseq_bind_set* set, int16_t type, size_t length, uint8_t* data, int i) {
        i_cs_BindSetInit(set);
        if (i_cs_BindSetAlloc(set, 1, 1) != CS_BIND_OK) fuzz_cmdseq::fail();
        a_cmdseq_bind_entry* e = set->first;
        e->type = type;
        e->length = static_cast<uint32_t>(length);
        e->row(0)->data = data;
        e->row(0)->indicator = &indicators[i];
        e->row(0)->length = &lengths[i];
    }
    void check() const {
        for (size_t i = kName; i < sizeof name; ++i)
            if (name[i] != kFill) fuzz_cmdseq::fail();
        for (size_t i = kBlock; i < sizeof block; ++i)
            if (block[i] != kFill) fuzz_cmdseq::fail();
    }
};

}  // namespace

ZRV_FUZZ_ENTRY(cs_backup)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t room = (size_t)data[1] * 8;
    fuzz_cmdseq::Client c;
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + 2, size - 2, room));
    c.make_connection();
    Receivers r;
    i_cs_StatusReset(&c.status, c.conn);
    int result = CS_REQ_OK;
    switch (mode & 0x03) {
        case 0: {
            uint32_t value = 0;
            result = i_cs_BackupStart(c.conn, &c.status, 1, &value);
            break;
        }
        case 1: {
            a_cs_backup_info info{};
            result = i_cs_BackupFileInfo(c.conn, &c.status, 100, &info);
            break;
        }
        case 2: {
            uint32_t pages = 0, time = 0;
            result = i_cs_BackupFileName(c.conn, &c.status, 2, 0, r.name_set.first, &pages, &time);
            break;
        }
        default: {
            int32_t more = 7;
            result = i_cs_BackupRead(c.conn, &c.status, 3, 0, 0, 1, r.block_set.first, r.name_set.first, &more);
            if (more != 0 && more != 1) fuzz_cmdseq::fail();
            break;
        }
    }
    fuzz_cmdseq::check_result(result, c.status);
    c.check_count();
    r.check();
    if (result == CS_REQ_LOST || result == CS_REQ_NO_MEMORY || result == CS_REQ_ENDED) {
        if (c.connected()) fuzz_cmdseq::fail();
    }
    return 0;
}

}  // namespace cs_backup_fuzz
