// Connection strings parsed into the caller's parameter record and given
// back (tamso9.h). The record is the keyword parser's set (ut_keywords.h)
// under its public name; the fields are handed across one by one.
#include "esql/esql.h"
#include "utils/ut_keywords.h"

namespace {

void to_public(const a_cs_parms& set, a_db_string_parms* out) {
    out->count = set.count;
    out->values = set.values;
    out->flags = set.flags;
}

// db_parse_string_parms_ex, called by both parse exports here.
int parse(const char* text, a_db_string_parms* parms) {
    a_cs_parms set{};
    const int code = i_cs_ParseConnString(text != nullptr ? text : "", &set);
    // Without a record the caller only learns whether the text parses.
    if (parms != nullptr) to_public(set, parms);
    else i_cs_FreeParms(&set);
    return code;
}

}  // namespace

ZRV_EXPORT int db_parse_string_parms_ex(const char* text, a_db_string_parms* parms) { return parse(text, parms); }

ZRV_EXPORT int db_parse_string_parms(const char* text, a_db_string_parms* parms) {
    return parse(text, parms) == CS_PARSE_OK ? 1 : 0;
}

ZRV_EXPORT int db_free_string_parms(a_db_string_parms* parms) {
    if (parms == nullptr) return 1;
    a_cs_parms set{parms->count, parms->values, parms->flags};
    i_cs_FreeParms(&set);
    to_public(set, parms);
    return 1;
}
