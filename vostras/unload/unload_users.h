// The users' statements of the reload script: who may connect and with what
// password (section 0), their authorities and group status (section 0),
// their group memberships (section 4), the system users' scripts (sections
// 0 and 1), the integrated logins (section 19), the administrator's own
// password given back at the end (section 22), and the table and column
// permissions the table and view writers ask for. Every name goes in as a
// quoted identifier (AppendQuotedName), so a double quote in one cannot
// end it. WriteUsers and WriteIntegratedLogins are declared with the
// sequence's writers (unload_writers.h).
#pragma once
#include <cstddef>

#include "vostras/unload/unload_context.h"

// GRANT CONNECT for one user: with " AT " and the id when ids are kept;
// with IDENTIFIED BY when it has a password (null: none), as ENCRYPTED and
// each byte as \xHH when the catalogue keeps hashes, else as an identifier.
void WriteGrantConnect(UnloadContext* context, const char* user, const char* userId, const void* password,
                       size_t passwordLength, int keepIds);
// GRANT GROUP (newer catalogues) and one GRANT of the authorities whose
// flag is 'Y' (any case), then the memberships (newer catalogues).
void WriteAuthorities(UnloadContext* context, const char* userId, const char* user, const char* resource,
                      const char* dba, const char* schedule, const char* remoteDba, const char* group);
// The replication server's group and the debugging user: unless each is
// there under its own id (4, 5), REVOKE CONNECT in section 0 and the script
// that makes it again in section 1.
void WriteSystemUserScripts(UnloadContext* context);
// GRANT MEMBERSHIP IN GROUP for each group of the user but PUBLIC (and SYS
// for the row generator's owner); none for dbo.
void WriteGroupMemberships(UnloadContext* context, const char* userId, const char* user);
// Table GRANTs of the table (plain ones FROM their grantor, grantable ones
// WITH GRANT OPTION), then its column GRANTs, into the section.
void WriteTablePermissions(UnloadContext* context, const char* tableId, int section);
// Column GRANTs of the table: SELECT(, UPDATE(, REFERENCE( with the columns;
// any other privilege type as UNKNOWN( with a warning naming the table.
void WriteColumnPermissions(UnloadContext* context, const char* tableId, int section);

// What a user owns, written user by user while the users' cursor stays on
// the user: procedures and functions, triggers, messages and domains (the
// code-object writers; the user writer calls them at their place).
void WriteUserProcedures(UnloadContext* context, const char* userId, const char* user);
void WriteUserTriggers(UnloadContext* context, const char* userId, const char* user);
void WriteUserMessages(UnloadContext* context, const char* userId, const char* user);
void WriteUserDomains(UnloadContext* context, const char* userId, const char* user);
