// The recording handler's operations and the way it shows what it sees.
#include "tests/support/recording_log_handler.h"

#include <cstdio>

#include "vostras/error_trap.h"
#include "vostras/temp_store.h"

namespace log_recorder {

namespace {

// Holds the recorder that open hands out, as one pointer for the whole process: the constructor
// sets it, the destructor clears it, open reads it. It has no lock of its own.
RecordingLogHandler*& armed() {
    static RecordingLogHandler* current = nullptr;
    return current;
}

// The state is the recorder pointer that open returned, cast back. There is no null check, so an
// operation needs the state of a successful open, and the recorder must outlive its last call.
RecordingLogHandler* self(LogHandlerState state) { return static_cast<RecordingLogHandler*>(state); }

// The cast to unsigned char keeps a byte such as 0x9F from being sign-extended and printed as
// FFFFFF9F, which would not fit the buffer. Bytes 01 and 9F give 0x019F; a length of 0 gives a
// bare 0x.
std::string hex_bytes(const char* data, uint32_t length) {
    std::string out = "0x";
    char b[4];
    for (uint32_t i = 0; i < length; ++i) {
        snprintf(b, sizeof b, "%02X", (unsigned char)data[i]);
        out += b;
    }
    return out;
}

// The parameter is unsigned, so -1 would come out as 18446744073709551615. Signed numbers such as
// a publication id therefore go straight to std::to_string instead.
std::string num(uint64_t v) { return std::to_string(v); }
// The largest 64-bit value stands for no offset and shows as "none"; 0 is an ordinary offset and
// shows as 0.
std::string off(uint64_t v) { return v == UINT64_MAX ? "none" : std::to_string(v); }

// Writes the id, the owner and name, the flags as at least two hex digits, and then the columns in
// array order, separated by commas.
std::string show_table(const SchemaTable* t) {
    if (t == nullptr) return "table=?";
    char flags[8];
    snprintf(flags, sizeof flags, "%02X", t->flags);
    std::string out = "table=" + num(t->id) + " " + show(&t->owner) + "." + show(&t->name) + " flags=" + flags +
                      " cols=";
    for (uint32_t i = 0; i < t->column_count; ++i) {
        const SchemaColumn& c = t->columns[i];
        if (i > 0) out += ",";
        out += c.name.isNull() ? "?" : std::string(c.name.data, c.name.length);
        // The suffixes add up in this fixed order, so a nullable key column named id shows as
        // id:k:n. Golden traces depend on the order.
        if (c.flags & SCHEMA_COLUMN_KEY) out += ":k";
        if (c.flags & SCHEMA_COLUMN_BINARY) out += ":b";
        if (c.flags & SCHEMA_COLUMN_TEXT) out += ":t";
        if (c.flags & SCHEMA_COLUMN_NULLABLE) out += ":n";
    }
    return out;
}

// A stored value is shown by its stream position instead of its content, for example
// c3=stored@128; other values go through show. An entry without a column still gets a line part,
// as c?.
std::string show_entry(const SchemaValueEntry* e) {
    const std::string column = e->column != nullptr ? "c" + num(e->column->index) : "c?";
    if (e->stored) return column + "=stored@" + std::to_string(e->stream_position);
    return column + "=" + show(&e->value);
}

// Every operation records "name args" and the dictionary view when asked.
template <typename... Parts>
void line(LogHandlerState state, bool with_images, Parts... parts) {
    // The fold appends the parts from left to right. Each must already be text: appending a bare
    // integer to a std::string would add one character with that code, which is why callers wrap
    // numbers in num or off.
    std::string text;
    ((text += parts), ...);
    // The images are read while the call is still running, so they show the dictionary as it
    // stands at this operation. Only the three row operations and callBegin ask for them.
    if (with_images) text += self(state)->images();
    self(state)->record(text);
}

int begin(LogHandlerState s, uint64_t start) {
    line(s, false, "begin start=", off(start));
    return self(s)->options.begin_result;
}
int end(LogHandlerState s, uint64_t at, int success) {
    line(s, false, "end offset=", off(at), " success=", num(success));
    return self(s)->options.end_result;
}
void beforeOp(LogHandlerState s, uint64_t at, LogScan* scan) {
    line(s, false, "beforeOp start=", off(at), scan != nullptr ? " scan" : " no-scan");
}
void passStart(LogHandlerState s, int offline, uint32_t version) {
    line(s, false, "passStart offline=", num(offline), " version=", num(version));
}
void spare(LogHandlerState s) { line(s, false, "spare"); }
void insertRow(LogHandlerState s, int included, uint64_t at) {
    line(s, true, "insertRow included=", num(included), " offset=", off(at));
}
void updateRow(LogHandlerState s, int move, int resolve, int included, uint64_t at) {
    line(s, true, "updateRow move=", num(move), " resolve=", num(resolve), " included=", num(included),
         " offset=", off(at));
}
void deleteRow(LogHandlerState s, int included, uint64_t at) {
    line(s, true, "deleteRow included=", num(included), " offset=", off(at));
}
void sqlStatement(LogHandlerState s, int f1, int f2, int f3, int f4, const ColumnValue* user,
                  const ColumnValue* text) {
    // The four flags are written next to each other without separators, so 1, 0, 0, 1 reads
    // flags=1001.
    line(s, false, "sqlStatement flags=", num(f1), num(f2), num(f3), num(f4), " user=", show(user),
         " text=", show(text));
}
void distributeUser(LogHandlerState s, uint32_t user) { line(s, false, "distributeUser user=", num(user)); }
void subscription(LogHandlerState s, int32_t pub, int send, int del, const ColumnValue* value) {
    // A missing value pointer reads "none" here, while show would print NULL for it; this keeps an
    // absent value apart from one that is present but NULL.
    line(s, false, "subscription publication=", std::to_string(pub), " send=", num(send), " delete=", num(del),
         " value=", value != nullptr ? show(value) : "none");
}
// There is no state yet, so the recorder comes from armed(). With none armed, the call returns
// null and leaves no line.
LogHandlerState open(LogScanParms* parms, SchemaDict* dict, uint32_t verify, const CollationTable* charset) {
    RecordingLogHandler* r = armed();
    if (r == nullptr) return nullptr;
    // Only the pointer is kept, and images() follows it at later operations, so the dictionary
    // must stay alive as long as those run.
    r->dict_ = dict;
    line(r, false, "open parms=", parms != nullptr ? "yes" : "no", " dict=", dict != nullptr ? "yes" : "no",
         " verify=", num(verify), " charset=", charset != nullptr ? "yes" : "no");
    // The call has been recorded and the dictionary kept by now, so a test that makes open answer
    // null still finds the open line in the trace.
    return r->options.open_null ? nullptr : r;
}
void close(LogHandlerState s) { line(s, false, "close"); }
void triggerBegin(LogHandlerState s) { line(s, false, "triggerBegin"); }
void triggerEnd(LogHandlerState s) { line(s, false, "triggerEnd"); }
void resolveBegin(LogHandlerState s) { line(s, false, "resolveBegin"); }
void resolveEnd(LogHandlerState s) { line(s, false, "resolveEnd"); }
void sqlText(LogHandlerState s, const ColumnValue* text) { line(s, false, "sqlText text=", show(text)); }
void undo(LogHandlerState s, uint32_t count) { line(s, false, "undo count=", num(count)); }
void commit(LogHandlerState s, uint64_t at) { line(s, false, "commit offset=", off(at)); }
void rollback(LogHandlerState s) { line(s, false, "rollback"); }
void endTransaction(LogHandlerState s, int outcome, uint64_t at, int final_op) {
    line(s, false, "endTransaction outcome=", num(outcome), " offset=", off(at), " final=", num(final_op));
}
void connect(LogHandlerState s, const ColumnValue* time, const ColumnValue* user) {
    line(s, false, "connect time=", time != nullptr ? show(time) : "none", " user=",
         user != nullptr ? show(user) : "none");
}
void disconnect(LogHandlerState s, int included, uint64_t at) {
    line(s, false, "disconnect included=", num(included), " offset=", off(at));
}
void tempStoreParms(LogHandlerState s, LogTempStoreParms* out) {
    line(s, false, "tempStoreParms");
    // All three fields are set to null, so the caller never reads leftovers from its own
    // structure.
    if (out != nullptr) *out = LogTempStoreParms{nullptr, nullptr, nullptr};
}
void checkpoint(LogHandlerState s, const ColumnValue* text, uint32_t time, uint64_t at) {
    line(s, false, "checkpoint time=", show(text), " value=", num(time), " offset=", off(at));
}
void undoCount(LogHandlerState s, uint32_t count) { line(s, false, "undoCount count=", num(count)); }
void callBegin(LogHandlerState s, SchemaProc* proc, int included, uint64_t at) {
    std::string p = "?";
    if (proc != nullptr) p = num(proc->id) + " " + show(&proc->owner) + "." + show(&proc->name);
    line(s, true, "callBegin proc=", p, " included=", num(included), " offset=", off(at));
}
void callEnd(LogHandlerState s) { line(s, false, "callEnd"); }
void beginTransaction(LogHandlerState s, int has) { line(s, false, "beginTransaction current=", num(has)); }
void filterUser(LogHandlerState s, uint32_t user) { line(s, false, "filterUser user=", num(user)); }
void marker(LogHandlerState s, uint32_t n) { line(s, false, "marker number=", num(n)); }
void passSubscription(LogHandlerState s, uint32_t n, const ColumnValue* text) {
    line(s, false, "passSubscription number=", num(n), " text=", text != nullptr ? show(text) : "none");
}
void remoteOffset(LogHandlerState s, uint64_t a) { line(s, false, "remoteOffset a=", off(a)); }
void installClass(LogHandlerState s, const ColumnValue* name, const ColumnValue* code, const ColumnValue* user,
                  int kind) {
    line(s, false, "installClass name=", show(name), " code=", show(code), " user=", show(user),
         " kind=", num(kind));
}
LogConnectionValue leaveConnection(LogHandlerState s) {
    RecordingLogHandler* r = self(s);
    // The default is derived from the id being left, so leaving connection 7 keeps 107 and a later
    // enterConnection line shows which connection the value came from. With kept = {5}, the first
    // leave returns 5 and the next one falls back to this default.
    LogConnectionValue v = 100 + r->connection_;
    if (r->kept_next_ < r->options.kept.size()) v = r->options.kept[r->kept_next_++];
    // Only the flag is cleared; connection_ keeps its id because the line below still prints it.
    r->has_connection_ = false;
    line(s, false, "leaveConnection connection=", num(r->connection_), " keeps=", num(v));
    return v;
}
void enterConnection(LogHandlerState s, uint32_t id, TempStream* stream, LogConnectionValue kept) {
    RecordingLogHandler* r = self(s);
    r->connection_ = id;
    r->has_connection_ = true;
    std::string shown = stream != nullptr ? " stream" : " no-stream";
    if (stream != nullptr && r->options.number_streams) {
        // The number goes into the stream's owner, which is the handler's to
        // set: a stream made after another was freed may take its address,
        // but starts without an owner.
        if (stream->ownerId() <= 0) stream->setOwner(static_cast<int32_t>(++r->streams_numbered_), "");
        shown += "#" + num(static_cast<uint32_t>(stream->ownerId()));
    }
    line(s, false, "enterConnection connection=", num(id), shown, " kept=", num(kept));
}
void passKind(LogHandlerState s, int positioning) { line(s, false, "passKind positioning=", num(positioning)); }
void audit(LogHandlerState s, const ColumnValue* text) { line(s, false, "audit text=", show(text)); }
void timestamp(LogHandlerState s, uint32_t time) { line(s, false, "timestamp value=", num(time)); }
void remote(LogHandlerState s, uint32_t user, int kind, uint64_t a, uint64_t b) {
    line(s, false, "remote user=", num(user), " kind=", num(kind), " a=", off(a), " b=", off(b));
}
int inTrigger(LogHandlerState s) {
    line(s, false, "inTrigger");
    return self(s)->options.in_trigger;
}
void synchronization(LogHandlerState s, uint32_t n, int start) {
    line(s, false, "synchronization number=", num(n), " start=", num(start));
}
void genericOp(LogHandlerState s, int kind, int32_t n, const ColumnValue* t1, const ColumnValue* t2,
               const ColumnValue* t3) {
    // The number is signed and so bypasses num; the three texts are joined by commas, with NULL
    // for a missing one.
    line(s, false, "genericOp kind=", num(kind), " number=", std::to_string(n), " texts=", show(t1), ",", show(t2),
         ",", show(t3));
}
int resolveTables(LogHandlerState s, const LogResolveTables* resolve) {
    line(s, false, "resolveTables entries=", resolve != nullptr ? num(resolve->count) : "none");
    return self(s)->options.resolve_result;
}
void continueTransaction(LogHandlerState s, const ColumnValue* user, uint64_t transaction) {
    line(s, false, "continueTransaction user=", show(user), " transaction=", num(transaction));
}

// The entries are matched to the members of LogOpHandler by position alone. Many share a
// signature, so swapping two such as triggerBegin and triggerEnd would still compile and record
// calls under the wrong name.
const LogOpHandler kTable = {
    begin,          end,          beforeOp,     passStart,        spare,         insertRow,      updateRow,
    deleteRow,      sqlStatement, distributeUser, subscription,   open,          close,          triggerBegin,
    triggerEnd,     resolveBegin, resolveEnd,   sqlText,          undo,          commit,         rollback,
    endTransaction, connect,      disconnect,   tempStoreParms,   checkpoint,    undoCount,      callBegin,
    callEnd,        beginTransaction, filterUser, marker,         passSubscription, remoteOffset, installClass,
    leaveConnection, enterConnection, passKind, audit,            timestamp,     remote,         inTrigger,
    synchronization, genericOp,   resolveTables, continueTransaction,
};

}  // namespace

std::string show(const ColumnValue* v) {
    if (v == nullptr || v->isNull()) return "NULL";
    const char* data = v->data != nullptr ? v->data : "";
    // Binary is decided before the quotes, so such a value shows as plain hex whatever other kind
    // it reports.
    if (v->isBinary()) return hex_bytes(data, v->length);
    std::string out;
    // An identifier takes precedence over a quoted literal; 0 means no quotes are written.
    const char quote = v->isIdentifier() ? '"' : v->isQuoted() ? '\'' : 0;
    if (quote) out += quote;
    char b[8];
    for (uint32_t i = 0; i < v->length; ++i) {
        const unsigned char c = (unsigned char)data[i];
        // Escaping the backslash itself keeps the output unambiguous: a line feed shows as \x0A,
        // while the four typed characters \x0A show as \x5Cx0A. Quote characters inside the value
        // are left as they are.
        if (c < 0x20 || c > 0x7E || c == '\\') {
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    if (quote) out += quote;
    return out;
}

// Making a second recorder replaces the first as the armed one, and destroying the second does not
// bring the first back.
RecordingLogHandler::RecordingLogHandler(Options o) : options(std::move(o)) { armed() = this; }

RecordingLogHandler::~RecordingLogHandler() {
    // The check matters when an older recorder dies after a newer one was made: the newer one must
    // stay armed.
    if (armed() == this) armed() = nullptr;
}

const LogOpHandler& RecordingLogHandler::table() { return kTable; }

std::string RecordingLogHandler::trace() const {
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
}

void RecordingLogHandler::record(std::string text) {
    lines_.push_back(std::move(text));
    ++calls_;
    // The line is stored and counted before this point, so the trace includes the call that
    // raises. With raise_at = 3, calls 1 and 2 pass and the third raises. The comparison is for
    // equality, so if no trap is active at that call, later calls do not raise either.
    if (options.raise_at > 0 && calls_ == options.raise_at && IsErrorTrapActive()) RaiseErrorTrap(options.raise_status);
}

std::string RecordingLogHandler::images() const {
    // No dictionary is known until open has run.
    if (dict_ == nullptr) return "";
    std::string out;
    const SchemaTable* table = nullptr;
    static const char* const kNames[] = {"new", "key", "old"};
    for (uint8_t kind = SCHEMA_IMAGE_NEW; kind <= SCHEMA_IMAGE_OLD; ++kind) {
        const SchemaImage& image = dict_->image(kind);
        if (image.count == 0) continue;
        // Indexing by kind - 1 relies on the image kinds being numbered 1, 2, 3 in the order new,
        // key, old; changing those constants means changing kNames too.
        out += std::string(" ") + kNames[kind - 1] + "[";
        for (const SchemaValueEntry* e = image.first; e != nullptr; e = e->next) {
            if (e != image.first) out += " ";
            out += show_entry(e);
            // The first entry that knows its table decides which table is shown, once, after all
            // images and arguments.
            if (table == nullptr) table = e->table;
        }
        out += "]";
    }
    if (dict_->argumentCount() > 0) {
        out += " args[";
        for (uint32_t i = 0; i < dict_->argumentCount(); ++i) {
            const SchemaCallArg& a = dict_->arguments()[i];
            if (i > 0) out += " ";
            // An argument without a named parameter is shown by its index, for example p2='x'.
            out += (a.param != nullptr && !a.param->name.isNull() ? std::string(a.param->name.data, a.param->name.length)
                                                                  : "p" + num(a.index)) +
                   "=" + show(&a.value);
        }
        out += "]";
    }
    // Stays out of the line when no image entry names a table, as with a call that has only
    // arguments.
    if (table != nullptr) {
        out += " " + show_table(table);
        for (const SchemaArticle* a = table->articles; a != nullptr; a = a->next) {
            // Each article reads publication:kind:old>new, for example article=4:1:NULL>'x', in
            // the order of the table's list.
            out += " article=" + std::to_string(a->publication) + ":" + num(a->kind) + ":" + show(&a->old_value) +
                   ">" + show(&a->new_value);
        }
    }
    return out;
}

}  // namespace log_recorder
