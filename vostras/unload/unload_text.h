// The reload script's small text writers: catalogue text turned into script
// literals, owner-qualified definitions, comments, hexadecimal values and
// the fields of the data files, so that every statement of the script quotes
// and escapes alike. They write into a section (unload_sections.h), a
// GrowBuffer or a data file, and read long column values of the unload
// connection whole, piece by piece. The byte loops are the shared literal
// writers of vostras/tool_text.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vostras/tool_text.h"
#include "vostras/unload/unload_context.h"

class CollationTable;
struct GrowBuffer;

// A piece of a long value read through get-data.
constexpr size_t kUnloadPieceSize = 32760;

// Each text converted from the connection's charset to the message
// catalogue's, then the message through ToolPrintMessage: its result.
int ReportUnloadMessage(UnloadContext* context, ToolMessageCallback callback, int32_t id, int count,
                        const char* const* texts);
// 1 when the byte begins a two-byte character of the charset label.
int IsLeadByte(unsigned char byte, const char* label);

// The script-literal escaping under the connection's charset label: a
// two-byte character as it is, the escape and the quote twice, bytes below
// 0x20 as \xHH.
void WriteEscapedText(UnloadContext* context, int section, const char* text, char quote, char escape);
void WriteQuotedText(UnloadContext* context, int section, const char* text, char quote, char escape);
void AppendQuotedText(UnloadContext* context, GrowBuffer* buffer, const char* text, char quote, char escape);

// The data-file escaping of one value (WriteEscapedLiteral) with the
// character lengths of the collation's classes (null: the client charset's).
void WriteEscapedValue(const void* bytes, size_t length, const char* quote, char escape, int write_quotes,
                       int double_quote, ToolOutputFunction output, void* handle, const CollationTable* table);
// One field of a data-file row from the current row of the kind: nothing for
// NULL, 0x and hexadecimal digits for binary ('' when empty), else the value
// in apostrophes, escaped. False when a write to the file failed or fell
// short.
[[nodiscard]] bool WriteDataValue(UnloadContext* context, FILE* file, int kind, int column, char escape,
                                  const CollationTable* table);

// A new text (ut_free) with the created object's name qualified by the owner
// as a quoted identifier; the text unchanged when it names no procedure,
// view or function, or one already qualified. The text is read as the
// script's readers read it (reload_script_scan.h): no keyword or name counts
// inside a literal, a quoted, bracketed or back-quoted name, or a comment.
char* InsertOwnerName(UnloadContext* context, const char* definition, const char* owner);
// A definition as a plain definition column is written, between the line
// feed before it and the "\ngo\n" after it: with an owner, the owner
// inserted (InsertOwnerName) into the text up to a NUL inside it and the
// rest as it is; without one (null), the text as it is. Appended to the
// buffer, which is then terminated.
void AppendDefinitionAsWritten(UnloadContext* context, const char* text, size_t length, const char* owner,
                               GrowBuffer* out);
// A plain definition column read whole and appended as it is written
// (AppendDefinitionAsWritten), with the owner from column 1 of the row in
// sections 10, 11 and 13 (functions, views and procedures); false, and
// nothing appended, when it is NULL. The writers' guard checks this text.
bool ReadDefinitionColumn(UnloadContext* context, int section, int kind, int column, GrowBuffer* out);
// A plain definition into the section: a line feed, the text, "\ngo\n".
void WriteDefinitionText(UnloadContext* context, int section, const char* text, size_t length);
// A long definition column: plain (ReadDefinitionColumn, then
// WriteDefinitionText), or as a comment body (escaped when asked, no
// terminator).
void WriteDefinitionColumn(UnloadContext* context, int section, int kind, int column, int comment_body,
                           int escape);
// COMMENT ON <word> "n1"."n2"."n3" IS '<column>' (names after the first may be null).
void WriteCommentOn(UnloadContext* context, int section, int kind, int column, const char* word,
                    const char* name1, const char* name2, const char* name3);
// The binary column as 0x and hexadecimal digits; with a variable name as
// set statements of at most 1000 bytes each, joined by ||.
void WriteHexColumn(UnloadContext* context, int section, int kind, int column, const char* variable);
// The whole column appended and the buffer terminated.
void AppendColumnText(UnloadContext* context, int kind, int column, GrowBuffer* buffer);
// The bytes written into the file (0 without a file).
size_t WriteBytes(const void* bytes, size_t length, FILE* file);
void AppendBytes(const void* bytes, size_t length, GrowBuffer* buffer);
// Setuser lines when the owner differs from the last one switched to: 1
// when written.
int SwitchOwner(UnloadContext* context, int section, const char* owner, const char* fallback_user);
// 1 when the name is in the null-terminated list, case-insensitively.
int IsNameInList(const char* name, const char* const* list);
// The query's first row's column 0 as a plain definition: 1 when there was
// a row with a definition, 0 when none was written.
int WriteDefinitionFromQuery(UnloadContext* context, int section, const char* query);
void WriteHexColumnFromQuery(UnloadContext* context, int section, const char* query, const char* variable);
// A number of a catalogue row into a query: as it is when it is one (an
// optional minus and digits), else as a literal, so a row's text cannot
// add to the query.
void AppendCatalogueNumber(GrowBuffer* out, const char* text);
// 1 when the definition of the catalogue row would gain an owner.
int DefinitionLacksOwner(UnloadContext* context, const char* table, const char* id_column,
                         const char* definition_column, const char* id);
