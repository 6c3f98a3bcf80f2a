// Folding the outcome of one status block into another (cs_status.h): a
// request that reads parts of its reply into a block of their own keeps the
// first error, and an error over a warning, when the parts come together.
#include <cstring>

#include "cmdseq/cs_status.h"

void i_cs_StatusMerge(a_cmdseq_status* target, a_cmdseq_status* source) {
    if (target == nullptr || source == nullptr) return;
    if (source->code == 0 || (target->code != 0 && (target->code < 0 || source->code >= 0))) {
        i_cs_StatusFreeParms(source);
        return;
    }
    i_cs_StatusFreeParms(target);
    target->parms = source->parms;
    target->message_text = source->message_text;
    source->parms = nullptr;
    source->message_text = nullptr;
    target->code = source->code;
    memcpy(target->state, source->state, sizeof target->state);
    memcpy(target->state_odbc3, source->state_odbc3, sizeof target->state_odbc3);
    memcpy(target->state_odbc2, source->state_odbc2, sizeof target->state_odbc2);
}
