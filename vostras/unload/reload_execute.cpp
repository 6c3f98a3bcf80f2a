// Reload-script execution (reload_execute.h): the statement reader over a
// section file, the loop over the sections on the target connection, and the
// connection string a script's CONNECT statement asks for.
#include "vostras/unload/reload_execute.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tamso9.h"
#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charlen.h"
#include "utils/ut_charset.h"
#include "utils/ut_connstr.h"
#include "utils/ut_message_ids.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"

namespace {

size_t g_first_size = 0;
ReloadDataCopy g_data_copy = nullptr;

// The progress message of each section at verbosity 2; section 8 is copied,
// not read, and has none.
constexpr int32_t kSectionProgress[kUnloadSectionCount] = {
    UNLOAD_MSG_EXEC_USERS,          UNLOAD_MSG_EXEC_USERS,        UNLOAD_MSG_EXEC_DOMAINS,
    UNLOAD_MSG_EXEC_JAVA,           UNLOAD_MSG_EXEC_MEMBERSHIPS,  UNLOAD_MSG_EXEC_REMOTE_SERVERS,
    UNLOAD_MSG_EXEC_TABLES,         UNLOAD_MSG_EXEC_STATISTICS,   0,
    UNLOAD_MSG_EXEC_INDEXES,        UNLOAD_MSG_EXEC_FUNCTIONS,    UNLOAD_MSG_EXEC_VIEWS,
    UNLOAD_MSG_EXEC_MESSAGES,       UNLOAD_MSG_EXEC_PROCEDURES,   UNLOAD_MSG_EXEC_TRIGGERS,
    UNLOAD_MSG_EXEC_REPLICATION,    UNLOAD_MSG_EXEC_UNUSED_16,    UNLOAD_MSG_EXEC_UNUSED_17,
    UNLOAD_MSG_EXEC_SYNC_PROPERTIES, UNLOAD_MSG_EXEC_INTEGRATED_LOGINS, UNLOAD_MSG_EXEC_EVENTS,
    UNLOAD_MSG_EXEC_SERVICES,       UNLOAD_MSG_EXEC_PASSWORDS,    UNLOAD_MSG_EXEC_OPTIONS,
    UNLOAD_MSG_EXEC_MESSAGING,
};

// A block of the guarded allocation, given back when it goes (also when the
// error trap unwinds through it).
struct OwnedBlock {
    char* data = nullptr;
    ~OwnedBlock() {
        if (data != nullptr) ut_free(data);
    }
};

struct OwnedGrowBuffer {
    GrowBuffer buffer{};
    ~OwnedGrowBuffer() { buffer.release(); }
};

bool starts_with(const GrowBuffer& text, const char* word) {
    const size_t n = std::strlen(word);
    return text.length >= 0 && static_cast<size_t>(text.length) >= n && std::memcmp(text.data, word, n) == 0;
}

// The first quoted text of the statement by the server's literal rules,
// read as the script's readers read it: by character of the script's
// charset (a later byte 0x5C of a name or password is no backslash) and
// under the backslash rule in force, so a name the script doubled or
// escaped comes back as it was. False when the statement has no literal or
// it never ends.
bool read_first_literal(const char* statement, const CharLengths& lengths, reload_script::Escapes escapes,
                        GrowBuffer* value) {
    const size_t length = std::strlen(statement);
    size_t at = reload_script::FirstLiteralAt(statement, length, &lengths, escapes);
    if (at >= length) return false;
    value->length = 0;
    const auto put = [&](char c) { value->appendChar(c); };
    const bool ended = reload_script::ReadScriptLiteral(statement, length, &at, &lengths, escapes, put);
    value->terminate();
    return ended;
}

// A connection string parsed by the client library, freed when it goes. The
// values are the library's: a value of ours stands in one slot only while a
// string is built from the set and goes back out before the set is freed.
struct ParsedString {
    a_db_string_parms parms{};
    ~ParsedString() { db_free_string_parms(&parms); }
    bool parse(const char* text) {
        return db_parse_string_parms_ex(text, &parms) == CS_PARSE_OK && parms.values != nullptr &&
               parms.count >= CS_CONN_ROWS;
    }
};

// The line end before the statement's "go" line belongs to the script, not
// to the statement: a server that keeps a definition's text as sent would
// otherwise store one more line feed with every unload and reload.
void DropLastLineEnd(GrowBuffer* statement) {
    if (statement->length > 0 && statement->data[statement->length - 1] == '\n') {
        --statement->length;
        if (statement->length > 0 && statement->data[statement->length - 1] == '\r') --statement->length;
        statement->terminate();
    }
}

// The target in the charset the script is written in, which it states:
// false, after a report, when the target's server reads it in another.
bool InScriptCharset(UnloadContext* context) {
    const char* script = context->scriptCharset;
    if (script[0] == '\0') return true;
    UnloadConnection* target = context->target;
    (void)target->changeCharset(script, nullptr, 0);
    char now[kUnloadCharsetNameSize] = "";
    if (target->getConnectionCharset(now, sizeof now) == 0) now[0] = '\0';
    // Texts taken unconverted are read in the database's charset.
    if ((now[0] == '\0' || ut_charset_label_is_none(now) != 0) && target->getDatabaseCharset(now, sizeof now) == 0)
        now[0] = '\0';
    if (CharsetsAgree(script, now)) return true;
    (void)ToolPrintMessage(context->parms->error_callback, UNLOAD_MSG_RELOAD_CHARSET, script, now);
    return false;
}

// The script's own rule, set on the target and followed by the readers:
// where the script starts and after each of its CONNECTs.
bool SetScriptRule(UnloadContext* context, reload_script::EscapesInForce* escapes) {
    UnloadConnection* target = context->target;
    const char* setting = reload_script::kRuleOnStatement;
    // The statement as the script holds it, less its "go" line.
    const size_t length = std::strlen(setting) - 3;
    OwnedGrowBuffer text;
    text.buffer.appendBytes(length, setting);
    text.buffer.terminate();
    escapes->ran(text.buffer.data, length);
    DropLastLineEnd(&text.buffer);
    return !(target->execute(text.buffer.data) == 0 && target->sqlca()->code < 0);
}

// The statement's connection, after the work so far is committed: it
// belongs to the connection that ends here.
bool Reconnect(UnloadContext* context, const GrowBuffer& statement, reload_script::Escapes escapes) {
    UnloadConnection* target = context->target;
    if (target->commit() == 0) return false;
    char* text = ConnectStatementToConnString(context, statement.data, escapes);
    if (text == nullptr) {
        (void)ToolPrintMessage(context->parms->error_callback, TOOL_MSG_SQL_ERROR, statement.data);
        return false;
    }
    const int connected = target->reconnect(text, 1);
    i_cs_FreeConnString(text);
    return connected != 0 && InScriptCharset(context);
}

// One section's statements on the target: false when the file could not be
// read whole, a CONNECT failed or (without a trap frame) a statement did.
// The statements are read under the backslash rule the target's server
// reads them under: the script's settings of it followed as they run.
bool RunSection(UnloadContext* context, int section, char* buffer, size_t size, GrowBuffer* statement,
                reload_script::EscapesInForce* escapes) {
    StatementReader reader(context, buffer, size);
    if (reader.open(context->sections[section].file_name) == 0) return false;
    UnloadConnection* target = context->target;
    while (reader.next(statement, escapes->rule()) != 0) {
        const reload_script::Escapes rule = escapes->rule();
        escapes->ran(statement->data, static_cast<size_t>(statement->length));
        if (starts_with(*statement, "CONNECT")) {
            if (!Reconnect(context, *statement, rule)) return false;
            continue;
        }
        // The new database has its own files; the old ones' places may not
        // exist here.
        if (starts_with(*statement, "CREATE DBSPACE")) continue;
        DropLastLineEnd(statement);
        if (target->execute(statement->data) == 0 && target->sqlca()->code < 0) return false;
    }
    const bool whole = !reader.failed();
    reader.close();
    return whole;
}

}  // namespace

// ---- StatementReader ----

StatementReader::StatementReader(UnloadContext* context, char* buffer, size_t size)
    : context_(context), data_(buffer), size_(size) {}

int StatementReader::open(const char* file_name) {
    close();
    file_name_ = file_name;
    eof_ = error_ = false;
    line_ = 1;
    column_ = 0;
    CharLengthsForLabel(&lengths_, context_->scriptCharset);
    if (file_name == nullptr) {
        errno = ENOENT;
    } else {
        fd_ = ut_open(file_name, O_RDONLY, 0);
    }
    if (fd_ >= 0) return 1;
    (void)ToolReportFileError(file_name != nullptr ? file_name : "", 0, context_->parms->error_callback,
                              ToolMessages());
    eof_ = error_ = true;
    return 0;
}

void StatementReader::close() {
    if (fd_ >= 0) (void)ut_close(fd_);
    fd_ = -1;
    position_ = end_ = 0;
}

bool StatementReader::refill() {
    if (eof_ || fd_ < 0) return false;
    // Only the bytes not yet taken are kept: nothing is read past end_.
    std::memmove(data_, data_ + position_, end_ - position_);
    end_ -= position_;
    position_ = 0;
    const ssize_t n = ut_read_all(fd_, data_ + end_, size_ - end_);
    if (n < 0) {
        (void)ToolPrintMessage(context_->parms->error_callback, UNLOAD_MSG_SECTION_READ_ERROR,
                               file_name_ != nullptr ? file_name_ : "");
        eof_ = error_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += static_cast<size_t>(n);
    return true;
}

int StatementReader::peek() {
    if (position_ >= end_ && !refill()) return -1;
    return static_cast<unsigned char>(data_[position_]);
}

int StatementReader::take() {
    const int c = peek();
    if (c < 0) return c;
    ++position_;
    if (c == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    return c;
}

int StatementReader::next(GrowBuffer* statement, reload_script::Escapes escapes) {
    // The script's reading rules are those every reader of a script shares.
    struct Source {
        StatementReader& r;
        int peek() { return r.peek(); }
        int take() { return r.take(); }
        int column() const { return r.column_; }
    };
    struct Sink {
        GrowBuffer* out;
        void put(char byte, reload_script::Part) { out->appendChar(byte); }
    };
    statement->length = 0;
    Source in{*this};
    Sink out{statement};
    const reload_script::ScanEnd end = reload_script::StatementScan<Source, Sink>(in, out, &lengths_, escapes).next();
    if (!end.any) return 0;
    statement->terminate();
    return error_ ? 0 : 1;
}

// ---- The sections on the target ----

int ExecuteReloadSections(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    size_t size = g_first_size != 0 ? g_first_size : kReloadReadBufferSize;
    OwnedBlock buffer;
    while (size > 0 && (buffer.data = static_cast<char*>(ut_try_alloc(size))) == nullptr) size /= 2;
    if (buffer.data == nullptr) {
        (void)ToolReportAllocFailure(1, p->error_callback);
        return 0;
    }
    if (FinishSectionFiles(context) == 0) return 0;
    OwnedGrowBuffer statement;
    reload_script::EscapesInForce escapes;
    const bool data_only = p->unload_type == DB_UNLOAD_DATA_ONLY;
    // Read as the script says it must be: in its charset, under its rule,
    // whatever the target's options (its PUBLIC's, its user's own).
    if (!InScriptCharset(context) || !SetScriptRule(context, &escapes)) return 0;
    for (int section = 0; section < kUnloadSectionCount; ++section) {
        if (section == UNLOAD_SECTION_DATA) {
            if ((g_data_copy != nullptr ? g_data_copy : CopyTableData)(context) == 0) return 0;
            continue;
        }
        if (p->verbosity >= 2) (void)ReportUnloadMessage(context, p->message_callback, kSectionProgress[section], 0, nullptr);
        if (!data_only && !RunSection(context, section, buffer.data, size, &statement.buffer, &escapes)) return 0;
        if (context->target->commit() == 0) return 0;
    }
    return 1;
}

char* ConnectStatementToConnString(UnloadContext* context, const char* statement, reload_script::Escapes escapes) {
    OwnedGrowBuffer asked_text;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->scriptCharset);
    if (statement == nullptr || !read_first_literal(statement, lengths, escapes, &asked_text.buffer)) return nullptr;
    ParsedString asked, target;
    if (!asked.parse(asked_text.buffer.data) ||
        !target.parse(context->reloadConnectionString != nullptr ? context->reloadConnectionString : ""))
        return nullptr;
    // The user comes with its own password only: an encrypted password of
    // the target's user must not go with the statement's.
    for (uint16_t row : {CS_CONN_USERID, CS_CONN_PASSWORD, CS_CONN_ENCRYPTED_PASSWORD})
        std::swap(target.parms.values[row], asked.parms.values[row]);
    // The new connection reads the script in the charset it is written in.
    char none[] = "NONE";
    char* own_charset = target.parms.values[CS_CONN_CHARSET];
    target.parms.values[CS_CONN_CHARSET] = context->scriptCharset[0] != '\0' ? context->scriptCharset : none;
    const a_cs_parms view{target.parms.count, target.parms.values, target.parms.flags};
    char* built = i_cs_BuildConnString(&view);
    target.parms.values[CS_CONN_CHARSET] = own_charset;
    return built;
}

void ReloadSetReadBufferSize(size_t size) { g_first_size = size; }

void ReloadSetDataCopy(ReloadDataCopy copy) { g_data_copy = copy; }
