// A client error as the JNI logon functions report it to Java
// (esql_jni.h): the exception class chosen by code and the message made
// from the error table.
#include <cstring>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_table.h"
#include "cmdseq/cs_status.h"
#include "esql/esql_jni.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"

namespace {

struct ClassOfCodes {
    const char* name;
    int32_t codes[9];  // 0 ends a shorter list
};

const ClassOfCodes kClasses[] = {
    {DB_JNI_PACKAGE "EngineStartException",
     {CS_ERR_OUT_OF_MEMORY, CS_ERR_SERVER_NOT_FOUND, CS_ERR_SERVER_ALREADY_RUNNING, CS_ERR_DATABASE_NAME_REQUIRED,
      CS_ERR_ENGINE_START_86, CS_ERR_BAD_DATABASE_FILE, CS_ERR_SERVER_START_FAILED, CS_ERR_ENGINE_START_78,
      CS_ERR_NOTHING_TO_START}},
    {DB_JNI_PACKAGE "CommException",
     {CS_ERR_CHARSET_NOT_SUPPORTED, CS_ERR_CONNECTION_ERROR, CS_ERR_PROTOCOL_MISMATCH, CS_ERR_COMMUNICATION_ERROR}},
    {DB_JNI_PACKAGE "NoUserOrPWDException", {CS_ERR_NO_USER_OR_PASSWORD}},
    {DB_JNI_PACKAGE "ParseException", {CS_ERR_PARSE_ERROR}},
    {DB_JNI_CHAR_LANG_WARNING,
     {CS_WARN_CHARSET_UNAVAILABLE, CS_WARN_CHARSET_SUBSTITUTED, CS_WARN_LANGUAGE_SUBSTITUTED,
      CS_WARN_LANGUAGE_UNAVAILABLE_FOR_CHARSET}},
};

// The parameters back to back, each with its NUL, in at most `size` bytes;
// the one that does not fit is cut and still ends with its NUL.
size_t join_parms(const a_cmdseq_status_parm* parm, char* block, size_t size) {
    size_t used = 0;
    for (; parm != nullptr && used + 1 < size; parm = parm->next) {
        size_t n = strlen(parm->text());
        if (used + n + 1 > size) n = size - used - 1;
        memcpy(block + used, parm->text(), n);
        used += n;
        block[used++] = '\0';
    }
    return used;
}

}  // namespace

const char* db_jni_exception_class(int32_t code) {
    if (code == 0) return nullptr;
    for (const ClassOfCodes& c : kClasses)
        for (const int32_t listed : c.codes)
            if (listed != 0 && listed == code) return c.name;
    return DB_JNI_PACKAGE "CmdSeqException";
}

int db_jni_exception(const a_cmdseq_status* status, char* message, size_t size, const char** class_name,
                     int* warning) {
    if (message != nullptr && size != 0) message[0] = '\0';
    *class_name = nullptr;
    *warning = 0;
    if (status == nullptr || status->code == 0) return 0;
    UTMsgCatalog* catalog = status->messages;
    if (catalog == nullptr && status->env != nullptr) catalog = status->env->messages;
    const a_cmdseq_error* row = db_find_error_by_code(status->code);
    if (row != nullptr) {
        char block[DB_JNI_PARM_BLOCK_MAX];
        const size_t length = join_parms(status->parms, block, sizeof block);
        ut_msg_format_id_block(catalog, row->message_id, message, size, block, length);
    } else {
        ut_msg_format_id(catalog, DB_MSG_JNI_NO_TEXT_FOR_CODE, message, size, status->code);
    }
    *class_name = db_jni_exception_class(status->code);
    if (strcmp(*class_name, DB_JNI_CHAR_LANG_WARNING) == 0) {
        *warning = 1;
        return 0;
    }
    return 1;
}
