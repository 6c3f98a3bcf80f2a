// The reload-script writers the unload sequence calls, in the order and
// under the conditions of RunUnloadSequence (unload_sequence.h), and the
// extraction's set-up and publisher check. Each writer reads the catalogue
// through the context's source connection and writes into the sections
// (unload_sections.h); a failure is reported where it happens and either
// raises the error trap or leaves a status in the context. Writers the
// library does not hold yet write nothing. An observer sees every call, in
// order, before the writer runs: the sequence's tests read the order there.
#pragma once

#include "vostras/unload/unload_context.h"

class CollationTable;

// Sections 0, 4 and 22: users, groups, authorities, memberships, passwords.
void WriteUsers(UnloadContext* context, const char* dbaName, const char* dbaPassword);
// Section 19.
void WriteIntegratedLogins(UnloadContext* context);
// Section 5: remote servers, their capabilities and external logins
// (unload_database.cpp, as are dbspaces, options, the synchronisation
// server's properties and the messaging repository).
void WriteRemoteServers(UnloadContext* context);
// Section 3.
void WriteJavaClasses(UnloadContext* context, const char* dbaName, const char* dbaPassword);
// Sections 2, 6 to 9, 12 to 14: the tables and what hangs on them. The
// server directory is given only to a server-side unload; the collation
// (or null) is the database's when its charset is the connection's.
void WriteTables(UnloadContext* context, const char* dataDirectory, const char* serverDirectory,
                 const CollationTable* collation);
// Section 11: the views with their comments, sources and grants.
void WriteViews(UnloadContext* context, const char* dbaName, const char* dbaPassword);
// Section 20.
void WriteEvents(UnloadContext* context);
// Section 21.
void WriteServices(UnloadContext* context);
// Section 18.
void WriteSyncServerProperties(UnloadContext* context);
// Section 24.
void WriteMessagingRepository(UnloadContext* context);
// Section 15 (unload_replication.cpp): remote types, the publisher, remote
// users, publications, subscriptions and remote options; then the
// synchronisation sites, users and subscriptions with their progress. An
// extraction that finds no consolidated user, or one without an address,
// reports it and leaves status 1.
void WriteRemoteDefinitions(UnloadContext* context);
void WriteSyncDefinitions(UnloadContext* context);
// The publications (placeholders keep the ids of dropped ones) with their
// articles, synchronisation definitions and templates.
void WritePublications(UnloadContext* context);
// The article list of one publication, a line feed after it.
// The articles' conditions must read back under the rule of the held
// CREATE PUBLICATION (without one: under On); false when one does not, the
// rest of the articles then left out.
class HeldStatement;
bool WriteArticles(UnloadContext* context, const char* publicationId, const char* publicationName,
                   HeldStatement* statement = nullptr);
// SET REMOTE ... OPTION statements.
void WriteRemoteOptions(UnloadContext* context);
// A synchronisation option text ("name=value;" pairs) as an OPTION list:
// name='value' pairs joined by commas, each value a literal of the script
// (apostrophe and backslash doubled) from the first "=" of its pair to its
// ";" or the end of the text; a pair without "=" gets the empty value, one
// without a name is skipped. A name loses its outer blanks and is a quoted
// identifier unless it is letters, digits and "_". Null for a null text or one without pairs,
// else a new text (ut_free).
char* ConvertSyncOptions(const char* options);
// Section 23.
void WriteOptions(UnloadContext* context);
// The extraction's checks, hooks and temporary tables; status 1 on failure.
void ExtractionSetup(UnloadContext* context);
// A remote user's publishers; status 1 on failure.
void CheckPublishers(UnloadContext* context);
// The set-up's steps (unload_extract.cpp): the hook list kept in the
// context, the temporary tables (extractionTablesReady set after them), and
// the begin hook that may change extractedGlobalId.
void BuildExtractionHooks(UnloadContext* context);
void CreateExtractionTables(UnloadContext* context);
void CallExtractionBeginHook(UnloadContext* context);
// The hook list goes (the run's end).
void FreeExtractionHooks(UnloadContext* context);

// Section 6: the dbspaces; the user writer calls it.
void WriteDbspaces(UnloadContext* context);

// One COMMENT TO PRESERVE FORMAT ON <kindWord> "n1"."n2"."n3" statement from
// the source query's row (the source, the position of its first "}"): the
// source between braces when it holds none, else as an escaped literal.
// Nothing when the catalogue keeps no sources or the source is NULL; a
// missing first name shifts the others up.
void WritePreservedFormat(UnloadContext* context, int section, const char* sourceQuery, const char* kindWord,
                          const char* name1, const char* name2, const char* name3);
// The user's procedures and functions into sections 13 and 10, and the
// user's triggers into section 14 (the user writer calls them per user).
void WriteProcedures(UnloadContext* context, const char* creatorId, const char* user, const char* dbaName,
                     const char* dbaPassword);
void WriteTriggers(UnloadContext* context, const char* creatorId, const char* user, const char* dbaName,
                   const char* dbaPassword);

// Called with each writer's name as the sequence reaches it (null: none).
using UnloadWriterObserver = void (*)(void* argument, UnloadContext* context, const char* writer);
void SetUnloadWriterObserver(UnloadWriterObserver observer, void* argument);
// Tells the observer the writer was reached; every writer calls it first.
void UnloadWriterReached(UnloadContext* context, const char* writer);
