// The activity log's line: the login name, the message texts from the
// library's catalogue, and the append with the file's mode around it.
#include "vostras/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/ut_datetime.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_path.h"
#include "utils/unix/ut_sys.h"
#include "vostras/tool_files.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

constexpr size_t kLoginNameSize = 80;
constexpr size_t kLineSize = 256;
constexpr size_t kTimeSize = 100;  // 99 characters and the NUL
constexpr mode_t kOwnerReadWrite = 0600;
constexpr mode_t kOwnerRead = 0400;

}  // namespace

size_t FormatDateTimePicture(const char* picture, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    ut_dt_record now;
    ut_dt_now(&now);
    const size_t length = ut_dt_format(&now, buffer, size - 1, picture != nullptr ? picture : "", nullptr);
    const size_t kept = length < size - 1 ? length : size - 1;
    buffer[kept] = '\0';
    return kept;
}

int AppendActivityLog(const char* tool_name, const char* database_file) {
    if (database_file == nullptr) return 0;
    char login[kLoginNameSize];
    if (!GetLoginName(login, sizeof login)) return 0;
    // Without the tools' texts (the library not started) there is no line
    // to write.
    UTMsgCatalog* catalog = ToolMessages();
    if (catalog == nullptr) return 0;
    char line[kLineSize] = "";
    const ut_msg_arg args[] = {ut_msg_arg(login), ut_msg_arg(tool_name != nullptr ? tool_name : "")};
    (void)ut_msg_format_id_va(catalog, TOOL_MSG_AUDIT_LINE, line, sizeof line, ut_msg_arg_list{args, 2});

    char path[UT_PATH_SIZE];
    CopyWithExtension(path, database_file, "alg");
    // The log is kept read-only between appends: open it up for this one.
    if (ut_access(path, 0) == 0) (void)ut_chmod(path, kOwnerReadWrite);
    FILE* file = ut_fopen(path, "a+");
    if (file == nullptr) return 0;

    char picture[kLineSize] = "";
    (void)ut_msg_format_id(catalog, TOOL_MSG_AUDIT_TIME_PICTURE, picture, sizeof picture);
    char time_text[kTimeSize];
    (void)FormatDateTimePicture(picture, time_text, sizeof time_text);
    const bool written = fprintf(file, "%s - %s\n", time_text, line) > 0;
    const bool closed = fclose(file) == 0;
    (void)ut_chmod(path, kOwnerRead);
    return written && closed ? 1 : 0;
}
