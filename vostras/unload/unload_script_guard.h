// The writers' guard over catalogue texts that go into the reload script as
// they stand (the definitions of views, procedures, functions, triggers,
// event handlers and services; checks, defaults and computed columns inside
// a CREATE TABLE or CREATE DOMAIN; article conditions of publications;
// event conditions and schedules): before such a text is written it is read
// back as the script's readers and the server read it (reload_script_scan.h),
// in the script's charset, under each backslash rule (Escape_character On
// and Off), with the server's own statement separators (";" outside
// compound statements).
// The script sets the rule right before every text whose reading depends on
// it: a text that comes back whole under one rule only goes under that one;
// one both rules read alike but whose literal holds a backslash (its value
// depends on the rule it was made under, which no catalogue keeps) goes
// under the rule of the other texts of its statement, else under the
// source's (PUBLIC's), and is named in a warning that says so. A text that
// comes back whole under no rule, or under both with different readings,
// cannot be told: what it belongs to is left out of the script (the object,
// or the default or check inside a table or domain, so that the rest still
// reloads) and named in a warning; the unload goes on and succeeds.
#pragma once
#include <cstddef>
#include <cstdio>

#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_context.h"

// Under which backslash rule a text comes back from the script as written.
enum class ReadBackRule : unsigned char {
    either,  // both rules read it alike
    // Both rules find the same literals, names and comments, but a literal
    // holds a backslash, whose value the rule decides: written under the
    // source database's rule (PUBLIC's Escape_character).
    alike,
    on,    // only Escape_character On
    off,   // only Escape_character Off
    none,  // no rule, or both with different readings
};

// The rule under which all of two texts of one statement read back.
ReadBackRule BothReadBack(ReadBackRule a, ReadBackRule b);

// The rule a statement goes under: alike becomes the source database's
// rule (read once per run), on or off; either of the others stays.
ReadBackRule RuleToWrite(UnloadContext* context, ReadBackRule rule);

// The charset is the label of the one the script is written in (the
// connection's), whose characters the readers step over whole.

// How a definition written as a statement of its own (a line feed, the
// text, "\ngo\n") comes back from the script as exactly one statement, the
// text less the blanks before it, that the server reads as one statement.
ReadBackRule DefinitionReadBack(const char* text, size_t length, const char* charset);

// How a text written inside a statement, after other text on its line,
// leaves the statement as it found it: no "go" line in it (nor one that the
// line feed after it would complete), no ";" that ends the statement for
// the server, and nothing open at its end (no literal, name or comment, nor
// a character whose later byte would be the writer's next), so that the
// statement goes on after it.
ReadBackRule FragmentReadBack(const char* text, size_t length, const char* charset);

// The object (or the part of one) whose text cannot be told, reported as
// a warning through the error callback (its kind words and its names as
// quoted identifiers joined by full stops; a null name is left out). The
// caller writes nothing of it; the unload goes on and its result is not
// changed.
void LeaveOutDefinition(UnloadContext* context, const char* kind, const char* name1, const char* name2,
                        const char* name3);

// The warning for an object written with a text both rules read alike but
// whose literal holds a backslash: it names the object and the rule (on or
// off) its statement is written under.
void WarnRulePinned(UnloadContext* context, ReadBackRule rule, const char* kind, const char* name1,
                    const char* name2, const char* name3);

// The statement text into the section under the rule: after the setting of
// the rule right before it when its reading depends on the rule, and,
// after a text written for Off, the setting back to the rule the script's
// own texts are written for (On).
void WriteUnderRule(UnloadContext* context, int section, ReadBackRule rule, const char* text, size_t length);

// A statement that a writer puts into its section piece by piece while the
// catalogue texts inside it are checked: the section's output is held until
// finish() writes it under the rule every text read back under; a refused
// one, or a statement left unfinished (the trap unwinding through it), is
// dropped and the section's output goes on where it was.
class HeldStatement {
public:
    HeldStatement(UnloadContext* context, int section);
    ~HeldStatement();
    HeldStatement(const HeldStatement&) = delete;
    HeldStatement& operator=(const HeldStatement&) = delete;

    // The object the statement makes, for the warning about a rule pinned.
    void name(const char* kind, const char* name1, const char* name2 = nullptr, const char* name3 = nullptr);
    // A text the statement may do without (a default or a check): true when
    // it reads back under a rule the statement can be written under, which
    // then holds for the statement; false (the statement unchanged) when
    // the writer must leave it out.
    bool admit(ReadBackRule rule);
    bool admitFragment(const char* text);
    // A text the statement cannot do without: false when the statement can
    // no longer be read back under any rule, which refuses it.
    bool under(ReadBackRule rule);
    // A catalogue text inside the statement (null: none), as under().
    bool fragment(const char* text);
    // A text the writer puts into the statement as an escaped literal
    // (null: none): one that holds an escape then (a backslash, a control
    // byte) reads back under On only.
    bool literal(const char* text);
    bool refused() const { return rule_ == ReadBackRule::none; }
    // Writes what was held under the rule (and warns when a text of it was
    // alike under both rules); nothing when refused.
    void finish();

private:
    void restore();
    UnloadContext* context_;
    int section_;
    FILE* saved_ = nullptr;
    FILE* held_ = nullptr;
    GrowBuffer bytes_{};  // what was held
    GrowBuffer object_{};  // kind, NUL, up to three names each NUL-ended
    ReadBackRule rule_ = ReadBackRule::either;
    bool alike_ = false;  // some text of it reads alike under both rules
};

// WriteDefinitionFromQuery (unload_text.h) for a definition that reads back
// as it is written there: the text ReadDefinitionColumn gives (the owner
// inserted in the sections that take one) is checked, and that same text is
// written under its rule; one that cannot be told is left out
// (LeaveOutDefinition with the kind and names). Within a held statement
// (the definition ends a statement the writer began) the rule is the
// statement's, and a definition that does not read back under it leaves
// the statement out. 1 when the definition was written.
int WriteGuardedDefinition(UnloadContext* context, int section, const char* query, const char* kind,
                           const char* name1, const char* name2, const char* name3, HeldStatement* within = nullptr);
