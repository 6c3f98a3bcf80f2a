// The request status block and the row rule by which error-table rows enter
// it.
#include "cmdseq/cs_status.h"

#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_env.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_msg.h"

namespace {

constexpr char kNoState[6] = "00000";
// Warning states (classes 00 to 02) pack to at most this.
constexpr uint32_t kHighestWarningState = 0x80000;

UTMsgCatalog* env_messages(const a_cmdseq_env* env) { return env != nullptr ? env->messages : nullptr; }

// Resets only the outcome: code, the three states, parameters and text. Owner, env, messages and
// cursors_changed stay as they were, so a cursors_changed set earlier survives i_cs_StatusReset.
// Both owned pointers must be null or valid heap blocks on entry, because they are freed first.
void clear_outcome(a_cmdseq_status* block) {
    i_cs_StatusFreeParms(block);
    block->code = 0;
    memcpy(block->state, kNoState, sizeof kNoState);
    memcpy(block->state_odbc3, kNoState, sizeof kNoState);
    memcpy(block->state_odbc2, kNoState, sizeof kNoState);
}

}  // namespace

void i_cs_StatusInit(a_cmdseq_env* env, a_cmdseq_status* block, void* owner) {
    if (block == nullptr) return;
    block->owner = owner;
    block->env = env;
    block->cursors_changed = 0;
    block->messages = env_messages(env);
    // Both pointers must be null before clear_outcome, which would otherwise free whatever an
    // uninitialised block happened to hold. For the same reason, calling this on a block that
    // still owns parameters or text leaks them.
    block->parms = nullptr;
    block->message_text = nullptr;
    clear_outcome(block);
}

void i_cs_StatusReset(a_cmdseq_status* block, const a_cmdseq_conn* conn) {
    if (block == nullptr) return;
    clear_outcome(block);
    if (conn != nullptr && (conn->flags & CS_CONN_CONNECTED)) block->messages = conn->catalog;
    else block->messages = env_messages(block->env);
}

void i_cs_FreeParmList(a_cmdseq_status_parm* list) {
    while (list != nullptr) {
        a_cmdseq_status_parm* next = list->next;
        ut_free(list);
        list = next;
    }
}

void i_cs_StatusFreeParms(a_cmdseq_status* block) {
    if (block == nullptr) return;
    i_cs_FreeParmList(block->parms);
    block->parms = nullptr;
    ut_free(block->message_text);
    block->message_text = nullptr;
}

// Drops the pointer without freeing the catalog. A later i_cs_StatusReset attaches one again.
void i_cs_StatusDetachMessages(a_cmdseq_status* block) {
    if (block != nullptr) block->messages = nullptr;
}

void i_cs_StatusAddParm(a_cmdseq_status* block, const char* text) {
    if (block == nullptr) return;
    if (text == nullptr) text = "";
    const size_t len = strlen(text);
    // Node and text share one allocation, so a single ut_free releases both: "abc" takes the
    // node's size plus 4 bytes, the NUL included.
    auto* node = static_cast<a_cmdseq_status_parm*>(ut_try_alloc(sizeof(a_cmdseq_status_parm) + len + 1));
    if (node == nullptr) {
        // A list with a parameter missing would fill the wrong placeholders.
        i_cs_FreeParmList(block->parms);
        block->parms = nullptr;
        return;
    }
    node->next = nullptr;
    memcpy(node->text(), text, len + 1);
    // Walks the links rather than the nodes, so an empty list needs no special case and the
    // parameters keep the order in which they were added.
    a_cmdseq_status_parm** at = &block->parms;
    while (*at != nullptr) at = &(*at)->next;
    *at = node;
}

void i_cs_StatusMove(a_cmdseq_status* source, a_cmdseq_status* target) {
    // Moving a block onto itself must stop here, since freeing the target's lists would free the
    // source's too.
    if (source == nullptr || target == nullptr || source == target) return;
    i_cs_StatusFreeParms(target);
    *target = *source;
    // The struct copy left both blocks pointing at the same heap memory; clearing the source
    // leaves one owner. Its code and states remain.
    source->parms = nullptr;
    source->message_text = nullptr;
}

void i_cs_StatusTake(a_cmdseq_status* target, a_cmdseq_status* source) { i_cs_StatusMove(source, target); }

// With code 100 held, a row whose state is 0x80001 gets in and one at 0x80000 does not; with -95
// held, no row does.
int i_cs_StatusRowApplies(const a_cmdseq_status* block, const a_cmdseq_error* row) {
    if (block == nullptr || row == nullptr) return 0;
    if (block->code == 0) return 1;
    return block->code > 0 && static_cast<uint32_t>(row->state) > kHighestWarningState;
}

int i_cs_SetStatusRow(a_cmdseq_status* block, const a_cmdseq_error* row) {
    if (!i_cs_StatusRowApplies(block, row)) return 0;
    // Parameters of the replaced warning would otherwise fill the placeholders of the new row's
    // message.
    i_cs_StatusFreeParms(block);
    block->code = row->code;
    i_cs_UnpackState(row->state, block->state);
    i_cs_UnpackState(row->state_odbc3, block->state_odbc3);
    i_cs_UnpackState(row->state_odbc2, block->state_odbc2);
    return 1;
}

int i_cs_SetStatusCode(a_cmdseq_status* block, int32_t code) {
    // A code without a row yields null, which the row rule refuses, so the block stays unchanged
    // and the result is 0.
    return i_cs_SetStatusRow(block, db_find_error_by_code(code));
}

void i_cs_SetParmError(a_cmdseq_env* env, a_cmdseq_status* block, const a_cs_parms* parms, int code) {
    if (block == nullptr || code == CS_PARSE_OK) return;
    char text[CS_PARM_ERROR_TEXT_SIZE] = "";
    i_cs_ParmErrorMessage(code, parms, env_messages(env), text, sizeof text);
    i_cs_SetStatusCode(block, code == CS_PARSE_NO_DSN ? CS_ERR_DATA_SOURCE : CS_ERR_PARSE_ERROR);
    i_cs_StatusAddParm(block, text);
}
