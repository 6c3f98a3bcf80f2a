// The users' statements of the reload script: who may connect and with what
// password (section 0), their authorities and group status (section 0),
// their group memberships (section 4), and the system users' scripts
// (sections 0 and 1). Every name goes in as a quoted
// identifier (AppendQuotedName), so a double quote in one cannot end it.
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
