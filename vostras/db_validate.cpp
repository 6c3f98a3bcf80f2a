// Validation (vostra9.h: DBValidate): one client session asks the server to
// validate each object with a VALIDATE statement of its own, or the page
// checksums with one, and counts the objects that fail. Without a list the
// objects are every base table of the catalogue, read whole before the
// first statement so the commits after each one leave no cursor behind.
#include "vostras/db_validate.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostra9.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

constexpr uint16_t kVersionKind = 6999;  // the kind is read above it
constexpr int32_t kRefused = -720;
// The SQLCODE for no more rows. It is positive, so the tests for codes below 0 do not take the end
// of the cursor for a failure.
constexpr int32_t kNotFound = 100;
// 128 bytes of name and a NUL; the row descriptor and the local buffers of list_tables must agree
// on it.
constexpr int16_t kNameSize = 129;
constexpr size_t kTextSize = 1024;  // statements of longer names are built on the heap
constexpr char kTablesCursor[] = "C1";
constexpr char kChecksumStatement[] = "VALIDATE CHECKSUM";

static_assert(offsetof(DBNameNode, name) == sizeof(DBNameNode*), "a name follows its link");

// A table the catalogue listed.
struct Table {
    Table* next;
    char* owner;
    char* name;
};

// A text in a stack buffer, or on the heap when it is longer.
class Text {
public:
    ~Text() {
        if (heap_ != nullptr) ut_free(heap_);
    }
    // Builds with `build(buffer, size)`, which gives the length it needs;
    // null when the heap buffer cannot be allocated (reported).
    template <typename F>
    const char* make(F build, ToolMessageCallback error_callback) {
        // The first build may be cut short, but its result is the full length without the NUL. So
        // 1023 bytes still fit the stack buffer, while 1024 take a second build into a heap block
        // of 1025. The builder therefore has to give the same text twice, and the pointer returned
        // is good only while this Text lives.
        const size_t needed = build(stack_, sizeof stack_);
        if (needed < sizeof stack_) return stack_;
        heap_ = static_cast<char*>(ut_try_alloc(needed + 1));
        if (heap_ == nullptr) {
            ToolReportAllocFailure(needed + 1, error_callback);
            return nullptr;
        }
        build(heap_, needed + 1);
        return heap_;
    }

private:
    char stack_[kTextSize];
    char* heap_ = nullptr;
};

// One run on one connection, meant to be used once: the counters start at zero and are never
// reset. Each server call leaves its outcome in ca_, and failed() turns that into counts and
// messages, so it has to be called before the next server call overwrites ca_.
class Validation {
public:
    explicit Validation(const DBValidateParms* block) : b_(block) {}

    int run() {
        if (ToolVersionGate(b_->version, b_->error_callback) != 0) return TOOL_FAILED;
        // A block of version 6999 or lower gets the default check and its kind field is not read;
        // from 7000 on the caller's kind counts.
        const int32_t kind = b_->version > kVersionKind ? b_->kind : DB_VALIDATE_DEFAULT;
        if (db_init(&ca_) == 0) {
            ToolPrintMessage(b_->error_callback, TOOL_MSG_CLIENT_START_FAILED);
            return TOOL_FAILED;
        }
        if (db_string_connect(&ca_, b_->connection_string != nullptr ? b_->connection_string : "") == 0 ||
            ca_.code < 0) {
            // The message and the exit code are both taken from ca_ before db_fini is called on
            // it.
            failed();
            const int result = ToolExitCodeForSqlcode(&ca_);
            db_fini(&ca_);
            return result;
        }
        // The object texts put names in double quotes, which the server must read as identifiers
        // and not as strings, so this comes before any VALIDATE.
        quoted_identifiers();
        store_ = property_flag("SELECT if db_property('ZendaStore') = 'ON' then 1 else 0 endif\n FROM DUMMY");
        separate_keys_ =
            property_flag("SELECT if db_property('SeparateForeignKeys') = 'ON' then 1 else 0 endif\n FROM DUMMY");
        // An express check is kept only when the server answered ON for SeparateForeignKeys. With
        // OFF, or when the query failed, the default check is sent instead.
        check_ = kind == DB_VALIDATE_EXPRESS && !separate_keys_ ? DB_VALIDATE_DEFAULT : kind;
        // The checksum kind is tested first, so a list of objects given with it is not walked.
        if (kind == DB_VALIDATE_CHECKSUM) {
            execute(kChecksumStatement);
        } else if (b_->objects != nullptr) {
            for (const DBNameNode* n = b_->objects; n != nullptr; n = n->next) listed(n->name);
        } else {
            all_tables();
        }
        if (!quiet()) ToolPrintf(b_->status_callback, nullptr);
        // Ends whatever transaction is still open: execute() does not commit after a failed
        // statement, nor at all when store_ is set.
        dbpp_rollback(&ca_, 0);
        if (ca_.code < 0) failed();
        // Each refusal was counted in both counters. With 3 failures of which 2 were refusals, a
        // run without a list ends with 1 error and no refusal message; a run with a list reports 2
        // refused and 3 errors.
        if (b_->objects == nullptr) {
            // Objects the server refuses while it validates a whole database
            // are no errors of the database.
            errors_ -= refused_;
            refused_ = 0;
        }
        // Quiet drops the progress lines and this summary only; errors still reach the error
        // callback and the return value.
        if (!quiet()) {
            if (refused_ != 0) ToolPrintMessage(b_->message_callback, TOOL_MSG_VALIDATE_REFUSED, refused_);
            ToolPrintMessage(b_->message_callback,
                             errors_ == 0   ? TOOL_MSG_VALIDATE_NO_ERRORS
                             : errors_ == 1 ? TOOL_MSG_VALIDATE_ONE_ERROR
                                            : TOOL_MSG_VALIDATE_ERRORS,
                             errors_);
        }
        db_string_disconnect(&ca_, nullptr);
        db_fini(&ca_);
        return errors_ > 0 ? TOOL_PARTIAL : TOOL_OK;
    }

private:
    bool quiet() const { return (b_->flags & DB_VALIDATE_QUIET) != 0; }

    // The SQLCA's failure: -720 is counted apart and shows nothing.
    void failed() {
        if (ca_.code == kRefused) {
            ++refused_;
            ++errors_;
            return;
        }
        // Warnings and the no-row code are positive and count as nothing, so this may be called
        // after any server call, successful or not.
        if (ca_.code >= 0) return;
        ToolReportSqlError(&ca_, b_->error_callback);
        ++errors_;
    }

    void quoted_identifiers() {
        static const ToolSqlVarDesc kValue[] = {{SQLDA_TEXT, 3}};
        ToolStaticSqlda<1> value(kValue);
        char on[3] = "ON";
        value.bind(0, on);
        dbpp_setoption(&ca_, 1, nullptr, "Quoted_identifier", value.get());
        failed();
    }

    // Reads a one-row query whose value is 1 or 0. A failed query answers false and also counts as
    // an error, so the run then ends as partial even if every object validates.
    bool property_flag(const char* select) {
        static const ToolSqlVarDesc kFlag[] = {{SQLDA_SMALLINT, 2}};
        ToolStaticSqlda<1> out(kFlag);
        int16_t flag = 0;
        out.bind(0, &flag);
        int16_t number = 0;
        dbpp_prepare_describe(&ca_, nullptr, nullptr, &number, select, nullptr, nullptr, DB_PREPARE_ONE_SHOT, 0);
        // Skipped after a failed prepare, which keeps that error in ca_ for the test below.
        if (ca_.code >= 0) dbpp_select(&ca_, nullptr, nullptr, &number, nullptr, out.get());
        if (ca_.code < 0) {
            failed();
            return false;
        }
        return ca_.code == 0 && flag != 0;
    }

    void listed(const char* name) {
        Text object;
        const char* text = object.make(
            [name](char* out, size_t size) { return ValidateListedObjectText(name, out, size); }, b_->error_callback);
        if (text == nullptr) {
            // make() has already reported the failed allocation, so it is only counted here and
            // the run goes on with the next object.
            ++errors_;
            return;
        }
        if (!quiet()) ToolPrintMessage(b_->message_callback, TOOL_MSG_VALIDATE_LISTED, name, text);
        validate(text);
    }

    void owned(const char* owner, const char* table) {
        Text object;
        const char* text = object.make(
            [owner, table](char* out, size_t size) { return ValidateOwnerObjectText(owner, table, out, size); },
            b_->error_callback);
        if (text == nullptr) {
            ++errors_;
            return;
        }
        if (!quiet()) ToolPrintMessage(b_->message_callback, TOOL_MSG_VALIDATE_TABLE, owner, table);
        validate(text);
    }

    void validate(const char* object) {
        // The index flag and the check are honoured under the same version rule as the kind; an
        // older block always sends a plain VALIDATE TABLE.
        const bool newer = b_->version > kVersionKind;
        const bool index = newer && (b_->flags & DB_VALIDATE_INDEXES) != 0;
        const int32_t check = newer ? check_ : DB_VALIDATE_DEFAULT;
        Text statement;
        const char* text = statement.make(
            [&](char* out, size_t size) { return ValidateStatementText(index, object, check, out, size); },
            b_->error_callback);
        if (text == nullptr) {
            ++errors_;
            return;
        }
        execute(text);
    }

    void execute(const char* statement) {
        dbpp_execute_imm(&ca_, statement);
        // Returning before the commit keeps one object from being counted twice, once for the
        // statement and once for the commit.
        if (ca_.code < 0) return failed();
        if (store_) return;
        dbpp_commit(&ca_, DB_COMMIT);
        failed();
    }

    void all_tables() {
        // The list may be cut short by a failure, already counted; the tables read until then are
        // still validated.
        Table* tables = list_tables();
        for (Table* t = tables; t != nullptr; t = t->next) owned(t->owner, t->name);
        while (tables != nullptr) {
            // The link lies inside the block being freed, so it is read first.
            Table* next = tables->next;
            ut_free(tables);
            tables = next;
        }
    }

    // The base tables in owner and table order; a failure is reported and
    // ends the list where it stands.
    Table* list_tables() {
        static const ToolSqlVarDesc kProbe[] = {{SQLDA_USMALLINT, 2}};
        ToolStaticSqlda<1> probe(kProbe);
        uint16_t server_type = 0;
        probe.bind(0, &server_type);
        int16_t number = 0;
        // Asks whether SYSTABLE has a server_type column at all, since naming a missing column
        // would make the listing query fail. If the probe itself fails, that is counted and the
        // listing goes on without the filter.
        dbpp_prepare_describe(&ca_, nullptr, nullptr, &number,
                              "SELECT if exists( select 1 FROM SYS.SYSCOLUMN c, SYS.SYSTABLE t\n"
                              " WHERE table_name = 'SYSTABLE' AND creator = 0 AND column_name = 'server_type'\n"
                              " AND c.table_id = t.table_id) then 1 else 0 endif FROM DUMMY",
                              nullptr, nullptr, DB_PREPARE_ONE_SHOT, 0);
        if (ca_.code >= 0) dbpp_select(&ca_, nullptr, nullptr, &number, nullptr, probe.get());
        if (ca_.code < 0) failed();
        const bool by_server_type = ca_.code == 0 && server_type == 1;

        char select[256];
        snprintf(select, sizeof select,
                 "SELECT table_name, user_name FROM SYS.SYSTABLE == SYS.SYSUSERPERMS WHERE table_type = 'BASE' "
                 "%s ORDER BY user_name, table_name",
                 by_server_type ? " AND server_type = 'QV' " : "");
        number = 0;
        dbpp_prepare_describe(&ca_, nullptr, nullptr, &number, select, nullptr, nullptr, DB_PREPARE_ONE_SHOT, 0);
        if (ca_.code >= 0) dbpp_open(&ca_, kTablesCursor, nullptr, nullptr, &number, nullptr, 0, 0, 0);
        if (ca_.code < 0) {
            failed();
            return nullptr;
        }
        // The columns are bound in the order of the select list, table before owner, although the
        // rows are sorted by owner first.
        static const ToolSqlVarDesc kRow[] = {{SQLDA_TEXT, kNameSize}, {SQLDA_TEXT, kNameSize}};
        ToolStaticSqlda<2> row(kRow);
        char table[kNameSize], owner[kNameSize];
        row.bind(0, table);
        row.bind(1, owner);
        Table* head = nullptr;
        // Points at the link to fill next, so rows are appended in cursor order without walking
        // the list.
        Table** tail = &head;
        for (;;) {
            // Each fetch reuses the same buffers; clearing them keeps a name of the previous row
            // from showing through.
            table[0] = owner[0] = '\0';
            dbpp_fetch(&ca_, kTablesCursor, DB_FETCH_RELATIVE, 1, row.get(), 0, 0);
            if (ca_.code == kNotFound) break;
            if (ca_.code < 0) {
                failed();
                break;
            }
            table[sizeof table - 1] = owner[sizeof owner - 1] = '\0';
            TrimTrailingBlanks(table);
            TrimTrailingBlanks(owner);
            // One block: the node, then both names.
            const size_t owner_size = strlen(owner) + 1, table_size = strlen(table) + 1;
            // For owner "dba" and table "t1" with 8-byte pointers this is 24 + 4 + 3 = 31 bytes.
            // One ut_free of the node releases the names too.
            const size_t size = sizeof(Table) + owner_size + table_size;
            Table* t = static_cast<Table*>(ut_try_alloc(size));
            if (t == nullptr) {
                // A table that cannot be validated is an error of the run.
                ToolReportAllocFailure(size, b_->error_callback);
                ++errors_;
                break;
            }
            t->next = nullptr;
            t->owner = reinterpret_cast<char*>(t + 1);
            t->name = t->owner + owner_size;
            memcpy(t->owner, owner, owner_size);
            memcpy(t->name, table, table_size);
            *tail = t;
            tail = &t->next;
        }
        // Reached from every way out of the loop. Closing overwrites ca_, which is why a failed
        // fetch is reported inside the loop.
        dbpp_close(&ca_, kTablesCursor);
        if (ca_.code < 0) failed();
        return head;
    }

    const DBValidateParms* b_;
    SQLCA ca_{};
    // Includes the refusals until run() takes them out.
    int32_t errors_ = 0;
    int32_t refused_ = 0;
    // When set, execute() sends no commit after a statement.
    bool store_ = false;
    bool separate_keys_ = false;
    int32_t check_ = 0;
};

}  // namespace

extern "C" int DBValidate(const DBValidateParms* block) {
    // Without a block there is no callback to report through, so only the return value tells.
    if (block == nullptr) return TOOL_FAILED;
    return Validation(block).run();
}
