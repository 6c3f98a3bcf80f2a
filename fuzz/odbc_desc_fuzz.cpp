// Fuzz target for the driver's descriptors: random sequences of descriptor
// calls on one connection (fields and records set and read, counts, copies
// including self-copies and implementation descriptors, explicit
// descriptors allocated and freed, statements allocated and dropped, the
// statement's state moved so implementation row descriptors are read in
// every phase), with arbitrary identifiers, record numbers and values. Each
// input byte group is one call; an input starting with 0xFF and a byte n
// has every (n % 13 + 3)-th allocation fail. Nothing may crash or leak, a
// refused call must leave its descriptor as it was, and every record is
// gone at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_live.h"
#include "odbc/odbc_stmt.h"
#include "utils/ut_alloc.h"

namespace odbc_desc_fuzz {

namespace {

// Zero switches injected failures off. Both counters outlive a single input, so the entry resets
// them before each run.
int g_fail_every = 0;
int g_calls = 0;

// The zero test comes first, which keeps the modulo from dividing by zero and leaves calls
// uncounted while injection is off. malloc and realloc share the one count: with g_fail_every at
// 5, the 5th, 10th and 15th calls fail, whichever kind they are.
bool fail_now() { return g_fail_every != 0 && ++g_calls % g_fail_every == 0; }
void* failing_malloc(size_t size) { return fail_now() ? nullptr : malloc(size); }
// An injected failure returns before realloc runs, so the old block stays valid and still belongs
// to the caller, just as when the real realloc fails.
void* failing_realloc(void* block, size_t size) { return fail_now() ? nullptr : realloc(block, size); }

// What a refused call must not change.
struct Snapshot {
    int16_t count;
    SQLULEN array_size;
    SQLUSMALLINT* array_status;
    SQLINTEGER bind_type;
    SQLLEN* bind_offset;
    SQLULEN* rows_processed;
    odbc_desc_record* bookmark;
    uint32_t changes;
    // Kept by address, so a record that was freed and replaced by an equal one still counts as a
    // change.
    std::vector<odbc_desc_record*> records;
    std::vector<std::vector<unsigned char>> contents;  // the records' bytes

    explicit Snapshot(const odbc_desc* d)
        : count(d->count),
          array_size(d->array_size),
          array_status(d->array_status),
          bind_type(d->bind_type),
          bind_offset(d->bind_offset),
          rows_processed(d->rows_processed),
          bookmark(d->bookmark),
          changes(d->change_counter) {
        for (int i = 0; i < d->count; ++i) {
            records.push_back(d->records[i]);
            // A null record leaves its bytes zeroed as a filler, which keeps contents in step with
            // records by index.
            std::vector<unsigned char> bytes(sizeof(odbc_desc_record));
            if (d->records[i] != nullptr) memcpy(bytes.data(), d->records[i], bytes.size());
            contents.push_back(bytes);
        }
    }
    // The count is compared before the loop, so the indexes into records and contents stay within
    // what the constructor captured.
    bool same(const odbc_desc* d) const {
        if (d->count != count || d->array_size != array_size || d->array_status != array_status ||
            d->bind_type != bind_type || d->bind_offset != bind_offset || d->rows_processed != rows_processed ||
            d->bookmark != bookmark || d->change_counter != changes)
            return false;
        for (int i = 0; i < d->count; ++i) {
            // Once the addresses match, both are null or both are set, so one null test is enough
            // before the bytes are compared. Memory that a record's own pointers lead to is not
            // followed.
            if (d->records[i] != records[static_cast<size_t>(i)]) return false;
            if (d->records[i] != nullptr &&
                memcmp(d->records[i], contents[static_cast<size_t>(i)].data(), sizeof(odbc_desc_record)) != 0)
                return false;
        }
        return true;
    }
};

// Header fields and record fields share one table, so either kind gets paired with any record
// number that record() yields.
constexpr SQLSMALLINT kFields[] = {
    SQL_DESC_COUNT,         SQL_DESC_ARRAY_SIZE,        SQL_DESC_ARRAY_STATUS_PTR, SQL_DESC_BIND_OFFSET_PTR,
    SQL_DESC_BIND_TYPE,     SQL_DESC_ROWS_PROCESSED_PTR, SQL_DESC_ALLOC_TYPE,      SQL_DESC_TYPE,
    SQL_DESC_CONCISE_TYPE,  SQL_DESC_LENGTH,            SQL_DESC_OCTET_LENGTH,     SQL_DESC_PRECISION,
    SQL_DESC_SCALE,         SQL_DESC_DATA_PTR,          SQL_DESC_INDICATOR_PTR,    SQL_DESC_OCTET_LENGTH_PTR,
    SQL_DESC_NAME,          SQL_DESC_TYPE_NAME,         SQL_DESC_FIXED_PREC_SCALE, SQL_DESC_LITERAL_PREFIX,
    SQL_DESC_MAXIMUM_SCALE, SQL_DESC_UNNAMED,           SQL_DESC_NULLABLE,         SQL_DESC_DISPLAY_SIZE,
    1903,
};

constexpr SQLSMALLINT kTypes[] = {SQL_C_CHAR,    SQL_C_LONG,   SQL_C_SHORT,       SQL_NUMERIC,
                                  SQL_DECIMAL,   SQL_VARCHAR,  SQL_C_ULONG,       SQL_C_TIMESTAMP,
                                  SQL_TIMESTAMP, SQL_C_BINARY, SQL_C_VARBOOKMARK, SQL_DATETIME};

// Holds the input being decoded and the handles a run still owns. step() adds and removes handles,
// and the entry frees whatever is left at the end.
struct Session {
    fuzz_script::Script in;
    odbc_dbc* dbc = nullptr;
    std::vector<odbc_desc*> descs;  // explicit, live
    std::vector<odbc_stmt*> stmts;
    alignas(16) unsigned char buffer[128] = {};

    Session(const uint8_t* data, size_t size) : in(data, size) {}

    // Any live descriptor: explicit ones and the statements' four.
    odbc_desc* pick() {
        // An explicit descriptor also installed in a statement's slot is listed more than once
        // here, which only makes it likelier to be picked.
        std::vector<odbc_desc*> all = descs;
        for (odbc_stmt* s : stmts)
            for (int slot = ODBC_SLOT_APD; slot <= ODBC_SLOT_IRD; ++slot) all.push_back(s->descriptors[slot]);
        if (all.empty()) return nullptr;
        // The byte is consumed only when there is something to pick. The list has at most 4 + 2 *
        // 4 = 12 entries, so one byte reaches them all.
        return all[in.byte() % all.size()];
    }
    // Gives -2 to 41: byte 0 becomes -2, byte 43 becomes 41, and byte 44 wraps to -2 again.
    // Negative numbers and record 0 are therefore tried too.
    SQLSMALLINT record() { return static_cast<SQLSMALLINT>(static_cast<int>(in.byte() % 44) - 2); }
    SQLSMALLINT field() {
        const uint8_t b = in.byte();
        // Bytes 0 to 199 spread evenly over the 25 table entries, 8 each. The other 56 byte values
        // lead to an arbitrary 16-bit identifier.
        if (b < 200) return kFields[b % (sizeof kFields / sizeof kFields[0])];
        return static_cast<SQLSMALLINT>(in.u16());
    }
    SQLSMALLINT type() {
        const uint8_t b = in.byte();
        if (b < 200) return kTypes[b % (sizeof kTypes / sizeof kTypes[0])];
        return static_cast<SQLSMALLINT>(in.u16());
    }
    SQLPOINTER value() {
        switch (in.byte() % 4) {
        case 0: return nullptr;
        // At most 64 bytes in, so at least 64 of the buffer's 128 bytes lie after the pointer.
        case 1: return buffer + in.upto(64);
        // Descriptor calls also take integers in the pointer argument. The sign is extended, so
        // 0xFFFD arrives as -3, which is SQL_NTS.
        case 2: return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(static_cast<int16_t>(in.u16())));
        // Reaches large magnitudes: 0xFFFF shifted by the largest amount, 47, ends at bit 62, so
        // with a 64-bit intptr_t the result stays positive.
        default: return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(in.u16()) << (in.byte() % 48));
        }
    }

    // A call that changes a descriptor: refused, it changed nothing.
    template <typename Call>
    void changing(odbc_desc* d, Call call) {
        const Snapshot before(d);
        const SQLRETURN rc = call();
        // Only SQL_ERROR counts as a refusal here; after any other return code the descriptor is
        // not compared.
        if (rc == SQL_ERROR && !before.same(d)) abort();
    }

    // One byte chooses the operation and its arguments come from the bytes that follow. An
    // operation with no handle to work on does nothing more, so every input is a valid script.
    void step() {
        switch (in.byte() % 11) {
        case 0:
            if (descs.size() < 4) {
                SQLHDESC out = nullptr;
                if (SQLAllocHandle(SQL_HANDLE_DESC, dbc, &out) == SQL_SUCCESS) descs.push_back(static_cast<odbc_desc*>(out));
            }
            break;
        case 1: {
            odbc_desc* d = pick();
            if (d == nullptr) break;
            // Read before the free, because an explicit descriptor must not be touched once it has
            // been released.
            const bool implicit = d->alloc_type == ODBC_DESC_IMPLICIT;
            const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DESC, d);
            // Works in both directions: freeing an implicit descriptor must give SQL_ERROR, and
            // freeing an explicit one must not.
            if (implicit != (rc == SQL_ERROR)) abort();
            if (!implicit) {
                for (size_t i = 0; i < descs.size(); ++i)
                    if (descs[i] == d) descs.erase(descs.begin() + static_cast<long>(i));
                // Freeing an explicit descriptor must also take it out of any statement using it.
                // A slot still holding it would dangle, and pick() would hand it out again.
                for (odbc_stmt* s : stmts)
                    if (s->descriptors[ODBC_SLOT_APD] == d || s->descriptors[ODBC_SLOT_ARD] == d) abort();
            }
            break;
        }
        case 2: {
            odbc_desc* d = pick();
            if (d == nullptr) break;
            const SQLSMALLINT rec = record(), f = field();
            SQLPOINTER v = value();
            changing(d, [&] { return SQLSetDescField(d, rec, f, v, SQL_IS_POINTER); });
            break;
        }
        case 3: {
            odbc_desc* d = pick();
            if (d == nullptr) break;
            const SQLSMALLINT rec = record(), f = field();
            // Ranges from -8 to 72, so negative lengths get through while positive ones stay below
            // the 96 bytes of out.
            const SQLINTEGER length = static_cast<SQLINTEGER>(in.upto(80)) - 8;
            SQLINTEGER out_length = 0;
            alignas(16) unsigned char out[96];
            (void)SQLGetDescField(d, rec, f, out, length < 0 ? length : (length > 96 ? 96 : length), &out_length);
            break;
        }
        case 4: {
            odbc_desc* d = pick();
            if (d == nullptr) break;
            const SQLSMALLINT rec = record(), t = type(), sub = static_cast<SQLSMALLINT>(in.byte());
            const SQLLEN length = static_cast<SQLLEN>(in.u16());
            SQLPOINTER data = value();
            changing(d, [&] {
                return SQLSetDescRec(d, rec, t, sub, length, static_cast<SQLSMALLINT>(in.byte()),
                                     static_cast<SQLSMALLINT>(in.byte()), data, nullptr, nullptr);
            });
            break;
        }
        case 5: {
            odbc_desc* d = pick();
            if (d == nullptr) break;
            SQLCHAR name[16];
            SQLSMALLINT name_length = 0, type_out = 0, sub = 0, precision = 0, scale = 0, nullable = 0;
            SQLLEN length = 0;
            (void)SQLGetDescRec(d, record(), name, static_cast<SQLSMALLINT>(in.upto(16)), &name_length, &type_out,
                                &sub, &length, &precision, &scale, &nullable);
            break;
        }
        case 6: {
            odbc_desc* source = pick();
            odbc_desc* target = pick();
            // Testing source alone is enough: nothing changes between the two picks, so either
            // both are null or neither is.
            if (source == nullptr) break;
            changing(target, [&] { return SQLCopyDesc(source, target); });
            if (source == target) {
                // A self-copy changes nothing either.
                const Snapshot before(source);
                // changing() judges refused calls only, so the case of a self-copy that succeeds
                // is checked here.
                if (SQLCopyDesc(source, source) == SQL_SUCCESS && !before.same(source)) abort();
            }
            break;
        }
        case 7:
            if (stmts.size() < 2) {
                SQLHSTMT out = nullptr;
                if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out) == SQL_SUCCESS) stmts.push_back(static_cast<odbc_stmt*>(out));
            }
            break;
        case 8:
            if (!stmts.empty()) {
                const size_t i = in.byte() % stmts.size();
                // Case 9 may have set a result state with no real result behind it. It is put back
                // first, because the drop must then succeed, even while allocations are failing.
                stmts[i]->result_state = ODBC_RESULT_NOT_OPENED;
                if (SQLFreeHandle(SQL_HANDLE_STMT, stmts[i]) != SQL_SUCCESS) abort();
                stmts.erase(stmts.begin() + static_cast<long>(i));
            }
            break;
        case 9:
            if (!stmts.empty()) {
                // As preparing and executing would leave it.
                odbc_stmt* s = stmts[in.byte() % stmts.size()];
                s->state = ODBC_STMT_ALLOCATED + in.byte() % 3;
                s->result_state = static_cast<uint8_t>(in.byte() % 5);
            }
            break;
        default:
            if (!stmts.empty() && !descs.empty()) {
                // A statement using an explicit descriptor as its APD or ARD.
                odbc_stmt* s = stmts[in.byte() % stmts.size()];
                // The slot is written directly, not through a statement attribute call. Several
                // slots may end up sharing one descriptor, which the free in case 1 has to undo.
                s->descriptors[ODBC_SLOT_APD + in.byte() % 2] = descs[in.byte() % descs.size()];
            }
            break;
        }
    }
};

}  // namespace

ZRV_FUZZ_ENTRY(odbc_desc)(const uint8_t* data, size_t size) {
    g_fail_every = 0;
    g_calls = 0;
    if (size >= 2 && data[0] == 0xFF) {
        // Gives 3 to 15: a second byte of 14 makes 14 % 13 + 3 = 4, so every fourth allocation
        // fails. Both bytes are then cut off, before Session starts reading the script.
        g_fail_every = data[1] % 13 + 3;
        data += 2;
        size -= 2;
    }
    Session s(data, size);
    auto* env = static_cast<odbc_env*>(odbc_handle_new(nullptr, ODBC_HANDLE_ENV));
    if (env == nullptr) return 0;
    env->state = ODBC_ENV_ALLOCATED;
    s.dbc = static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC));
    if (s.dbc == nullptr) abort();
    static const ut_sys_allocator failing = {failing_malloc, failing_realloc};
    // Installed only after the environment and connection exist, so injected failures hit the
    // descriptor and statement calls and not this setup.
    if (g_fail_every != 0) ut_alloc_set_system(&failing);
    // Connected as far as the handles go; no client connection is needed
    // and no autocommit is on, so nothing reaches for a server. The money
    // types count as queried.
    s.dbc->state = ODBC_DBC_CONNECTED;
    s.dbc->money_type[0] = 19;
    s.dbc->money_type[1] = 4;
    s.dbc->small_money_type[0] = 10;
    s.dbc->small_money_type[1] = 4;
    while (!s.in.empty()) s.step();
    // Failures end before the cleanup, where each free must return SQL_SUCCESS.
    ut_alloc_set_system(nullptr);
    // Statements go before the explicit descriptors, since their slots may still refer to them.
    for (odbc_stmt* stmt : s.stmts) {
        stmt->result_state = ODBC_RESULT_NOT_OPENED;
        if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS) abort();
    }
    for (odbc_desc* d : s.descs)
        if (SQLFreeHandle(SQL_HANDLE_DESC, d) != SQL_SUCCESS) abort();
    // With statements and explicit descriptors gone, nothing may remain linked under the
    // connection. This has to be checked before the connection itself is freed.
    if (s.dbc->first_child != nullptr) abort();
    odbc_handle_free(s.dbc);
    odbc_handle_free(env);
    // Counted after the last handle is freed, so anything still live was leaked by this input.
    if (odbc_live_count() != 0) abort();
    return 0;
}

}  // namespace odbc_desc_fuzz
