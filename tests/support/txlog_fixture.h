// Transaction-log fixtures for tests, fuzz seeds and benchmarks: op streams
// from the stand-in's op encoder (outside/txlog/txlog_ops.h) covering every
// op code in a format, log files of them through the stand-in's log writer
// (its header and pages, through the page encoder), files of the newer
// layout that the stand-in tool-support provider reads, and the damage the
// reader must survive: garbage bytes, an op cut by the end, a wrong page
// word, a bad checksum, an unknown capability bit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "outside/txlog/txlog_file.h"
#include "tests/support/dbfile_fixture.h"

namespace txlog_fixture {

using Bytes = std::vector<uint8_t>;

struct WrittenOp {
    uint8_t code = 0;
    size_t start = 0;  // the op's first byte in the stream
};

struct OpStream {
    txlog::a_format format;
    Bytes bytes;
    std::vector<WrittenOp> ops;
};

// Builds a stream op by op: each op is begun with op(), which records its
// code and start, then written through ops().
class StreamBuilder {
public:
    explicit StreamBuilder(const txlog::a_format& format);
    txlog::c_ops& op(uint8_t code);
    txlog::c_ops& ops() { return ops_; }
    OpStream finish();

private:
    c_engine_buf buf_;
    txlog::c_ops ops_;
    OpStream stream_;
};

// Procedures: a Define_Proc of the parameters (name and type), and a
// Call_Begin with the arguments (one per parameter; a null one is NULL).
struct ProcParam {
    const char* name;
    uint16_t type;
};
void define_proc(StreamBuilder& b, int32_t id, const char* owner, const char* name,
                 const std::vector<ProcParam>& params, uint16_t connection);
void call_proc(StreamBuilder& b, int32_t id, const std::vector<ProcParam>& params,
               const std::vector<txlog::a_value>& args, uint16_t connection);

// Every op code 0-49 at least once, with the definitions the row, call and
// object ops need before them: narrow or wide ids as the format says, the
// version's optional fields.
OpStream every_op(const txlog::a_format& format);
// A format of a version with narrow or wide ids (and procedure ids).
txlog::a_format format_of(uint16_t version, bool wide);
// The format a log of the newer layout (versions 1000 and above, no flag
// word) is read with: 4-byte object ids, 2-byte counts and procedure ids.
txlog::a_format newer_format(uint16_t version);

// A log image: the header and the ops over pages of the layout. Versions
// 1000 and above take the newer layout (24-byte page headers).
txlog::a_options options_of(const txlog::a_format& format, uint32_t page_size = 4096, bool checksums = false,
                            e_dbfile_cipher cipher = e_dbfile_cipher::none);
Bytes log_file(const txlog::a_options& options, const Bytes& ops);
// The 64-bit offset of stream byte `at` in such a file.
uint64_t offset_in_file(const txlog::a_options& options, size_t at);

enum class Damage { garbage, cut_op, page_word, checksum, capability_bit };
const char* damage_name(Damage damage);
// A plain log of the options over the ops, damaged: garbage bytes in place
// of the op at `at` (an op code of 50 and more after it), the file ending
// inside the op at `at`, page 2's page word wrong, page 1's checksum broken
// (the layout must have checksums), or capability-block bit 5 set.
Bytes damaged_log_file(const txlog::a_options& options, const Bytes& ops, Damage damage, size_t at);

}  // namespace txlog_fixture
