// Replies to command-sequence requests: the server's error records, the
// reply header ('B', or 'A' records each with its message text and
// parameters), the numbered result values with the reply flags in slot 17,
// and the per-operation reply settings that tests set from the command line
// or the settings file (engine_options.h): error records that replace what
// the handler decided, extra numbered values, in-band server messages (tag
// 2), a delay, and a reply cut short by the '@' end of the connection or by
// the connection closing. A handler (engine_handlers.h) fills a
// c_engine_answer; finish() turns it into the reply steps the session sends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_cmdseq.h"
#include "outside/engine/engine_items.h"
#include "outside/engine/engine_reply.h"

// The operations whose replies have settings, by the names their keys use
// ("connect.error=-103,28000"). `execute` covers execute, execute immediate
// and the execute of a prepare; `commit` both forms of it; `describecursor`
// both describe items; `prefetch` the part that carries the rows of an open
// with first rows. `malformed` is the reply to a request whose layout is
// wrong; `end` is the record that follows the '@' item. `prepare` is a
// prepare without an execute part (its statement kind and final mark apply
// to every prepare).
enum e_engine_op : int {
    kOpIdConnect,
    kOpIdDisconnect,
    kOpIdPing,
    kOpIdSetOption,
    kOpIdGetOption,
    kOpIdDeleteFile,
    kOpIdNeedsQuotes,
    kOpIdExecute,
    kOpIdCommit,
    kOpIdRollback,
    kOpIdOpen,
    kOpIdClose,
    kOpIdPrefetch,
    kOpIdPut,
    kOpIdUpdate,
    kOpIdDelete,
    kOpIdResume,
    kOpIdExplain,
    kOpIdDescribeCursor,
    kOpIdCursorCheck,
    kOpIdChangeCharset,
    kOpIdMalformed,
    kOpIdEnd,
    kOpIdBackup,
    kOpIdPrepare,
    kOpIdCount,
};
const char* engine_op_name(int op_id);
// The operation id of a request tag; -1 for none.
int engine_op_id(int tag);

// The errors the server decides itself; every one can be replaced through
// the settings.
struct a_engine_error_kind {
    int32_t code;
    const char* state;
    const char* text;  // a printf format of one %s (the parameter)
};
extern const a_engine_error_kind kErrMalformed;      // -300: request not laid out as it must be
extern const a_engine_error_kind kErrLogin;          // -103: unknown user or wrong password
extern const a_engine_error_kind kErrServerName;     // -100: the connection names another server
extern const a_engine_error_kind kErrNoDatabase;     // -83: no database of that name or file
extern const a_engine_error_kind kErrDatabaseKey;    // -840: an AES database and no key or the wrong one
extern const a_engine_error_kind kErrRetry;          // -77: the client is to try again
extern const a_engine_error_kind kErrNoOption;       // -200: an option that was never set
extern const a_engine_error_kind kErrConvert;        // -157: the value does not fit the variable
extern const a_engine_error_kind kErrFile;           // -602: a file that cannot be had
extern const a_engine_error_kind kErrPermission;     // -121: a file outside the server's folder
extern const a_engine_error_kind kErrTerminated;     // -308: the server ends the connection
extern const a_engine_error_kind kWarnNeedsQuotes;   // 200: the identifier needs quotes
extern const a_engine_error_kind kWarnOptionNotSet;  // 100: a known option that nobody set

// Settings of one operation's replies. Records are kept as the items they
// are sent as ('A' with 135 and 134 items behind it).
struct a_engine_op_settings : public c_utils_base {
    bool header_given = false;  // the records replace the handler's header ('B' when none)
    c_engine_message records;
    int64_t count = -1;         // requests of the operation that get them (-1: all)
    int64_t from = 0;           // requests before the first that gets them
    c_engine_message values;    // 'C' and 'D' items over the handler's values
    c_engine_message messages;  // in-band messages: each a tag-2 item and its data item
    uint32_t message_at = 0;    // reply items that go before the messages
    uint32_t delay_ms = 0;
    int64_t end_after = -1;     // '@' after this many reply items
    int64_t close_after = -1;   // the connection closes after this many reply items
    int64_t number = -1;        // connect: the connection number sent (-1: the next one)
    // prepare: the statement kind every prepare reply gives (-1: the
    // server's own), and whether output descriptions go without the mark
    // that they are final.
    int64_t kind = -1;
    bool not_final = false;
    // execute: the input row (from 1) of each execute request that fails
    // with this record instead of running (0: none).
    int64_t fail_row = 0;
    int64_t fail_code = 0;
    char fail_state[6] = {};
};

// Whether the settings' records replace the header of the operation's
// request number `index` (counted from 0).
bool engine_op_overridden(const a_engine_op_settings& settings, uint64_t index);

// One key of an operation's settings ("<op>.<field>", README.md). False with
// a message for a key or value it does not know.
bool engine_op_setting(a_engine_op_settings ops[kOpIdCount], const char* key, const char* value,
                       char* error, size_t error_size);

// One reply under construction. Items go out in the order they are put;
// header() and values() write the two common parts.
class c_engine_answer : public c_utils_base {
public:
    // `settings` of the operation; `index` counts the operation's requests
    // before this one (for the settings' count).
    c_engine_answer(const a_engine_op_settings* settings, const a_engine_op_settings* end,
                    uint64_t index);
    c_engine_answer(const c_engine_answer&) = delete;
    c_engine_answer& operator=(const c_engine_answer&) = delete;

    // Whether the settings' records replace this reply's header.
    bool overridden() const;
    // The operation's requests before this one.
    uint64_t index() const { return index_; }
    // Adds a record to the header the handler decided (ignored when
    // overridden), with the parameter as its one 134 item: a text (none
    // when null), or bytes (always one, empty included).
    [[nodiscard]] bool fail(const a_engine_error_kind& kind, const char* parm);
    [[nodiscard]] bool fail(const a_engine_error_kind& kind, const uint8_t* parm, size_t length);
    // Whether the header that goes out holds an error (a negative code).
    bool failed() const;

    [[nodiscard]] bool item(uint8_t tag, const void* data, size_t length);
    [[nodiscard]] bool u32(uint8_t tag, uint32_t value);
    // Room for short plain items written in place (c_engine_message::reserve).
    [[nodiscard]] uint8_t* reserve(size_t bytes, size_t count) { return items_.reserve(bytes, count); }
    [[nodiscard]] bool header();
    // A 32-bit numbered value of the handler's (slot 17, the reply flags, is
    // always written, 0 unless set).
    void value(uint8_t slot, uint32_t v);
    // The numbered values, the settings' over the handler's, and the end item.
    [[nodiscard]] bool values();

    // Settings a matched statement answer adds (engine_statement_answers.h): their
    // delay before, their messages ahead of everything else.
    void also(const a_engine_op_settings* extra) { extra_ = extra; }

    // The reply steps: the delay, the in-band messages at their place, the
    // items up to a cut ('@' and the end record, or a close), the end of
    // the message, and a close when `close` or a cut asks for one.
    [[nodiscard]] bool finish(bool close, c_engine_reply* out) const;

private:
    const c_engine_message& header_records() const;
    [[nodiscard]] bool add(const a_engine_error_kind& kind, const uint8_t* parm, size_t length,
                           bool has_parm);
    const a_engine_op_settings* settings_;
    const a_engine_op_settings* end_;
    const a_engine_op_settings* extra_ = nullptr;
    uint64_t index_;
    c_engine_message records_;  // the handler's
    c_engine_message items_;
    uint32_t slots_[256] = {};
    bool slot_set_[256] = {};
};

// Writes a header from record items: 'B' for none; else each record with
// its end item, and the item ending the list.
[[nodiscard]] bool engine_put_header(const c_engine_message& records, c_engine_message* out);
// Whether any record of the list has a negative code.
bool engine_records_failed(const c_engine_message& records);
// Appends one record: 'A' (19 bytes: the code, then each state's first
// five characters, blank-padded) and its text item when `text` is not null.
// Parameters follow it as 134 items (engine_add_parm).
[[nodiscard]] bool engine_add_record(c_engine_message* records, int32_t code,
                                     const char* const states[3], const uint8_t* text,
                                     size_t text_length);
[[nodiscard]] bool engine_add_parm(c_engine_message* records, const uint8_t* parm, size_t length);
