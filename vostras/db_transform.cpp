// DBExpand, DBCompress and DBUpgrade: whole-database transformations a
// server carries out. Expand and compress have a private engine on the
// utility database write a plain copy of a compressed file or a compressed
// copy of a database file, never over the input itself; upgrade connects to
// the running database and brings its system tables up to the server's
// version, with Java support on or off.
#include <sys/stat.h>

#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "vostra9.h"
#include "vostras/db_file.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_statement_text.h"
#include "vostras/tools_start.h"
#include "vostras/utility_connection.h"

namespace {

// Blocks from this version on may replace an existing output.
constexpr uint16_t kVersionReplace = 4;
constexpr mode_t kOwnerWriteOnly = 0200;

// What expand and compress differ in.
struct Transform {
    const char* input;
    const char* output;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;  // null for expand: it reports through the error callback only
    ToolMessageCallback confirm_callback;
    ToolMessageCallback report_callback;   // the block's message callback, for its own messages
    uint16_t version;
    bool quiet;
    bool replace;
    const char* key;
    bool expand;
};

int transform(const Transform& t) {
    UtilityConnectionScope connection(t.error_callback, t.message_callback);
    if (ToolVersionGate(t.version, t.error_callback) != TOOL_OK) return TOOL_FAILED;
    const char* input = t.input != nullptr ? t.input : "";
    const char* output = t.output != nullptr ? t.output : "";
    if (SameFile(output, input)) {
        ToolPrintMessage(t.error_callback, TOOL_MSG_OUTPUT_IS_INPUT, output);
        return TOOL_FILE_ERROR;
    }
    if (!t.quiet)
        ToolPrintMessage(t.report_callback, t.expand ? TOOL_MSG_EXPANDING : TOOL_MSG_COMPRESSING, input, output);
    struct stat st;
    if (t.version >= kVersionReplace && output[0] != '\0' && lstat(output, &st) == 0) {
        if (!t.replace && !ToolConfirmOverwrite(output, t.confirm_callback)) return TOOL_FILE_ERROR;
        (void)chmod(output, kOwnerWriteOnly);
        (void)DeleteFileOnce(output, t.error_callback, 1);
    }
    uint16_t page_size = 0;
    if (!GetDBPageSize(input, t.error_callback, &page_size, t.key)) return TOOL_FAILED;
    const bool key = t.key != nullptr && t.key[0] != '\0';
    ToolStatementText statement;
    statement.text(t.expand ? "CREATE EXPANDED DATABASE " : "CREATE COMPRESSED DATABASE ")
        .literal(output)
        .text(" FROM ")
        .literal(input)
        .text(" ");
    // The compress statement's key has no blank after it.
    if (key) statement.text("KEY ").literal(t.key).text(t.expand ? " " : "");
    char text[UT_PATH_SIZE];
    if (!BuildUtilityConnectString(connection.get(), text, sizeof text,
                                   t.expand ? kUtilityToolExpand : kUtilityToolCompress, nullptr, page_size) ||
        UtilityConnectExecute(connection.get(), text, statement.get()) != 1)
        return TOOL_FAILED;
    if (!t.quiet) ToolPrintMessage(t.report_callback, t.expand ? TOOL_MSG_EXPANDED : TOOL_MSG_COMPRESSED, output);
    return TOOL_OK;
}

}  // namespace

int DBExpand(const DBExpandParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBExpandParms& b = *block;
    return transform({b.compressed_file, b.output_file, b.error_callback, nullptr, b.confirm_callback,
                      b.message_callback, b.version, (b.flags & DB_EXPAND_QUIET) != 0,
                      (b.flags2 & DB_TRANSFORM_REPLACE) != 0, b.encryption_key, true});
}

int DBCompress(const DBCompressParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBCompressParms& b = *block;
    return transform({b.input_file, b.compressed_file, b.error_callback, b.message_callback, b.confirm_callback,
                      b.message_callback, b.version, (b.flags & DB_COMPRESS_QUIET) != 0,
                      (b.flags2 & DB_TRANSFORM_REPLACE) != 0, b.encryption_key, false});
}

namespace {

constexpr char kJavaClassesExist[] = "select if exists (select * from SYS.SYSJAVACLASS) then 1 else 0 endif";
// Java objects of users other than DBO: any of them keeps Java in use.
constexpr const char* kJavaInUse[] = {
    "select count(*) from SYS.SYSCOLUMNS c, SYS.SYSTABLE t, SYS.SYSDOMAIN d, SYS.SYSUSERPERM u WHERE c.table_id = "
    "t.table_id AND c.domain_id = d.domain_id AND d.domain_name = 'java.lang.Object' AND t.creator = u.user_id AND "
    "u.user_name != 'DBO'",
    "select count(*) from SYS.SYSPROCEDURE p, SYS.SYSUSERPERM u WHERE p.creator = u.user_id AND u.user_name != "
    "'DBO' AND proc_defn LIKE '%EXTERNAL NAME ''%'' LANGUAGE JAVA%'",
    "select count(*) from SYS.SYSJAR WHERE creator != 0",
    "select count(*) from SYS.SYSJAVACLASS WHERE creator != 0",
};

bool query_is(UtilityConnection* c, const char* select, uint32_t wanted) {
    uint32_t value = 0;
    return UtilityQueryInt(c, select, &value, 1) == 1 && value == wanted;
}

}  // namespace

int DBUpgrade(const DBUpgradeParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBUpgradeParms& b = *block;
    const bool quiet = (b.flags & DB_UPGRADE_QUIET) != 0;
    UtilityConnectionScope scope(b.error_callback, quiet ? nullptr : b.message_callback);
    UtilityConnection* c = scope.get();
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    if (UtilityConnect(c, b.connection_string != nullptr ? b.connection_string : "") != 1)
        return TOOL_CONNECT_FAILED;
    bool java_decided = (b.flags2 & DB_UPGRADE_REMOVE_JAVA) != 0;
    if (java_decided && !UtilityExecute(c, "ALTER DATABASE REMOVE JAVA", 1)) {
        if (!quiet) ToolPrintMessage(b.message_callback, TOOL_MSG_JAVA_NOT_REMOVED);
        return TOOL_FAILED;
    }
    // Java classes that nobody's objects use: the database's Java is
    // started, and when it cannot be, the upgrade leaves it off. A count that
    // cannot be read counts as in use.
    if ((b.flags2 & DB_UPGRADE_NO_JAVA_CHECK) == 0 && query_is(c, kJavaClassesExist, 1)) {
        bool unused = true;
        for (const char* count : kJavaInUse) {
            if (!query_is(c, count, 0)) {
                unused = false;
                break;
            }
        }
        if (unused && !UtilityExecute(c, "START JAVA", 0)) java_decided = true;
    }
    ToolStatementText statement;
    statement.text("ALTER DATABASE UPGRADE ");
    if ((b.flags2 & DB_UPGRADE_JAVA) != 0 || (!java_decided && query_is(c, kJavaClassesExist, 1))) {
        if (b.jdk_version != nullptr && b.jdk_version[0] != '\0')
            statement.text("JAVA JDK ").literal(b.jdk_version).text(" ");
        else
            statement.text("JAVA ON ");
    } else {
        statement.text("JAVA OFF ");
    }
    statement.text((b.flags2 & DB_UPGRADE_JORVALDE) != 0 ? "JORVALDE ON " : "JORVALDE OFF ");
    const bool upgraded = UtilityExecute(c, statement.get(), 1) != 0;
    if (!quiet) ToolPrintMessage(b.message_callback, upgraded ? TOOL_MSG_UPGRADED : TOOL_MSG_UPGRADE_FAILED);
    UtilityDisconnect(c);
    return upgraded ? TOOL_OK : TOOL_FAILED;
}
