// Fuzz target for the stand-in server's reading of command-sequence
// requests: the input is the payload of one request message, cut into
// items as the server's session cuts them, then decoded against the
// layout of its operation; a connect request's connection text is read for
// every name the server looks for; a cursor request's lists (input
// values, output descriptions, the columns of an open with first rows) are
// walked as its handler walks them. Whatever the decoder hands out must lie
// inside the message, a text read back must fit its buffer, and the walks
// find exactly what the decoder counted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "outside/engine/engine_backup.h"
#include "outside/engine/engine_cmdseq.h"
#include "outside/engine/engine_items.h"

#include "fuzz/fuzz_entry.h"

namespace engine_cmdseq_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

// Every byte of a run the decoder hands out is read, so a run outside the
// message shows up under the address sanitizer.
void touch(const a_engine_bytes& b) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < b.length; ++i) sum = (uint8_t)(sum + b.data[i]);
    (void)sum;
}

}  // namespace

ZRV_FUZZ_ENTRY(engine_cmdseq)(const uint8_t* data, size_t size) {
    c_engine_item_decoder decoder;
    c_engine_message message;
    char why[128];
    if (decoder.feed(data, size, &message, why, sizeof why) != c_engine_item_decoder::e_result::ok ||
        !decoder.complete())
        return 0;
    // Backup requests (items 51 and 52) go to a decoder of their own: what
    // it accepts has a code of its kind and descriptions the server knows.
    a_engine_backup_cmd backup;
    if (engine_backup_decode(message, &backup, why, sizeof why)) {
        if (backup.control ? (backup.code != 102 && (backup.code < 112 || backup.code > 114))
                           : backup.step == e_engine_backup_step::unknown)
            fail();
        for (uint8_t tag : backup.desc)
            if (tag != 0 && engine_desc_data_length(tag) < 0) fail();
    } else if (strnlen(why, sizeof why) == sizeof why) {
        fail();
    }
    a_engine_cmd cmd;
    const e_cmd_decode d = engine_cmd_decode(message, &cmd, why, sizeof why);
    if (strnlen(why, sizeof why) == sizeof why) fail();
    if (d != e_cmd_decode::ok) return 0;
    for (const a_engine_bytes* b : {&cmd.text, &cmd.name, &cmd.user, &cmd.value, &cmd.desc}) touch(*b);
    size_t cursor = 0, queued = 0;
    a_engine_queued q;
    while (engine_cmd_next_queued(message, &cursor, &q)) {
        touch(q.name);
        ++queued;
    }
    if (queued != cmd.queued) fail();
    if (cmd.op == kOpGetOption && (int)cmd.desc.length != engine_desc_data_length(cmd.desc_tag)) fail();
    if (engine_cursor_answers(cmd.op)) {
        const a_engine_cursor_cmd& k = cmd.cursor;
        touch(a_engine_bytes{k.name, k.name_length});
        touch(a_engine_bytes{k.table, k.table_length});
        touch(a_engine_bytes{k.table2, k.table2_length});
        if (k.name_length > kCursorNameMax) fail();
        size_t at = k.values_at, values = 0, rows = 0;
        a_engine_item it;
        if (cmd.op == kOpOpen || cmd.op == kOpPut || cmd.op == kOpUpdate) {
            while (engine_cursor_next_value(message, &at, &it)) {
                touch(a_engine_bytes{it.data, it.length});
                if (it.tag == kItemValueRowEnd) ++rows;
                else ++values;
            }
            if (values != k.value_count || rows != k.value_rows) fail();
        }
        size_t descs = 0;
        at = k.descs_at;
        if (k.has_columns) {
            a_engine_column_desc d;
            while (engine_cursor_next_column(message, &at, &d)) ++descs;
        } else if (cmd.op == kOpPut) {
            uint8_t tag = 0;
            uint32_t length = 0;
            while (engine_cursor_next_desc(message, &at, &tag, &length)) ++descs;
        }
        if (descs != k.desc_count) fail();
    }
    if (cmd.op == kOpConnect) {
        static const char* const names[][2] = {
            {"UID", "Userid"}, {"PWD", "Password"}, {"ENG", "ServerName"}, {"DBN", "DatabaseName"}};
        for (const auto& n : names) {
            char out[64];
            memset(out, 0x5a, sizeof out);
            if (engine_conn_value(cmd.text.data, cmd.text.length, n[0], n[1], out, sizeof out) ==
                    e_conn_value::found &&
                strnlen(out, sizeof out) == sizeof out)
                fail();
        }
    }
    return 0;
}

}  // namespace engine_cmdseq_fuzz
