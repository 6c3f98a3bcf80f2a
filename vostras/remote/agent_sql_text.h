// The two texts the agent's database layer reads or cuts itself: the
// statement of a tracked execution (is it CREATE VARIABLE or DROP
// VARIABLE, and of which name) and an error text cut into the pieces that
// the Replication_error procedures take. Both walk the text by character
// through the client charset's table, so no piece ends inside a double-byte
// character and a trail byte is never read as a blank, and neither reads
// past the text's end.
#pragma once
#include <cstddef>

enum AgentTrackedKind : int { AGENT_TRACKED_OTHER = 0, AGENT_TRACKED_CREATE = 1, AGENT_TRACKED_DROP = 2 };

// What the statement is (leading blanks skipped, keywords in any case) and
// its variable's name: the word after VARIABLE, up to a blank, ';' or '('
// (a quoted name whole, its quotes included). A CREATE or DROP VARIABLE
// without a name is "other".
AgentTrackedKind ReadTrackedStatement(const char* text, size_t length, size_t* name_start, size_t* name_length);

// The characters of one Replication_error piece.
constexpr size_t AGENT_REPLICATION_ERROR_PIECE = 255;
// The end of the piece that starts at `from`: at most `limit` bytes on, at
// a character boundary, never past `length`, and past `from` whenever
// `from` is before `length` (a character longer than the limit goes
// whole).
size_t NextTextPiece(const char* text, size_t length, size_t from, size_t limit);
