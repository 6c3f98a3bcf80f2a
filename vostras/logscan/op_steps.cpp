// The steps of the ops: connections, transactions, definitions, row ops
// and calls, and the ops that only call their operation.
#include "vostras/logscan/op_steps.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/column_value.h"
#include "vostras/logscan/log_reader.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/row_images.h"
#include "vostras/tool_common.h"

namespace {

// Turns each decoded op into calls on the connection tracker, the schema dictionary and the scan's
// handler. beforeOp switches to the op's connection, then apply notes the op's end offset and
// dispatches on its code. Definition ops copy what the decoder's LogDefinitions holds into the
// dictionary, and row ops and calls take their table or procedure from the scan's LogRowImages.
// beginCheck and endCheck bracket a corruption check's trials: they undo the added definitions and
// the moved end offset, while some steps inside test inCorruptionCheck to leave lasting state
// alone. Errors leave through LogScanThrow with one of the status codes below.
constexpr int kStatusFailed = 1;
constexpr int kStatusCorrupt = 2;
constexpr int kStatusNoMemory = 4;
// Undo counts above this are read as negative 32-bit numbers; see the undo case in apply.
constexpr uint32_t kUndoCountLimit = 0xF0000000u;
constexpr size_t kTimeText = 30;  // an op's time text: 29 characters at most

ColumnValue user_value(const LogOpInfo& op) {
    ColumnValue v{};
    v.setBuffer(op.user, op.user_length);
    v.setIdentifier(true);
    if (op.user_quoted) v.setQuoted(true);
    return v;
}

// A null text is replaced by a literal, so setBuffer gets a usable pointer even for an op without
// text.
ColumnValue text_value(const LogOpInfo& op) {
    ColumnValue v{};
    v.setBuffer(reinterpret_cast<const char*>(op.text != nullptr ? op.text : reinterpret_cast<const uint8_t*>("")),
                op.text_length);
    return v;
}

// The flags are added to those setBuffer leaves in the value, not put in their place, so the
// caller names just the extra ones (quoted, binary or 0).
ColumnValue bytes_value(const uint8_t* bytes, uint32_t length, uint8_t flags) {
    ColumnValue v{};
    v.setBuffer(reinterpret_cast<const char*>(bytes != nullptr ? bytes : reinterpret_cast<const uint8_t*>("")), length);
    v.flags = static_cast<uint8_t>(v.flags | flags);
    return v;
}

ColumnValue name_value(const LogNameText& name) {
    ColumnValue v{};
    v.setBuffer(name.text, name.length);
    v.setIdentifier(true);
    if (name.quoted) v.setQuoted(true);
    return v;
}

bool binary_column(uint16_t type) {
    return type == LOG_TYPE_BINARY || type == LOG_TYPE_VARBINARY || type == LOG_TYPE_OBJECT ||
           type == LOG_TYPE_LONG_BINARY;
}

// The first test is a range over the type constants, so it depends on their numeric order: a type
// numbered between LOG_TYPE_DATE and LOG_TYPE_TEXT counts as text. A type may be neither binary
// nor text, and then both flags reach the dictionary as false.
bool text_column(uint16_t type) {
    return (type >= LOG_TYPE_DATE && type <= LOG_TYPE_TEXT) || type == LOG_TYPE_TIMESTAMP || type == LOG_TYPE_TIME ||
           type == LOG_TYPE_UNIQUE;
}

// The codes apply hands to rowOp before its own switch. A row op missing here would fall to that
// switch's default and be dropped silently, and rowOp treats any code other than insert and delete
// as an update.
bool is_row_op(uint8_t code) {
    switch (code) {
        case LOG_OP_INSERT:
        case LOG_OP_UPDATE:
        case LOG_OP_DELETE:
        case LOG_OP_UPDATE_ALL_COLS:
        case LOG_OP_CONFLICT:
        case LOG_OP_UNFILTERED_UPDATE:
        case LOG_OP_MOVE:
            return true;
        default:
            return false;
    }
}

// Tests the full length rather than the kept one, so a longer statement that merely begins with
// two dashes is still handled as a statement.
bool is_dash_text(const LogOpInfo& op) {
    return op.text != nullptr && op.text_full_length == 2 && op.text[0] == '-' && op.text[1] == '-';
}

}  // namespace

// ---- Owner names ----

LogOwnerNames::~LogOwnerNames() { ut_free(names_); }

// A linear search without regard to case, so "DBA" met first is also what a later "dba" gets back.
// The reference points into the array, which a later call may move when it grows, so use it before
// interning another name.
const LogNameText& LogOwnerNames::intern(const LogNameText& name) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (names_[i].length == name.length && strncasecmp(names_[i].text, name.text, name.length) == 0)
            return names_[i];
    }
    // Grows by five entries at a time: with 5 of 5 used, the sixth new name makes room for 10. The
    // member pointer and the capacity change only after the null test, so a failure leaves the
    // existing entries in place for the destructor.
    if (count_ == capacity_) {
        void* more = ut_realloc(names_, sizeof(LogNameText) * (capacity_ + 5));
        if (more == nullptr) {
            ToolReportAllocFailure(sizeof(LogNameText) * (capacity_ + 5), nullptr);
            LogScanThrow(kStatusNoMemory);
        }
        names_ = static_cast<LogNameText*>(more);
        capacity_ += 5;
    }
    names_[count_] = name;
    return names_[count_++];
}

// ---- Steps ----

void* LogOpSteps::operator new(size_t size) noexcept { return ut_try_alloc(size); }
// Matches the class's operator new, which takes its storage from ut_try_alloc. That one is
// noexcept, so a failed allocation makes the new expression yield null without running the
// constructor, and whoever creates the object has to test for it.
void LogOpSteps::operator delete(void* block) { ut_free(block); }

// Messages are printed only when there is a callback, but the status is raised either way, so a
// silent trial still learns that its log is bad. The offset is that of the op's last byte: an end
// of 4096 is reported as 4095, and an end of 0 stays 0 instead of wrapping round.
void LogOpSteps::noConnection(const LogOpInfo& op) {
    if (error_ != nullptr) {
        ToolPrintMessage(error_, LOG_MSG_NO_CONNECTION);
        const uint64_t last = op.end ? op.end - 1 : 0;
        ToolPrintMessage(error_, LOG_MSG_AT_OFFSET, static_cast<unsigned long long>(last));
    }
    LogScanThrow(kStatusCorrupt);
}

void LogOpSteps::needConnection(const LogOpInfo& op) {
    if (op.connection == 0) noConnection(op);
}

namespace {

// Reported as the decoder reports corruption: the message, then the offset
// of the op's last byte.
[[noreturn]] void corrupt(ToolMessageCallback error, const LogOpInfo& op) {
    if (error != nullptr) {
        ToolPrintMessage(error, TOOL_MSG_LOG_CORRUPT);
        ToolPrintMessage(error, LOG_MSG_AT_OFFSET, static_cast<unsigned long long>(op.end ? op.end - 1 : 0));
    }
    LogScanThrow(kStatusCorrupt);
}

// Status 1 for a dictionary call that returned null or false. It is raised here and so the callers
// go on without a return of their own.
void dictionary_failed() { LogScanThrow(kStatusFailed); }

}  // namespace

// Rebuilds the dictionary's entry from the decoder's definition of the table: the table first,
// then its columns, then its articles, and the scan's table list last. Without a dictionary or a
// definition the op does nothing.
void LogOpSteps::defineTable(const LogOpInfo& op) {
    SchemaDict* dict = scan_.dict;
    LogTableDef* t = defs() != nullptr ? defs()->table(op.table_id) : nullptr;
    if (dict == nullptr || t == nullptr) return;
    const uint32_t id = static_cast<uint32_t>(op.table_id);
    // Long values of the table's unbounded columns go to the store even
    // when long values are kept, once spill is on.
    const bool spill = scan_.images != nullptr && scan_.images->spillActive() && scan_.images->options().keep_long;
    // The flag is set on the decoder's own column definitions, before any dictionary work, and is
    // rewritten for each column, so a redefinition leaves no old value behind.
    for (uint32_t i = 0; i < t->column_count; ++i)
        t->columns[i].spill = spill && t->columns[i].max_length > LOG_MAX_LENGTH_KEPT;
    // A table defined again replaces its old entry. During a corruption check that counts as
    // corruption instead: endCheck can only remove what trials added, so an entry removed here
    // would not come back.
    if (SchemaTable* old = dict->findTable(id)) {
        if (inCorruptionCheck()) LogScanThrow(kStatusCorrupt);
        dict->removeTable(old);
    }
    const LogResolveTable* info = scan_.resolve != nullptr ? scan_.resolve->find(id) : nullptr;
    SchemaTable* st = dict->addTable(id, name_value(t->name), name_value(owners_.intern(t->owner)), t->key_count > 0,
                                     false, t->column_count, op.offset, info);
    if (st == nullptr) dictionary_failed();
    for (uint32_t i = 0; i < t->column_count; ++i) {
        const LogColumnDef& col = t->columns[i];
        // A table without a key has all its columns marked as key. Otherwise the key list is
        // searched for the column's index: with keys {2, 0}, columns 0 and 2 are marked and column
        // 1 is not.
        bool key = t->key_count == 0;
        for (uint32_t k = 0; k < t->key_count && !key; ++k) key = t->keys[k] == i;
        const LogResolveColumn* column_info =
            info != nullptr ? LogResolveTables::findColumn(info, col.name.text, col.name.length) : nullptr;
        if (!dict->setColumn(st, i, name_value(col.name), static_cast<uint16_t>(col.max_length), key,
                             binary_column(col.type), text_column(col.type), col.nullable, column_info))
            dictionary_failed();
    }
    for (uint32_t i = 0; i < t->article_count; ++i) {
        const LogArticleDef& a = t->articles[i];
        // Stays null for an article that lists no columns, and addArticle is then given null.
        ColumnSet* columns = nullptr;
        for (uint32_t k = 0; k < a.column_count; ++k) {
            columns = ColumnSet::add(columns, a.columns[k]);
            if (columns == nullptr) dictionary_failed();
        }
        // Frees the set at the end of each round of the loop, so every article builds its own and
        // nothing is carried to the next.
        struct FreeSet {
            ColumnSet* set;
            ~FreeSet() { ColumnSet::free(set); }
        } free_set{columns};
        ColumnValue where{}, by{};
        where.setBuffer(a.where, a.where ? static_cast<uint32_t>(strlen(a.where)) : 0);
        by.setBuffer(a.subscribe_by, a.subscribe_by ? static_cast<uint32_t>(strlen(a.subscribe_by)) : 0);
        if (dict->addArticle(st, a.publication, where, by, columns) == nullptr) dictionary_failed();
    }
    // Runs last because it works on the finished entry, with its columns and articles in place.
    SchemaDict::applyTableList(st, scan_.tables);
}

// Replaces an entry with the same id, as for tables. The owner goes through the scan's interned
// names, so procedures and tables of one owner share a spelling.
void LogOpSteps::defineProc(const LogOpInfo& op) {
    SchemaDict* dict = scan_.dict;
    const LogProcDef* p = defs() != nullptr ? defs()->proc(op.number) : nullptr;
    if (dict == nullptr || p == nullptr) return;
    const uint32_t id = static_cast<uint32_t>(op.number);
    if (SchemaProc* old = dict->findProc(id)) dict->removeProc(old);
    SchemaProc* sp = dict->addProc(id, name_value(owners_.intern(p->owner)), name_value(p->name), p->parameter_count,
                                   scan_.procedure_option);
    if (sp == nullptr) dictionary_failed();
    for (uint32_t i = 0; i < p->parameter_count; ++i)
        if (!dict->setParam(sp, i, name_value(p->parameters[i].name), p->parameters[i].type)) dictionary_failed();
}

// The class's bytes are carried over as one binary value, together with the offset of the op that
// defined it.
void LogOpSteps::defineClass(const LogOpInfo& op) {
    SchemaDict* dict = scan_.dict;
    const uint32_t id = static_cast<uint32_t>(op.number);
    const LogClassDef* k = defs() != nullptr ? defs()->klass(id) : nullptr;
    if (dict == nullptr || k == nullptr) return;
    if (SchemaClass* old = dict->findClass(id)) dict->freeClass(old);
    if (dict->addClass(id, bytes_value(k->bytes, k->length, COLUMN_VALUE_BINARY), op.offset) == nullptr)
        dictionary_failed();
}

// Call before the first trial, and pair it with endCheck, which relies on the held definitions and
// the end offset saved here.
void LogOpSteps::beginCheck() {
    if (LogDefinitions* d = defs()) d->hold();
    check_last_end_ = last_end_;
}

void LogOpSteps::endCheck() {
    // Nothing is dropped unless beginCheck's hold is in force. The end offset below is restored in
    // either case.
    if (LogDefinitions* d = defs(); d != nullptr && d->holds()) {
        LogDefinitions::AddedIds added{};
        // The callbacks capture nothing, so the dictionary reaches them as the context pointer. It
        // may be null, which is why each one tests it before the cast.
        added.context = scan_.dict;
        added.table = [](void* dict, int32_t id) {
            if (dict == nullptr) return;
            SchemaDict* dd = static_cast<SchemaDict*>(dict);
            if (SchemaTable* t = dd->findTable(static_cast<uint32_t>(id))) dd->removeTable(t);
        };
        added.proc = [](void* dict, int32_t id) {
            if (dict == nullptr) return;
            SchemaDict* dd = static_cast<SchemaDict*>(dict);
            if (SchemaProc* p = dd->findProc(static_cast<uint32_t>(id))) dd->removeProc(p);
        };
        added.klass = [](void* dict, uint32_t id) {
            if (dict == nullptr) return;
            SchemaDict* dd = static_cast<SchemaDict*>(dict);
            if (SchemaClass* c = dd->findClass(id)) dd->freeClass(c);
        };
        d->dropAdded(added);
    }
    last_end_ = check_last_end_;
}

// The unknown-table test comes before the corruption-check return, so a trial still rejects a log
// that marks a table it never defined. The mark is kept in both the decoder's definition and the
// dictionary's entry, if there is one.
void LogOpSteps::replicateTable(const LogOpInfo& op) {
    LogTableDef* t = defs() != nullptr ? defs()->table(op.table_id) : nullptr;
    if (t == nullptr) corrupt(error_, op);
    // A trial's flag would stay on a table the log never marked.
    if (inCorruptionCheck()) return;
    t->replicated = true;
    if (scan_.dict != nullptr) {
        if (SchemaTable* st = scan_.dict->findTable(static_cast<uint32_t>(op.table_id)))
            SchemaDict::setReplicated(st, true);
    }
}

void LogOpSteps::rowOp(const LogOpInfo& op) {
    // Checked before the table, so a row op without a connection is corruption even when its table
    // is not selected.
    needConnection(op);
    const SchemaTable* table = scan_.images != nullptr ? scan_.images->table() : nullptr;
    if (table == nullptr || !table->selected()) return;
    const LogOpHandler& h = *handler_;
    // Rows of connections that are not included are still handed over; the handler receives the
    // answer as an argument.
    const int included = tracker_->included(op.connection);
    switch (op.code) {
        case LOG_OP_INSERT:
            h.insertRow(state_, included, op.end);
            break;
        case LOG_OP_DELETE:
            h.deleteRow(state_, included, op.end);
            break;
        default:
            // All other row ops arrive here as updates. A move passes 1 and 0, a conflict or
            // unfiltered update 0 and 1, and a plain update 0 and 0.
            h.updateRow(state_, op.code == LOG_OP_MOVE ? 1 : 0,
                        op.code == LOG_OP_CONFLICT || op.code == LOG_OP_UNFILTERED_UPDATE ? 1 : 0, included, op.end);
            break;
    }
}

// Differs from beforeOp in also switching when the tracker has no current connection, even if the
// announced number already matches.
void LogOpSteps::switchIfOther(uint32_t c) {
    if (tracker_->announced() != c || !tracker_->hasCurrent()) tracker_->switchTo(c);
}

// Ops with connection 0 cause no switch. A connect is left out because apply may first have to end
// an earlier use of the same number, and then makes the switch itself.
void LogOpSteps::beforeOp(const LogOpInfo& op) {
    if (op.connection != 0 && op.connection != tracker_->announced() && op.code != LOG_OP_CONNECT)
        tracker_->switchTo(op.connection);
}

void LogOpSteps::apply(const LogOpInfo& op) {
    const uint32_t c = op.connection;
    const LogOpHandler& h = *handler_;
    // Stored before anything can raise, and also for ops that do nothing else, since endAll ends
    // the remaining connections at this offset.
    last_end_ = op.end;
    if (is_row_op(op.code)) {
        rowOp(op);
        return;
    }
    // These ops cannot go on without a connection. A text of just two dashes is exempt, because
    // its case below skips connection 0 quietly.
    if (op.code == LOG_OP_SQL_TEXT || op.code == LOG_OP_RELEASE || op.code == LOG_OP_CALL_BEGIN ||
        ((op.code == LOG_OP_TEXT || op.code == LOG_OP_EXT_TEXT_DDL) && !is_dash_text(op)))
        needConnection(op);
    const char* picture = scan_.date_picture != nullptr ? scan_.date_picture : LOG_DEFAULT_DATE_PICTURE;
    char when[kTimeText];
    switch (op.code) {
        case LOG_OP_DEFINE_TABLE:
            defineTable(op);
            break;
        case LOG_OP_DEFINE_PROC:
            defineProc(op);
            break;
        case LOG_OP_DEFINE_CLASS:
            defineClass(op);
            break;
        case LOG_OP_REPLICATE_TABLE:
            replicateTable(op);
            break;
        case LOG_OP_CALL_BEGIN:
            // Without a procedure from the images there is nothing to call, so the op is passed
            // over.
            if (scan_.images == nullptr || scan_.images->proc() == nullptr) break;
            h.callBegin(state_, scan_.images->proc(), tracker_->included(c), op.end);
            break;
        case LOG_OP_SUBSCRIPTION: {
            // The users are handed over one by one before the subscription itself, so the handler
            // has them all when that call comes.
            for (uint32_t i = 0; i < op.user_count; ++i) h.distributeUser(state_, static_cast<uint32_t>(op.users[i]));
            const ColumnValue value = bytes_value(op.text, op.text_length, COLUMN_VALUE_QUOTED);
            h.subscription(state_, op.number, op.flags[1], op.flags[0], &value);
            break;
        }
        case LOG_OP_PASS_SUB: {
            const ColumnValue text = bytes_value(op.text, op.text_length, COLUMN_VALUE_QUOTED);
            // An empty text is passed as a null pointer, not as an empty value.
            h.passSubscription(state_, static_cast<uint32_t>(op.number), op.text_length ? &text : nullptr);
            break;
        }
        case LOG_OP_INSTALL_CLASS: {
            const ColumnValue name = bytes_value(op.text, op.text_length, COLUMN_VALUE_QUOTED);
            const ColumnValue code = bytes_value(op.text2, op.text2_length, COLUMN_VALUE_BINARY);
            const ColumnValue user = user_value(op);
            h.installClass(state_, &name, &code, &user, op.kind);
            break;
        }
        case LOG_OP_AUDIT: {
            // In a single stream the op may come before any connection is current, so connection 1
            // is made current for it. The checkpoint case does the same.
            if (single_stream_ && !tracker_->hasCurrent()) tracker_->switchTo(1);
            const ColumnValue text = bytes_value(op.text, op.text_length, 0);
            h.audit(state_, &text);
            break;
        }
        case LOG_OP_GENERIC: {
            // Kinds other than 0 and 1 are ignored.
            if (op.kind > 1) break;
            const ColumnValue t1 = bytes_value(op.text, op.text_length, 0);
            const ColumnValue t2 = bytes_value(op.text2, op.text2_length, 0);
            const ColumnValue t3 = bytes_value(op.text3, op.text3_length, 0);
            h.genericOp(state_, op.kind, op.number, &t1, &t2, &t3);
            break;
        }
        case LOG_OP_COMMIT:
        case LOG_OP_COMMIT_WITH_ZENDA:
            tracker_->commit(c, op.end);
            break;
        case LOG_OP_ROLLBACK:
            tracker_->rollback(c, op.end, 1);
            break;
        case LOG_OP_TEXT:
        case LOG_OP_EXT_TEXT_DDL: {
            const ColumnValue user = user_value(op);
            if (is_dash_text(op)) {
                // Only names the connection's user; without a connection
                // there is no one to name.
                if (c == 0) break;
                // The old user is dropped before the switch and the new one recorded after it. The
                // user op below keeps the same order.
                tracker_->dropUser(c);
                switchIfOther(c);
                tracker_->recordUser(c, op.user, op.user_length);
                break;
            }
            const ColumnValue text = text_value(op);
            h.sqlStatement(state_, op.flags[0], op.flags[1], op.flags[2], op.flags[3], &user, &text);
            // Tells the tracker that the text ended, after the handler has seen the statement, and
            // only when the op's first flag is set.
            if (op.flags[0]) tracker_->textEnd(c, op.end);
            break;
        }
        case LOG_OP_SQL_TEXT: {
            const ColumnValue text = text_value(op);
            h.sqlText(state_, &text);
            break;
        }
        case LOG_OP_CONNECT: {
            // In a single stream a repeated connect does not end the earlier record.
            if (!single_stream_ && tracker_->hasRecord(c)) {
                // Reused without a release: ended as a release ends it.
                switchIfOther(c);
                tracker_->release(c, op.end);
            }
            // Needed after the release too, which may have left no current connection; it does
            // nothing if the right one is still current.
            switchIfOther(c);
            tracker_->recordUser(c, op.user, op.user_length);
            LogFormatMinutes(op.time, 0, picture, when, sizeof when);
            ColumnValue time{};
            time.setText(when);
            const ColumnValue user = user_value(op);
            h.connect(state_, &time, &user);
            break;
        }
        case LOG_OP_RELEASE:
            // The connection was already required at the top, so a trial detects a release without
            // one and yet leaves the tracker's records alone.
            if (inCorruptionCheck()) break;
            switchIfOther(c);
            tracker_->release(c, op.end);
            break;
        case LOG_OP_USER:
            tracker_->dropUser(c);
            switchIfOther(c);
            tracker_->recordUser(c, op.user, op.user_length);
            break;
        case LOG_OP_CONT_TRANS: {
            tracker_->dropUser(c);
            tracker_->recordUser(c, op.user, op.user_length);
            uint64_t transaction = 0;
            // The eight bytes are stored low byte first, so the loop starts from the last: 01 02
            // followed by six zero bytes gives 0x0201, that is 513.
            for (int i = 7; i >= 0; --i) transaction = (transaction << 8) | op.transaction[i];
            (void)tracker_->makeCurrentQuietly(c);
            const ColumnValue user = user_value(op);
            h.continueTransaction(state_, &user, transaction);
            break;
        }
        case LOG_OP_CHECKPOINT: {
            // The time goes out twice: first alone as a timestamp, then as text and number with
            // the checkpoint.
            h.timestamp(state_, op.time);
            LogFormatMinutes(op.time, 0, picture, when, sizeof when);
            ColumnValue time{};
            time.setText(when);
            if (single_stream_ && !tracker_->hasCurrent()) tracker_->switchTo(1);
            h.checkpoint(state_, &time, op.time, op.end);
            break;
        }
        case LOG_OP_STARTUP:
            startup_time_ = op.time;
            h.timestamp(state_, op.time);
            // A trial must not end the real connections, so it stops after the time. The shutdown
            // case holds back for the same reason.
            if (inCorruptionCheck()) break;
            tracker_->endAll(op.end);
            tracker_->ensureTable();
            break;
        case LOG_OP_SHUTDOWN:
            if (!inCorruptionCheck()) tracker_->endAll(op.end);
            break;
        // Unlike a plain startup, this one does not end the connections.
        case LOG_OP_STARTUP_AFTER_RN:
            startup_time_ = op.time;
            h.timestamp(state_, op.time);
            if (scan_.source_mode != 0 && !tracker_->hasTable()) tracker_->ensureTable();
            else tracker_->forgetAnnounced();
            break;
        case LOG_OP_UNDO:
            // A count up to 0xF0000000 is an undo of that many. A larger one is a negative number
            // in 32 bits and its size goes to undoCount: 0xFFFFFFFE becomes 0 - 0xFFFFFFFE = 2.
            if (op.count <= kUndoCountLimit) h.undo(state_, op.count);
            else h.undoCount(state_, 0u - op.count);
            break;
        case LOG_OP_ADJUST_UNDO:
            h.undoCount(state_, op.count);
            break;
        case LOG_OP_TRIGGER_BEGIN:
            h.triggerBegin(state_);
            break;
        case LOG_OP_TRIGGER_END:
            h.triggerEnd(state_);
            break;
        case LOG_OP_RESOLVE_BEGIN:
            h.resolveBegin(state_);
            break;
        case LOG_OP_RESOLVE_END:
            h.resolveEnd(state_);
            break;
        case LOG_OP_CALL_END:
            h.callEnd(state_);
            break;
        case LOG_OP_BEGIN_TRANSACTION:
            // Passes on whether a connection is current, as 1 or 0.
            h.beginTransaction(state_, tracker_->hasCurrent() ? 1 : 0);
            break;
        case LOG_OP_FILTER_USER:
            h.filterUser(state_, static_cast<uint32_t>(op.number));
            break;
        case LOG_OP_MARKER:
            h.marker(state_, static_cast<uint32_t>(op.number));
            break;
        case LOG_OP_SYNCHRONIZATION:
            h.synchronization(state_, static_cast<uint32_t>(op.number), op.kind != 0);
            break;
        case LOG_OP_REMOTE: {
            const uint8_t k = op.kind;
            // The high four bits plus one, for bytes up to 0x6F: 0x10 gives 2, 0x45 gives 5 and
            // 0x6F gives 7, while 0x70 and above give 0.
            const int kind = k <= 111 ? (k >> 4) + 1 : 0;
            // Only a real offset is announced to the handler here, but the tracker is given op.a
            // for this kind even when it is LOG_OFFSET_NONE. Both this call and the subscription
            // call come before the general remote call.
            if ((k & 0xF0) == 0x10 && op.a != LOG_OFFSET_NONE) h.remoteOffset(state_, op.a);
            if ((k & 0xF0) == 0x40) h.subscription(state_, -1, 0, 0, nullptr);
            if (kind == 2) tracker_->noteRemoteOffset(op.a);
            h.remote(state_, static_cast<uint32_t>(op.number), kind, op.a, op.b);
            break;
        }
        default:
            break;
    }
}
