// DBCollate (vostra9.h): a collation out of a database into a definition
// file, or a definition file into the SQL script that installs it. The work
// runs under the error trap: every failure is reported where it happens and
// raises the trap with 1. What outlives an abandoned step (the output file,
// a mapping record) hangs on the job, which DBCollate releases after the
// trap returns. The tables come from the database's order value through a
// CollationTable (collation_info.h), the text from the writers
// (collation_file.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tamso9.h"
#include "utils/ut_collation.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/collation_file.h"
#include "vostras/collation_info.h"
#include "vostras/collations.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"
#include "vostras/tools_start.h"

static_assert(DB_COLLATE_EMPTY_POSITIONS == COLLATION_WRITE_EMPTY_POSITIONS &&
                  DB_COLLATE_HIGH_AS_HEX == COLLATION_WRITE_HIGH_AS_HEX,
              "the block's writing flags are the sort-order writer's");

namespace {

constexpr char kInternalLabel[] = "internal";
constexpr char kInternalName[] = "internal, based on CP850";
// The select's buffers: labels of up to 12 characters, names of 129,
// mapping labels of 128.
constexpr size_t kLabelChars = 12;
constexpr size_t kNameChars = 129;
constexpr size_t kMappingChars = 128;
// A label the block gives longer than this cannot be in the catalogue.
constexpr size_t kLabelInputMax = 255;
// Blocks of this version and below end before the definition file.
constexpr uint16_t kNoDefinitionFile = 14;
constexpr size_t kCommentSize = 256;
constexpr size_t kErrorTextSize = 256;

struct Job {
    const DBCollateParms* block;
    SQLCA* ca = nullptr;
    FILE* file = nullptr;                       // closed by DBCollate
    const CollationMapping* mapping = nullptr;  // freed by DBCollate

    const char* output_name() const { return block->output_file != nullptr ? block->output_file : ""; }
    CollationOutput output() const { return CollationOutput{file, output_name(), block->error_callback}; }
};

[[noreturn]] void sql_failure(const Job& job) {
    ToolReportSqlError(job.ca, job.block->error_callback);
    RaiseErrorTrap(1);
}

void open_output(Job& job) {
    job.file = fopen(job.output_name(), "wb");
    if (job.file != nullptr) return;
    ToolReportFileError(job.output_name(), TOOL_FILE_WRITE, job.block->error_callback, ToolMessages());
    RaiseErrorTrap(1);
}

void mapping_or_trap(Job& job, CollationMapping* made) {
    if (made == nullptr) {
        ToolReportAllocFailure(sizeof(CollationMapping), job.block->error_callback);
        RaiseErrorTrap(1);
    }
    job.mapping = made;
}

// Each writer raises the trap itself when a write fails.
void write_definition(Job& job, const char* label, const char* name, const CollationTable& table) {
    uint8_t order[COLLATION_ORDER_WITH_CLASSES];
    CollationOrderValue(table, order);
    open_output(job);
    const CollationOutput out = job.output();
    const unsigned flags = job.block->flags & (COLLATION_WRITE_EMPTY_POSITIONS | COLLATION_WRITE_HIGH_AS_HEX);
    if (!WriteCollationHeader(out, label, name, job.mapping) || !WriteSortOrder(out, order, flags) ||
        !WriteEncodings(out, order + COLLATION_CLASSES_OFFSET) ||
        !WriteProperties(out, order + COLLATION_CLASSES_OFFSET)) {
        RaiseErrorTrap(1);
    }
}

void announce(const Job& job, const char* label, const char* name) {
    if ((job.block->flags & DB_COLLATE_QUIET) == 0)
        ToolPrintMessage(job.block->message_callback, TOOL_MSG_COLLATION_EXTRACTING, label, name);
}

void extract_internal(Job& job) {
    job.mapping = FindCollationMapping(kInternalLabel);
    announce(job, kInternalLabel, kInternalName);
    CollationTable table;
    (void)LoadCollationOrder(&table, nullptr, 0, 0);
    write_definition(job, kInternalLabel, kInternalName, table);
}

// The database's default collation: false when it has none (NULL, or no
// SYSINFO row), which means the internal one.
bool default_label(const Job& job, ToolVarying<kLabelChars>& label) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT, ToolVarying<kLabelChars>::kSqlLength}};
    ToolStaticSqlda<1> out(kOut);
    int16_t null = 0;
    out.bind(0, &label, &null);
    if (!ToolSqlSelectRow(job.ca, "SELECT default_collation\n FROM SYS.SYSINFO", nullptr, out.get()))
        sql_failure(job);
    return job.ca->code != 100 && null >= 0;
}

// The mapping of a label the static table lacks, from SYSCOLLATIONMAPPINGS
// when the database has the table and a row for the label.
void database_mapping(Job& job, const char* label, SQLDA* input) {
    if (!HasCollationMappings(job.ca)) return;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT, ToolVarying<kMappingChars>::kSqlLength},
                                          {SQLDA_VARTEXT, ToolVarying<kMappingChars>::kSqlLength},
                                          {SQLDA_VARTEXT, ToolVarying<kMappingChars>::kSqlLength},
                                          {SQLDA_VARTEXT, ToolVarying<kMappingChars>::kSqlLength}};
    ToolStaticSqlda<4> out(kOut);
    ToolVarying<kMappingChars> texts[4];
    int16_t nulls[4] = {};
    for (size_t i = 0; i < 4; ++i) out.bind(i, &texts[i], &nulls[i]);
    if (!ToolSqlSelectRow(job.ca,
                          "SELECT cs_label, so_case_label, so_caseless_label, jdk_label\n"
                          " FROM SYS.SYSCOLLATIONMAPPINGS\n WHERE collation_label = :clabel",
                          input, out.get())) {
        sql_failure(job);
    }
    if (job.ca->code == 100) return;
    const char* values[4];
    for (size_t i = 0; i < 4; ++i) values[i] = nulls[i] < 0 ? nullptr : texts[i].text();
    mapping_or_trap(job, NewCollationMapping(label, values[0], values[1], values[2], values[3]));
}

void extract_database(Job& job) {
    const char* requested = job.block->collation_label;
    ToolVarying<kLabelChars> given;
    if (requested == nullptr) {
        if (!default_label(job, given)) return extract_internal(job);
        requested = given.text();
    }
    if (ut_stricmp(requested, kInternalLabel) == 0) return extract_internal(job);

    const size_t requested_length = strlen(requested);
    if (requested_length > kLabelInputMax) {
        ToolPrintMessage(job.block->error_callback, TOOL_MSG_COLLATION_NOT_FOUND, requested);
        RaiseErrorTrap(1);
    }
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 1}};
    ToolStaticSqlda<1> in(kIn);
    in.var(0).length = static_cast<int16_t>(requested_length + 1);
    in.bind(0, const_cast<char*>(requested));

    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT, ToolVarying<kLabelChars>::kSqlLength},
                                          {SQLDA_VARTEXT, ToolVarying<kNameChars>::kSqlLength},
                                          {SQLDA_VARBINARY, ToolVarying<COLLATION_ORDER_WITH_CLASSES>::kSqlLength}};
    ToolStaticSqlda<3> out(kOut);
    ToolVarying<kLabelChars> label;
    ToolVarying<kNameChars> name;
    ToolVarying<COLLATION_ORDER_WITH_CLASSES> order;
    int16_t label_null = 0, name_null = 0, order_null = 0;
    out.bind(0, &label, &label_null);
    out.bind(1, &name, &name_null);
    out.bind(2, &order, &order_null);
    if (!ToolSqlSelectRow(job.ca,
                          "SELECT collation_label, collation_name, collation_order\n FROM SYS.SYSCOLLATION\n"
                          " WHERE collation_label = :clabel",
                          in.get(), out.get())) {
        sql_failure(job);
    }
    if (job.ca->code == 100) {
        ToolPrintMessage(job.block->error_callback, TOOL_MSG_COLLATION_NOT_FOUND, requested);
        RaiseErrorTrap(1);
    }
    const char* found_label = label_null < 0 ? requested : label.text();
    const char* found_name = name_null < 0 ? "" : name.text();

    job.mapping = FindCollationMapping(found_label);
    if (job.mapping == nullptr) database_mapping(job, found_label, in.get());
    announce(job, found_label, found_name);

    // A value longer than the buffer arrives cut; its indicator has the
    // whole length (and the length word), which decides.
    size_t length = order_null < 0 ? 0 : order.size();
    if (order_null > 0) length = static_cast<size_t>(order_null) - sizeof order.length;
    CollationTable table;
    if (!LoadCollationOrder(&table, order.data(), length, 0)) {
        ToolPrintMessage(job.block->error_callback, TOOL_MSG_COLLATION_ORDER_LENGTH, static_cast<uint32_t>(length));
        RaiseErrorTrap(1);
    }
    write_definition(job, found_label, found_name, table);
}

void extract(void* argument) {
    Job& job = *static_cast<Job*>(argument);
    const int32_t probe = ProbeCollationTable(job.ca);
    if (probe < 0) sql_failure(job);
    if (probe == 100) return extract_internal(job);
    extract_database(job);
}

const char* block_text(const uint8_t* data, size_t offset) { return reinterpret_cast<const char*>(data + offset); }

void write_script(void* argument) {
    Job& job = *static_cast<Job*>(argument);
    uint8_t data[DB_COLLATION_BLOCK_SIZE] = {};
    // Quiet also spares the warnings about characters the file leaves out.
    const uint8_t parse_flags = (job.block->flags & DB_COLLATE_QUIET) != 0 ? DB_COLLATION_NO_UNASSIGNED_WARNINGS : 0;
    const DBCollationParseParms parms{VOSTRAS_INTERFACE_VERSION, job.block->definition_file, data,
                                      job.block->error_callback, job.block->message_callback, parse_flags};
    if (DBParseCollation(&parms) != TOOL_OK) RaiseErrorTrap(1);
    open_output(job);
    char comment[kCommentSize] = "";
    if (UTMsgCatalog* catalog = ToolMessages())
        ut_msg_format_id(catalog, TOOL_MSG_COLLATION_SCRIPT_COMMENT, comment, sizeof comment);
    const CollationOutput out = job.output();
    if (!WriteCollationComment(out, comment)) RaiseErrorTrap(1);
    const char* label = block_text(data, DB_COLLATION_LABEL_OFFSET);
    mapping_or_trap(job, NewCollationMapping(label, block_text(data, DB_COLLATION_CS_LABEL_OFFSET),
                                             block_text(data, DB_COLLATION_CASE_LABEL_OFFSET),
                                             block_text(data, DB_COLLATION_CASELESS_LABEL_OFFSET),
                                             block_text(data, DB_COLLATION_JDK_LABEL_OFFSET)));
    if (!WriteCollationScript(out, COLLATION_SCRIPT_ID, label, block_text(data, DB_COLLATION_NAME_OFFSET),
                              data + DB_COLLATION_ORDER_OFFSET, DB_COLLATION_ORDER_SIZE, job.mapping, 1)) {
        RaiseErrorTrap(1);
    }
}

// Closes the output: a close that fails after work that did not is a
// failed write too.
int close_output(Job& job, int status) {
    if (job.file == nullptr) return status;
    const int closed = fclose(job.file);
    job.file = nullptr;
    if (closed == 0 || status != 0) return status;
    const int error = errno;
    char reason[kErrorTextSize];
    ToolPrintMessage(job.block->error_callback, TOOL_MSG_COLLATION_WRITE_FAILED, job.output_name(),
                     ToolErrnoText(error, reason, sizeof reason));
    return 1;
}

}  // namespace

extern "C" int DBCollate(const DBCollateParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    if (ToolVersionGate(block->version, block->error_callback) != 0) return TOOL_FAILED;
    Job job{block};
    if ((block->flags & DB_COLLATE_REPLACE) == 0 && GetPathKind(job.output_name()) != TOOL_PATH_UNKNOWN &&
        !ToolConfirmOverwrite(job.output_name(), block->confirm_callback)) {
        return TOOL_FAILED;
    }
    int status = 0;
    if (block->version > kNoDefinitionFile && block->definition_file != nullptr) {
        status = RunUnderErrorTrap(write_script, &job);
    } else {
        SQLCA ca{};
        StartDatabaseParms start{};
        start.version = VOSTRAS_INTERFACE_VERSION;
        const int started = StartDatabaseWithCA(&start, &ca, block->connection_string, block->error_callback);
        if (started != TOOL_OK) return started;
        job.ca = &ca;
        status = RunUnderErrorTrap(extract, &job);
        StopDatabase(&start);
    }
    FreeCollationMapping(job.mapping);
    status = close_output(job, status);
    return status == 0 ? TOOL_OK : TOOL_FAILED;
}
