// The code objects whose definition is SQL text in the catalogue: views
// (section 11), procedures and functions (sections 13 and 10) and triggers
// (section 14), each with its owner, comment, preserved source and
// permissions, and the COMMENT TO PRESERVE FORMAT statement every code
// object's writer shares. Catalogue texts are not trusted: names go in as
// quoted identifiers, numbers of a row as numbers or literals, definitions
// are read whole.
#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_users.h"
#include "vostras/unload/unload_writers.h"

namespace {

// A buffer freed when it goes.
struct Text {
    GrowBuffer b{};
    ~Text() { b.release(); }
    const char* c_str() {
        b.terminate();
        return b.data != nullptr ? b.data : "";
    }
};

// Closes the kind however the scope is left (the trap unwinds through it).
struct Cursor {
    UnloadConnection* connection;
    int kind;
    ~Cursor() { connection->closeCursor(kind); }
};

void to_stream(const char* bytes, size_t length, void* handle) {
    (void)fwrite(bytes, 1, length, static_cast<FILE*>(handle));
}

}  // namespace

void WritePreservedFormat(UnloadContext* context, int section, const char* sourceQuery, const char* kindWord,
                          const char* name1, const char* name2, const char* name3) {
    if (context->hasSourceColumn == 0 || sourceQuery == nullptr) return;
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_LONGDEFN;
    if (s->openCursor(k, sourceQuery) == 0) return;
    Cursor guard{s, k};
    if (s->fetch(k) != 1 || s->isNull(k, 0)) return;
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    // The source whole: whether it holds a closing brace is read from the
    // text itself as well as from the catalogue's position, since a brace
    // inside would end the braced form early.
    Text source;
    AppendColumnText(context, k, 0, &source.b);
    const size_t length = source.b.length > 0 ? (size_t)source.b.length : 0;
    const char* position = s->columnTextOrNull(k, 1);
    const bool braced = position != nullptr && strcmp(position, "0") == 0 &&
                        (length == 0 || memchr(source.b.data, '}', length) == nullptr);

    Text head;
    head.b.appendText("COMMENT TO PRESERVE FORMAT ON ");
    head.b.appendText(kindWord != nullptr ? kindWord : "");
    head.b.appendChar(' ');
    bool first = true;
    for (const char* n : {name1, name2, name3}) {
        if (n == nullptr) continue;
        if (!first) head.b.appendChar('.');
        AppendQuotedName(&head.b, n, 1);
        first = false;
    }
    head.b.appendText(braced ? " IS \n{" : " IS \n'");
    to_stream(head.b.data, (size_t)head.b.length, stream);
    if (braced) {
        if (length > 0) to_stream(source.b.data, length, stream);
        to_stream("\n}\ngo\n", 6, stream);
        return;
    }
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->connectionCharset);
    if (length > 0) WriteScriptLiteral(source.b.data, length, '\'', '\\', 0, &lengths, to_stream, stream);
    to_stream("'\ngo\n", 5, stream);
}
