// What the depot does on the send round's second connection ("SYNCH"):
// the rows of a pass-through query written to the active users as value
// operations, subscriptions started for them, and statements executed
// locally with a few waits between failed tries.
#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/remote/msg_depot.h"
#include "vostras/remote/msg_format.h"
#include "vostras/tool_common.h"

namespace {

// Reads rows on the second connection and turns them into builder operations, starts subscriptions
// by user name, and runs local statements with retries. The query and subscription paths first cut
// the caller's set down to the active users with activeOf and release that copy on every way out.
// The public methods return nothing, so a failure shows only in error_. The helpers return false
// once the flag is set, and their callers just stop and clean up.
constexpr char kCursor[] = "SYNCH";

// The bytes with a terminator, or null when memory runs out.
char* CopyText(size_t length, const char* text) {
    // The cursor and execute calls take the text without a length, so it needs its own terminator.
    char* copy = static_cast<char*>(ut_try_alloc(length + 1));
    if (copy != nullptr) {
        // An empty text may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (length > 0) memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The value with every '?' doubled into the buffer, which grows as needed:
// the length, or -1 when it cannot grow (the buffer stays as it was).
ptrdiff_t Escape(const uint8_t* data, size_t length, char** buffer, size_t* size) {
    size_t marks = 0;
    for (size_t i = 0; i < length; ++i) marks += data[i] == '?' ? 1 : 0;
    const size_t needed = length + marks;
    if (needed > *size) {
        // The buffer at least doubles, so slowly growing values do not reallocate each time: from
        // 2200 bytes, a need of 2300 gives 4400, and a need of 5000 gives 5000.
        const size_t grown = needed > *size * 2 ? needed : *size * 2;
        char* bigger = static_cast<char*>(ut_realloc(*buffer, grown));
        if (bigger == nullptr) return -1;
        *buffer = bigger;
        *size = grown;
    }
    char* out = *buffer;
    for (size_t i = 0; i < length; ++i) {
        *out++ = static_cast<char>(data[i]);
        if (data[i] == '?') *out++ = '?';
    }
    return static_cast<ptrdiff_t>(needed);
}

}  // namespace

bool SendUserCommune::writeTo(const RemoteUserSet& target, char letter, size_t length, const char* text) {
    if (builder_->write(target, letter, length, text)) return true;
    error_ = 1;
    return false;
}

void SendUserCommune::writeQueryRows(const RemoteUserSet& set, size_t length, const char* query) {
    RemoteUserSet target;
    // activeOf initialises the target even when it fails, so the release below is needed on this
    // path too.
    if (!activeOf(set, &target)) {
        error_ = 1;
        target.release();
        return;
    }
    // Without an active user the query is not run at all.
    if (target.isEmpty()) {
        target.release();
        return;
    }
    char* text = CopyText(length, query);
    if (text == nullptr) {
        error_ = 1;
        ToolPrintMessage(error_callback_, AGENT_MSG_NO_MEMORY);
        target.release();
        return;
    }
    int columns = 0;
    if (OpenAgentCursor(second_, kCursor, text, &columns, 1, 0) != AGENT_OK) {
        error_ = 1;
    } else {
        size_t escape_size = DEPOT_ESCAPE_BUFFER;
        // writeRows gets the address of this pointer because Escape may move the buffer; the block
        // freed below is the one last grown.
        char* escape = static_cast<char*>(ut_try_alloc(escape_size));
        bool rows_ok = false;
        if (escape == nullptr) {
            error_ = 1;
            ToolPrintMessage(error_callback_, AGENT_MSG_NO_MEMORY);
        } else {
            rows_ok = writeRows(target, columns, &escape, &escape_size);
        }
        ut_free(escape);
        // The cursor is closed after failed rows as well, since the next query opens the same
        // name.
        if (CloseAgentCursor(second_, kCursor) != AGENT_OK) error_ = 1;
        // The closing operation follows only when the rows were read to their end. After a
        // failure, the operations already written stay without it and the error flag tells the
        // round.
        if (rows_ok) (void)writeTo(target, MSG_OP_CLOSE, 0, "");
    }
    ut_free(text);
    target.release();
    dropFailedUsers();
}

// Stops at the first failure, with the error flag set: false.
bool SendUserCommune::writeRows(const RemoteUserSet& target, int columns, char** escape, size_t* escape_size) {
    int r = AGENT_OK;
    // Each row becomes its columns from left to right, each ending in one MSG_OP_NULL,
    // MSG_OP_VALUE, MSG_OP_VALUE_ESCAPED or MSG_OP_BLOB_DONE. No separator is written between
    // rows.
    while ((r = FetchAgentCursor(second_, kCursor)) == AGENT_OK) {
        for (int column = 0; column < columns; ++column) {
            AgentColumnValue v;
            const int g = GetAgentColumn(second_, column, &v);
            if (g == AGENT_LONG_COLUMN) {
                bool is_null = false;
                for (uint32_t at = 0;;) {
                    AgentColumnValue piece;
                    const int p = GetLongColumnPiece(second_, column, at, &piece);
                    // The end at position 0 means a null value; at a later position it counts as a
                    // failure. A value whose length is a multiple of AGENT_PIECE_SIZE is asked for
                    // once more at its end, and that call has to answer AGENT_OK with an empty
                    // piece.
                    if (p == AGENT_NO_MORE_ROWS && at == 0) {
                        is_null = true;
                        break;
                    }
                    if (p != AGENT_OK) {
                        error_ = 1;
                        return false;
                    }
                    const ptrdiff_t n = Escape(piece.data, piece.length, escape, escape_size);
                    if (n < 0) {
                        error_ = 1;
                        ToolPrintMessage(error_callback_, AGENT_MSG_NO_MEMORY);
                        return false;
                    }
                    if (!writeTo(target, MSG_OP_ESCAPED_PIECE, static_cast<size_t>(n), *escape)) return false;
                    // The position counts bytes of the column, not of the escaped text: a piece of
                    // 10 bytes with two '?' is written as 12 but moves the position by 10.
                    at += piece.length;
                    // A short piece ends the value.
                    if (piece.length < AGENT_PIECE_SIZE) break;
                }
                // This ends the column, telling a null apart from an empty long value, which has
                // an empty piece and MSG_OP_BLOB_DONE.
                if (!writeTo(target, is_null ? MSG_OP_NULL : MSG_OP_BLOB_DONE, 0, "")) return false;
            } else if (g != AGENT_OK) {
                error_ = 1;
                return false;
            } else if (v.is_null != 0) {
                if (!writeTo(target, MSG_OP_NULL, 0, "")) return false;
            } else if (v.length > 0 && memchr(v.data, '?', v.length) != nullptr) {
                const ptrdiff_t n = Escape(v.data, v.length, escape, escape_size);
                if (n < 0) {
                    error_ = 1;
                    ToolPrintMessage(error_callback_, AGENT_MSG_NO_MEMORY);
                    return false;
                }
                if (!writeTo(target, MSG_OP_VALUE_ESCAPED, static_cast<size_t>(n), *escape)) return false;
            } else {
                if (!writeTo(target, MSG_OP_VALUE, v.length, reinterpret_cast<const char*>(v.data))) return false;
            }
        }
    }
    // The loop ends on every result but AGENT_OK, and only this one means that all rows were seen.
    if (r == AGENT_NO_MORE_ROWS) return true;
    error_ = 1;
    return false;
}

void SendUserCommune::startSubscription(const RemoteUserSet& set, int32_t publication_id, int32_t value_length,
                                        const char* value) {
    RemoteUserSet target;
    if (!activeOf(set, &target)) {
        error_ = 1;
        target.release();
        return;
    }
    // The first walk only sizes the array. Both walks leave out ids without a SendUser, so the
    // count and the filled entries agree.
    size_t count = 0;
    RemoteUserSet::Walk counting(target);
    for (int32_t id; (id = counting.next()) >= 0;) count += find(static_cast<uint32_t>(id)) != nullptr ? 1 : 0;
    if (count > 0) {
        const char** names = static_cast<const char**>(ut_try_alloc(count * sizeof(const char*)));
        if (names == nullptr) {
            error_ = 1;
            ToolPrintMessage(error_callback_, AGENT_MSG_NO_MEMORY);
        } else {
            size_t n = 0;
            RemoteUserSet::Walk w(target);
            for (int32_t id; (id = w.next()) >= 0;) {
                // The array borrows the names from the SendUser objects, so only the array itself
                // is freed and the users must stay in place during the call.
                if (const SendUser* u = find(static_cast<uint32_t>(id))) names[n++] = u->user_name;
            }
            if (StartSubscriptionFor(second_, publication_id, names, static_cast<int>(n), value_length, value) !=
                AGENT_OK)
                error_ = 1;
            ut_free(names);
        }
    }
    target.release();
}

void SendUserCommune::executeLocally(size_t length, const char* statement) {
    char* text = CopyText(length, statement);
    if (text == nullptr) {
        error_ = 1;
        ToolPrintMessage(error_callback_, AGENT_MSG_NO_MEMORY);
        return;
    }
    bool done = false;
    uint32_t wait = DEPOT_FIRST_RETRY_MS;
    // Failed tries are followed by waits of 100, 200, 400, 800 and 1600 milliseconds. Without a
    // wait callback the tries follow each other at once.
    for (int tries = 0; tries < DEPOT_EXECUTE_TRIES && !done; ++tries, wait *= 2) {
        done = ExecuteAgentStatement(second_, text) == AGENT_OK;
        // The tool waits only inside its caller's callback, which may say stop.
        if (!done && wait_ != nullptr && wait_(wait_record_, wait) == 0) break;
    }
    // A stop asked for by the wait callback ends here like exhausted tries, with the error flag
    // set.
    if (!done) error_ = 1;
    ut_free(text);
}
