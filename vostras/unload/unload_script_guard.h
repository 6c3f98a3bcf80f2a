// The writers' guard over catalogue texts that go into the reload script as
// they stand (the definitions of views, procedures, functions, triggers,
// event handlers and services; checks, defaults and computed columns inside
// a CREATE TABLE or CREATE DOMAIN): before such a text is written it is
// read back as every reader of the script reads it (reload_script_scan.h).
// A text that would not come back as written, so that a reload would stop
// at it or run statements hidden in it, is refused: reported with the
// object it belongs to, and the unload fails.
#pragma once
#include <cstddef>

#include "vostras/unload/unload_context.h"

// The charset is the label of the one the script is written in (the
// connection's), whose characters the readers step over whole.

// Whether a definition written as a statement of its own (a line feed, the
// text, "\ngo\n") comes back from the script as exactly one statement, the
// text less the blanks before it.
bool DefinitionReadsBack(const char* text, size_t length, const char* charset);

// Whether a text written inside a statement, after other text on its line,
// leaves the statement as it found it: no "go" line in it (nor one that the
// line feed after it would complete), and nothing open at its end (no
// literal, name or comment, nor a character whose later byte would be the
// writer's next), so that the statement goes on after it.
bool FragmentReadsBack(const char* text, size_t length, const char* charset);

// The object whose text was refused, reported through the error callback
// (its kind word and its names as quoted identifiers joined by full stops;
// a null name is left out); the unload's error trap is then raised. Without
// a trap frame it returns, and the caller writes nothing of the object.
void RefuseDefinition(UnloadContext* context, const char* kind, const char* name1, const char* name2,
                      const char* name3);

// WriteDefinitionFromQuery (unload_text.h) for a definition that reads back
// as it is written there: the text ReadDefinitionColumn gives (the owner
// inserted in the sections that take one) is checked, and that same text is
// written; one that does not read back is refused (RefuseDefinition with the
// kind and names). 1 when the definition was written.
int WriteGuardedDefinition(UnloadContext* context, int section, const char* query, const char* kind,
                           const char* name1, const char* name2, const char* name3);
