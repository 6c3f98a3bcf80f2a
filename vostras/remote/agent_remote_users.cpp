// The agent's statements on remote users, their subscriptions and link
// types, the publisher and the send frequencies, and the send schedule
// computed from a remote user's row (agent_remote_statements.h).
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/remote/agent_remote_rows.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/msg_system.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// A query that finds no row ends with this positive code, which the tests for a code below zero
// let through; it is therefore tested by name.
constexpr int32_t kNotFound = 100;

// The order of the columns is a contract: they are handed to AgentRemoteUserOfRow by position, and
// FetchRemoteUser names the address as column 4, counted from 0. Times of day are turned into
// seconds since midnight, so 01:02:03 becomes 3600 + 120 + 3 = 3723. The two flags read 'N' when a
// side of their comparison is NULL.
constexpr char kRemoteUserQuery[] =
    "SELECT r.user_id,\n user_name,\n consolidate,\n type_name,\n address,\n send_count,\n resend_count,\n"
    " log_sent,\n confirm_sent,\n rereceive_count,\n log_received,\n confirm_received,\n frequency,\n"
    " (60*60*hour( send_time )\n + 60*minute( send_time )\n + second( send_time )) as send_time_secs,\n"
    " (60*60*hour( time_sent )\n + 60*minute( time_sent )\n + second( time_sent )) as time_sent_secs_today,\n"
    " (60*60*hour( CurrentTime )\n + 60*minute( CurrentTime )\n + second( CurrentTime )) as current_time_secs,\n"
    " seconds( time_received, time_sent ),\n seconds( time_sent, CurrentTime ),\n days( time_sent, CurrentTime ),\n"
    " isnull(if log_sent < log_send then\n 'Y'\n else\n 'N'\n endif, 'N' ) as log_sent_lt_log_send,\n"
    " isnull(if time_sent > CurrentTime then\n 'Y'\n else\n 'N'\n endif, 'N' ) as sent_in_future\n"
    " FROM SYS.SYSREMOTETYPE KEY JOIN\n SYS.SYSREMOTEUSER r KEY JOIN SYS.SYSUSERPERM";

// FetchSubscription reads these five columns by position, so a change here needs one there. Rows
// come with the latest created first.
constexpr char kSubscriptionQuery[] =
    "SELECT publication_id,\n user_id,\n subscribe_by,\n created,\n started\n FROM SYS.SYSSUBSCRIPTION\n"
    " ORDER BY created desc";

// Users subscribed to a publication in which at least one article has a WHERE expression. DISTINCT
// is needed because the join gives a row for each such article.
constexpr char kWhereUserQuery[] =
    "SELECT DISTINCT ss.user_id\n FROM SYS.SYSSUBSCRIPTION ss,\n SYS.SYSARTICLE sa\n"
    " WHERE ss.publication_id = sa.publication_id\n AND sa.where_expr IS NOT NULL";

// The most a START SUBSCRIPTION text grows to before it is run and begun
// again with the users still to come.
constexpr size_t kSubscriptionTextMax = 4096;

// Turns an AGENT_OK from the report into AGENT_ERROR, so that a failed statement cannot look like
// a success to the caller.
int failed(AgentConnection* c) {
    const int r = ReportAgentSqlError(c, nullptr);
    return r == AGENT_OK ? AGENT_ERROR : r;
}

// One statement run at once; its failure reported without its text.
int execute(AgentConnection* c, const char* text) {
    dbpp_execute_imm(&c->ca, text);
    return c->ca.code < 0 ? failed(c) : AGENT_OK;
}

// The cursor's columns of the current row; a long column's value is read
// in pieces into `long_text` up to its size.
int row_columns(AgentConnection* c, AgentColumnValue* columns, int count, int long_column, char* long_text,
                size_t long_size) {
    for (int i = 0; i < count; ++i) {
        const int r = GetAgentColumn(c, i, &columns[i]);
        if (r == AGENT_OK) continue;
        // A long value is accepted in the named column alone; elsewhere AGENT_LONG_COLUMN goes
        // back to the caller as the result. A long_column of -1 therefore allows none.
        if (r != AGENT_LONG_COLUMN || i != long_column) return r;
        // A long address: its pieces up to the buffer's size.
        size_t have = 0;
        bool null_value = false;
        for (;;) {
            AgentColumnValue piece;
            const int p = GetLongColumnPiece(c, i, static_cast<uint32_t>(have), &piece);
            if (p == AGENT_NO_MORE_ROWS) {
                // No piece at all means a NULL value. After at least one piece it means that the
                // value ended exactly at a piece boundary.
                null_value = have == 0;
                break;
            }
            if (p != AGENT_OK) return p;
            // One byte is kept back for the terminator. With a buffer of 100 and 90 bytes read, 9
            // more fit, and the rest of the piece is dropped.
            const size_t room = long_size - 1 - have;
            const size_t take = piece.length < room ? piece.length : room;
            if (take != 0) memcpy(long_text + have, piece.data, take);
            have += take;
            // A piece shorter than the full size is the last one. The second test stops a longer
            // value once the buffer is full, which cuts it without an error.
            if (piece.length < AGENT_PIECE_SIZE || have >= long_size - 1) break;
        }
        long_text[have] = '\0';
        // The column is built anew to point into long_text, so that buffer has to outlive the use
        // of the columns.
        columns[i] = AgentColumnValue{};
        columns[i].is_null = null_value ? 1 : 0;
        columns[i].length = static_cast<uint32_t>(have);
        columns[i].data = reinterpret_cast<const uint8_t*>(long_text);
    }
    return AGENT_OK;
}

// The number of columns reported on opening is dropped, since the fetch functions work with fixed
// column positions.
int open_cursor(AgentConnection* c, const char* cursor, const char* query) {
    int columns = 0;
    return OpenAgentCursor(c, cursor, query, &columns, 0, 0);
}

// One offset of a single-row query; `*offset` AGENT_NO_OFFSET for NULL.
int select_offset(AgentConnection* c, const char* query, uint64_t* offset) {
    // Offsets are fetched as text of up to 40 characters and parsed by AgentOffsetOfText, so they
    // do not pass through a signed database integer type.
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<40>::kSqlLength}};
    ToolStaticSqlda<1> out(kOut);
    ToolVarying<40> text;
    int16_t indicator = 0;
    out.bind(0, &text, &indicator);
    *offset = AGENT_NO_OFFSET;
    if (!ToolSqlSelectRow(&c->ca, query, nullptr, out.get())) return failed(c);
    // The null flag is passed as false because the indicator has just been tested. In the other
    // cases the AGENT_NO_OFFSET set before the query stays, also after a failure.
    if (c->ca.code != kNotFound && indicator >= 0) *offset = AgentOffsetOfText(text.data(), text.size(), false);
    return AGENT_OK;
}

}  // namespace

// ---- Remote users and subscriptions ----

int OpenRemoteUserCursor(AgentConnection* c) {
    // Has to come before the cursor is opened: the query compares each row with CurrentTime.
    // Setting it once gives all rows of the pass the same clock, however long the fetching takes.
    const int r = execute(c, "SET CurrentTime = CURRENT TIMESTAMP");
    return r != AGENT_OK ? r : open_cursor(c, "USR_CRS", kRemoteUserQuery);
}

int FetchRemoteUser(AgentConnection* c, AgentRemoteUser* out) {
    int r = FetchAgentCursor(c, "USR_CRS");
    // The end of the rows leaves here too, before the address block is allocated, so there is
    // nothing to free.
    if (r != AGENT_OK) return r;
    AgentColumnValue columns[AGENT_REMOTE_USER_COLUMNS];
    auto* address = static_cast<char*>(ut_try_alloc(AGENT_ADDRESS_SIZE));
    if (address == nullptr) {
        ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_MEMORY);
        return AGENT_NO_MEMORY;
    }
    r = row_columns(c, columns, AGENT_REMOTE_USER_COLUMNS, 4, address, AGENT_ADDRESS_SIZE);
    // Has to run before the block is freed, because column 4 may point into it.
    if (r == AGENT_OK) AgentRemoteUserOfRow(columns, AGENT_REMOTE_USER_COLUMNS, out);
    ut_free(address);
    return r;
}

int CloseRemoteUserCursor(AgentConnection* c) { return CloseAgentCursor(c, "USR_CRS"); }

int OpenSubscriptionCursor(AgentConnection* c) { return open_cursor(c, "SUB_CRS", kSubscriptionQuery); }

int FetchSubscription(AgentConnection* c, AgentSubscription* out) {
    int r = FetchAgentCursor(c, "SUB_CRS");
    if (r != AGENT_OK) return r;
    AgentColumnValue col[5];
    // None of these columns is expected to be long, so no buffer is given; a long one would end
    // the fetch with AGENT_LONG_COLUMN.
    r = row_columns(c, col, 5, -1, nullptr, 0);
    if (r != AGENT_OK) return r;
    *out = AgentSubscription{};
    out->publication_id = AgentInt32Of(col[0]);
    out->user_id = AgentInt32Of(col[1]);
    AgentTextOf(col[2], out->value, sizeof out->value);
    // Measured on the text as stored in out, so the length matches what the caller can read even
    // if the value was cut to fit.
    out->value_length = static_cast<int32_t>(strlen(out->value));
    out->created = AgentOffsetOfText(col[3].data, col[3].length, AgentIsNull(col[3]));
    out->started = AgentOffsetOfText(col[4].data, col[4].length, AgentIsNull(col[4]));
    return AGENT_OK;
}

int CloseSubscriptionCursor(AgentConnection* c) { return CloseAgentCursor(c, "SUB_CRS"); }

int OpenWhereUserCursor(AgentConnection* c) { return open_cursor(c, "WHR_USR_CRS", kWhereUserQuery); }

// Returns the user id, or -1 for the end of the rows, a failure or a NULL id alike; a caller loops
// until it sees -1.
int32_t FetchWhereUser(AgentConnection* c) {
    if (FetchAgentCursor(c, "WHR_USR_CRS") != AGENT_OK) return -1;
    AgentColumnValue v;
    if (GetAgentColumn(c, 0, &v) != AGENT_OK || AgentIsNull(v)) return -1;
    return AgentInt32Of(v);
}

int CloseWhereUserCursor(AgentConnection* c) { return CloseAgentCursor(c, "WHR_USR_CRS"); }

// Asks in two steps: first whether the user is a remote user at all, then for the position. The
// four outputs are written only on success, so on any other result the caller's values are
// unchanged.
int GetSenderPosition(AgentConnection* c, const char* user, int32_t* rereceive_count, uint64_t* log_received,
                      uint64_t* log_sent, uint64_t* confirm_sent) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 129}};
    ToolStaticSqlda<1> in(kIn);
    char name[129];
    ut_str_copy(name, sizeof name, user != nullptr ? user : "", nullptr, nullptr);
    // The same bound name serves both queries, so the array must stay alive and unchanged until
    // the second one has run.
    in.bind(0, name);
    {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
        ToolStaticSqlda<1> out(kOut);
        int32_t count = 0;
        int16_t indicator = 0;
        out.bind(0, &count, &indicator);
        if (!ToolSqlSelectRow(&c->ca,
                              "SELECT count(*) FROM SYS.SYSREMOTEUSER NATURAL JOIN SYS.SYSUSERPERM\n"
                              " WHERE user_name = :name",
                              in.get(), out.get()))
            return failed(c);
        // Not a remote user: the caller drops the sender's messages as an
        // unknown sender's.
        if (c->ca.code == kNotFound || indicator < 0 || count < 1) return AGENT_NO_MORE_ROWS;
    }
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4},
                                         {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<40>::kSqlLength},
                                         {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<40>::kSqlLength},
                                         {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<40>::kSqlLength}};
    ToolStaticSqlda<4> out(kOut);
    int32_t rereceive = 0;
    ToolVarying<40> offsets[3];
    int16_t indicators[4] = {};
    out.bind(0, &rereceive, &indicators[0]);
    // Output 0 is the rereceive count, so offsets[i] goes with output i + 1 and indicator i + 1:
    // log_received is 1, log_sent 2 and confirm_sent 3.
    for (int i = 0; i < 3; ++i) out.bind(static_cast<size_t>(i + 1), &offsets[i], &indicators[i + 1]);
    if (!ToolSqlSelectRow(&c->ca,
                          "SELECT rereceive_count, log_received, log_sent, confirm_sent\n"
                          " FROM SYS.SYSREMOTEUSER NATURAL JOIN SYS.SYSUSERPERM\n WHERE user_name = :name",
                          in.get(), out.get()))
        return failed(c);
    // The row can be gone although the first query counted it; this gives the same answer as for
    // an unknown sender.
    if (c->ca.code == kNotFound) return AGENT_NO_MORE_ROWS;
    auto offset = [&](int i) {
        return AgentOffsetOfText(offsets[i].data(), offsets[i].size(), indicators[i + 1] < 0);
    };
    *rereceive_count = indicators[0] < 0 ? 0 : rereceive;
    *log_received = offset(0);
    *log_sent = offset(1);
    *confirm_sent = offset(2);
    return AGENT_OK;
}

namespace {

// The link type's publisher address, all of it, in a block of its own;
// AGENT_NO_MEMORY (reported) when it cannot be copied.
int link_address(AgentConnection* c, char** out) {
    *out = nullptr;
    // Stays null until some bytes have been copied; the code after the reading uses that to
    // recognise an empty or NULL address.
    char* text = nullptr;
    size_t length = 0;
    // Adds one piece to the block. NULL and empty pieces count as success and change nothing;
    // false means that memory ran out, and the old block is then still held by text.
    auto append = [&](const AgentColumnValue& v) {
        if (AgentIsNull(v) || v.length == 0) return true;
        // A new block each time: a failed resize would end the process.
        auto* more = static_cast<char*>(ut_try_alloc(length + v.length + 1));
        if (more == nullptr) return false;
        if (length != 0) memcpy(more, text, length);
        ut_free(text);
        text = more;
        memcpy(text + length, v.data, v.length);
        length += v.length;
        return true;
    };
    AgentColumnValue v;
    int r = GetAgentColumn(c, 1, &v);
    bool copied = true;
    if (r == AGENT_OK) {
        copied = append(v);
    } else if (r == AGENT_LONG_COLUMN) {
        // Steps by the full piece size, which is right because a shorter piece ends the loop. An
        // address of exactly two pieces is read at 0, at one piece and at two pieces, and the
        // third read finds nothing.
        for (uint32_t at = 0; copied; at += AGENT_PIECE_SIZE) {
            r = GetLongColumnPiece(c, 1, at, &v);
            if (r != AGENT_OK) break;
            copied = append(v);
            if (v.length < AGENT_PIECE_SIZE) break;
        }
        // Running out of pieces is the normal end for a length that is a whole multiple of the
        // piece size, so it counts as success.
        if (r == AGENT_NO_MORE_ROWS) r = AGENT_OK;
    }
    // An empty address still gets a block of one byte, so that on success the caller receives a
    // string and not a null pointer.
    if (r == AGENT_OK && copied && text == nullptr) {
        text = static_cast<char*>(ut_try_alloc(1));
        copied = text != nullptr;
    }
    if (r != AGENT_OK || !copied) {
        ut_free(text);
        // An error from the cursor is returned in preference to the memory failure; the memory
        // message is printed only when the reading itself went well.
        if (r != AGENT_OK) return r;
        ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_MEMORY);
        return AGENT_NO_MEMORY;
    }
    text[length] = '\0';
    TrimTrailingBlanks(text);
    *out = text;
    return AGENT_OK;
}

}  // namespace

// entries needs room for AGENT_MAX_LINK_TYPES items. Each filled item owns its address, which
// FreeAgentLinkTypes releases. After a failure *count still tells how many items were filled, so
// the caller can free those.
int ReadLinkTypes(AgentConnection* c, AgentLinkType* entries, int* count) {
    *count = 0;
    int r = open_cursor(c, "REMOTE_CRS",
                        "SELECT type_name, publisher_address\n FROM SYS.SYSREMOTETYPE t\n"
                        " WHERE exists( SELECT user_id FROM SYSREMOTEUSER r\n WHERE r.type_id = t.type_id )\n"
                        " ORDER BY type_id");
    if (r != AGENT_OK) return r;
    // The bound is tested before the fetch, so a full array ends the loop with r still AGENT_OK
    // and without taking another row.
    while (*count < AGENT_MAX_LINK_TYPES && (r = FetchAgentCursor(c, "REMOTE_CRS")) == AGENT_OK) {
        AgentColumnValue name;
        r = GetAgentColumn(c, 0, &name);
        if (r != AGENT_OK) break;
        AgentLinkType& e = entries[*count];
        e = AgentLinkType{};
        AgentTextOf(name, e.name, sizeof e.name);
        r = link_address(c, &e.publisher_address);
        if (r != AGENT_OK) break;
        // Counted only after both columns have been read. An item that failed halfway is not
        // counted and owns nothing, since link_address leaves a null pointer on failure.
        ++*count;
    }
    const int closed = CloseAgentCursor(c, "REMOTE_CRS");
    // The two normal ends, no more rows or a full array, take the result of the close. Any other r
    // is an earlier failure and is kept, so the close cannot hide it.
    if (r == AGENT_NO_MORE_ROWS || (r == AGENT_OK && *count == AGENT_MAX_LINK_TYPES)) r = closed;
    // Having no link type in use is reported and returned as AGENT_NO_MORE_ROWS, so AGENT_OK from
    // here means at least one entry.
    if (r == AGENT_OK && *count == 0) {
        ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_LINK_TYPES);
        return AGENT_NO_MORE_ROWS;
    }
    return r;
}

// Accepts null entries. The pointers are reset, so a second call on the same array does not free a
// block twice.
void FreeAgentLinkTypes(AgentLinkType* entries, int count) {
    for (int i = 0; entries != nullptr && i < count; ++i) {
        ut_free(entries[i].publisher_address);
        entries[i].publisher_address = nullptr;
    }
}

// The specs borrow the names and addresses and copy nothing, so the entries must not be freed or
// changed while the specs are in use. A null address is given as an empty string.
void AgentLinkSpecs(const AgentLinkType* entries, int count, MsgLinkSpec* specs) {
    for (int i = 0; i < count; ++i) {
        specs[i].type = entries[i].name;
        specs[i].address = entries[i].publisher_address != nullptr ? entries[i].publisher_address : "";
    }
}

int ReadPublisher(AgentConnection* c, char* buffer, size_t size) {
    if (size != 0) buffer[0] = '\0';
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<128>::kSqlLength}};
    ToolStaticSqlda<1> out(kOut);
    ToolVarying<128> name;
    int16_t indicator = 0;
    out.bind(0, &name, &indicator);
    if (!ToolSqlSelectRow(&c->ca, "SELECT user_name\n FROM SYS.SYSUSERPERMS\n WHERE publishauth = 'Y'", nullptr,
                          out.get()))
        return failed(c);
    // No user with publish authority is not an SQL failure: nothing is reported, the buffer stays
    // empty and the caller gets AGENT_NO_MORE_ROWS.
    if (c->ca.code == kNotFound || indicator < 0) return AGENT_NO_MORE_ROWS;
    AgentColumnValue v;
    // The fetched name carries a length and no terminator, so it is wrapped as a column value and
    // AgentTextOf makes the bounded string.
    v.length = static_cast<uint32_t>(name.size());
    v.data = name.data();
    AgentTextOf(v, buffer, size);
    return AGENT_OK;
}

// Gives creator and publication joined by a dot, the form StartSubscriptionFor puts into its
// statement. An unknown id gives AGENT_NO_MORE_ROWS and an empty buffer.
int PublicationName(AgentConnection* c, int32_t publication_id, char* buffer, size_t size) {
    if (size != 0) buffer[0] = '\0';
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<260>::kSqlLength}};
    ToolStaticSqlda<1> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    int32_t id = publication_id;
    ToolVarying<260> name;
    int16_t indicator = 0;
    in.bind(0, &id);
    out.bind(0, &name, &indicator);
    if (!ToolSqlSelectRow(&c->ca,
                          "SELECT (SELECT user_name FROM SYS.SYSUSERPERM AS u\n WHERE u.user_id=p.creator)\n || '.'\n"
                          " || p.publication_name\n FROM SYS.SYSPUBLICATION p\n WHERE p.publication_id = :pub_id",
                          in.get(), out.get()))
        return failed(c);
    if (c->ca.code == kNotFound || indicator < 0) return AGENT_NO_MORE_ROWS;
    AgentColumnValue v;
    v.length = static_cast<uint32_t>(name.size() < 128 ? name.size() : 128);
    v.data = name.data();
    AgentTextOf(v, buffer, size);
    return AGENT_OK;
}

// Builds START SUBSCRIPTION TO publication('value') FOR and a list of users, and splits a long
// list over several statements with the same beginning. The part in brackets is left out without a
// value. With no users, nothing is run and the result is AGENT_OK.
int StartSubscriptionFor(AgentConnection* c, int32_t publication_id, const char* const* users, int user_count,
                         int32_t value_length, const char* value) {
    char publication[129];
    if (PublicationName(c, publication_id, publication, sizeof publication) != AGENT_OK) return AGENT_ERROR;
    GrowBuffer text{};
    text.appendText("START SUBSCRIPTION TO ");
    text.appendText(publication);
    if (value_length > 0 && value != nullptr) {
        // The first value_length characters, as a literal the server reads
        // back exactly.
        const size_t n = strnlen(value, static_cast<size_t>(value_length));
        GrowBuffer copy{};
        copy.appendBytes(n, value);
        copy.terminate();
        text.appendChar('(');
        AppendSqlLiteral(&text, copy.data);
        text.appendChar(')');
        copy.release();
    }
    text.appendText(" FOR ");
    // The length of the beginning that all the statements share; cutting the text back to it
    // starts a new list without building that part again.
    const size_t head = static_cast<size_t>(text.length);
    int result = AGENT_OK;
    bool has_name = false;
    // Runs from the last user to the first, so users a, b, c appear as "c","b","a".
    for (int i = user_count - 1; i >= 0; --i) {
        GrowBuffer name{};
        AppendSqlIdentifier(&name, users[i] != nullptr ? users[i] : "");
        // Counts the comma that will go before the name when it is not the first in the list. With
        // 4090 bytes built, a quoted name of 10 needs 11, and 4101 is over the limit of 4096, so a
        // new statement begins.
        const size_t n = static_cast<size_t>(name.length) + (has_name ? 1 : 0);
        if (static_cast<size_t>(text.length) + n > kSubscriptionTextMax) {
            if (has_name) {
                // What is built goes now; the rest follows in a text of its own.
                text.terminate();
                (void)execute(c, text.data);
                // Only the length goes back; the shared beginning is still in the buffer and the
                // next name overwrites the old list. has_name must be cleared with it, or the new
                // list would start with a comma.
                text.length = static_cast<int32_t>(head);
                has_name = false;
            }
            // Even alone after the shared beginning this name does not fit, so splitting cannot
            // help. Statements run before this stay run.
            if (head + static_cast<size_t>(name.length) > kSubscriptionTextMax) {
                ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_MEMORY);
                name.release();
                result = AGENT_ERROR;
                break;
            }
        }
        if (has_name) text.appendChar(',');
        text.appendBytes(static_cast<size_t>(name.length), name.data);
        has_name = true;
        name.release();
    }
    // Runs the last list. has_name keeps a statement without any user from being sent.
    if (result == AGENT_OK && has_name) {
        text.terminate();
        (void)execute(c, text.data);
    }
    text.release();
    return result;
}

// Sets *always to 1 when at least one user has frequency 'A', and *shortest_period to the smallest
// period among the users with 'P', held between 1 and 60 seconds. The defaults of 0 and 60 stand
// if the first query fails.
int ReadSendFrequencies(AgentConnection* c, int* always, int32_t* shortest_period) {
    *always = 0;
    *shortest_period = 60;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    {
        ToolStaticSqlda<1> out(kOut);
        int32_t count = 0;
        int16_t indicator = 0;
        out.bind(0, &count, &indicator);
        if (!ToolSqlSelectRow(&c->ca, "SELECT COUNT(*) FROM SYS.SYSREMOTEUSER\n WHERE frequency = 'A'", nullptr,
                              out.get()))
            return failed(c);
        *always = c->ca.code != kNotFound && indicator >= 0 && count > 0 ? 1 : 0;
    }
    ToolStaticSqlda<1> out(kOut);
    int32_t period = 0;
    int16_t indicator = 0;
    out.bind(0, &period, &indicator);
    if (!ToolSqlSelectRow(&c->ca,
                          "SELECT min( 60*60*hour(send_time)\n + 60*minute( send_time )\n + second( send_time ) )\n"
                          " FROM SYS.SYSREMOTEUSER\n WHERE frequency = 'P'",
                          nullptr, out.get()))
        return failed(c);
    // min() over no rows is NULL, so without periodic users the period is 60. A send_time of
    // 00:00:30 gives 30, 00:05:00 is 300 seconds and is held to 60, and 00:00:00 becomes 1, so the
    // period is never zero.
    if (c->ca.code == kNotFound || indicator < 0 || period > 60) *shortest_period = 60;
    else if (period <= 0) *shortest_period = 1;
    else *shortest_period = period;
    return AGENT_OK;
}

// ---- Log positions ----

int MinConfirmSent(AgentConnection* c, uint64_t* offset) {
    // Looks first at users with a started subscription, and widens to all remote users only when
    // that gives no offset. A failed first query skips the second.
    int r = select_offset(c,
                          "SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER ru, SYS.SYSSUBSCRIPTION sub\n"
                          " WHERE ru.user_id = sub.user_id\n AND sub.started IS NOT NULL",
                          offset);
    if (r == AGENT_OK && *offset == AGENT_NO_OFFSET)
        r = select_offset(c, "SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER", offset);
    // No offset becomes 0 here, unlike in MinConfirmSentOfSentUsers. A failure leaves 0 as well,
    // so the result has to be tested before the offset is used.
    if (*offset == AGENT_NO_OFFSET) *offset = 0;
    return r;
}

// Counts only users to whom something has been sent, by a send_count other than 0. AGENT_NO_OFFSET
// is left as it is, so OldestNeededOffset can tell that no such user sets a limit.
int MinConfirmSentOfSentUsers(AgentConnection* c, uint64_t* offset) {
    int r = select_offset(c,
                          "SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER ru, SYS.SYSSUBSCRIPTION sub\n"
                          " WHERE ru.user_id = sub.user_id\n AND ru.send_count <> 0\n AND sub.started IS NOT NULL",
                          offset);
    if (r == AGENT_OK && *offset == AGENT_NO_OFFSET)
        r = select_offset(c, "SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER\n WHERE send_count <> 0", offset);
    return r;
}

int MinSyncProgress(AgentConnection* c, uint64_t* offset) {
    *offset = AGENT_NO_OFFSET;
    // On a database that is not newer the query is not run at all; the answer is AGENT_OK with
    // AGENT_NO_OFFSET, meaning that there is no limit from this side.
    if (!AgentNewerDatabase(c)) return AGENT_OK;
    return select_offset(c,
                         "SELECT min( progress )\n FROM SYS.SYSSYNC\n WHERE publication_id IS NOT NULL\n"
                         " AND site_name IS NOT NULL\n AND progress IS NOT NULL",
                         offset);
}

// Takes the same two steps as MinConfirmSent, but over log_sent, and likewise turns a missing
// offset into 0.
int MinLogSent(AgentConnection* c, uint64_t* offset) {
    int r = select_offset(c,
                          "SELECT min(log_sent)\n FROM SYS.SYSREMOTEUSER ru, SYS.SYSSUBSCRIPTION sub\n"
                          " WHERE ru.user_id = sub.user_id\n AND sub.started IS NOT NULL",
                          offset);
    if (r == AGENT_OK && *offset == AGENT_NO_OFFSET)
        r = select_offset(c, "SELECT min(log_sent)\n FROM SYS.SYSREMOTEUSER", offset);
    if (*offset == AGENT_NO_OFFSET) *offset = 0;
    return r;
}

int OldestNeededOffset(AgentConnection* c, uint64_t* offset) {
    uint64_t sent = AGENT_NO_OFFSET, progress = AGENT_NO_OFFSET;
    int r = MinConfirmSentOfSentUsers(c, &sent);
    if (r == AGENT_OK) r = MinSyncProgress(c, &progress);
    *offset = r != AGENT_OK ? AGENT_NO_OFFSET : sent < progress ? sent : progress;
    return r;
}
