// Requests about the server itself that the connect driver (cs_connect.h)
// sends: starting a database on a running server and stopping a server,
// the test whether a connection reaches a server of a given name, and the
// charset conversion of names and command lines for the server's side.
// Requests follow cs_request.h.
#pragma once
#include <cstdint>

struct a_cmdseq_status;
class a_cmdseq_conn;
class CharsetConverter;

// 1 when the connection's session was opened for a server of that name
// (ignoring case), or, for a NULL name, reached the default local server;
// a session without a name never matches a given name.
int i_cs_SameServer(const a_cmdseq_conn* conn, const char* name);
// Item 7 with the start line (";ASTOP=YES" appended unless the line says
// ASTOP already), then the reply header and numbered values.
[[nodiscard]] int i_cs_StartDatabaseRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* line);
// Item 8 with the unconditional flag.
[[nodiscard]] int i_cs_StopEngineRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int unconditional);
// A heap copy of the text converted by the converter; NULL when the text is
// empty or plain ASCII, the converter copies, memory is short or the
// conversion fails (the caller keeps the text it has).
[[nodiscard]] char* i_cs_ConvertText(CharsetConverter* converter, const char* text);
