// The replication and synchronisation definitions the stand-in server keeps
// in its replication catalogue (engine_replication_catalog.h), as a reload
// script writes them:
//   CREATE REMOTE TYPE t ADDRESS 'a'
//     the type (its option types from a fixed list per type name);
//   COMMENT ON REMOTE TYPE t | PUBLICATION [owner.]p IS 'text' | NULL
//   GRANT PUBLISH TO u, REVOKE PUBLISH FROM u
//     the database's one publisher;
//   GRANT REMOTE | CONSOLIDATE TO u TYPE t ADDRESS 'a'
//       [SEND EVERY 'hh:mm[:ss]' | SEND AT 'hh:mm[:ss]']
//     the remote user (frequency P, D or A; a new one with its counts 0);
//   REVOKE REMOTE | CONSOLIDATE FROM u
//   REMOTE RESET u
//     the remote user's counts 0 and its send offsets at the log's end;
//   CREATE PUBLICATION [owner.]p ( TABLE [owner.]t [( c, ... )]
//       [WHERE expr] [SUBSCRIBE BY expr], ... )
//     a publication of type R with its articles (ids never used again:
//     the highest ever made is kept); dbo.RowGenerator, the one-row system
//     table, is taken without an article;
//   DROP PUBLICATION [owner.]p
//     with its articles and subscriptions;
//   CREATE SYNCHRONIZATION DEFINITION [owner.]p SITE 's' TYPE 't' ... ( articles )
//   CREATE SYNCHRONIZATION TEMPLATE [owner.]p TYPE 't' ... ( articles )
//     a publication of type S or T and its SYSSYNC row (D, with the site;
//     T, without one);
//   CREATE SYNCHRONIZATION SITE s USING [owner.]p ...
//   CREATE SYNCHRONIZATION USER s ...
//   CREATE SYNCHRONIZATION SUBSCRIPTION TO [owner.]p [FOR s] ...
//     SYSSYNC rows of type S, D without a publication, D with one; each
//     with [TYPE 't'|t] [ADDRESS 'a'] [OPTION n = v, ...] in any order (the
//     options kept as "n=v;" pairs);
//   CALL SYS.qv_setremoteuser( user, log_sent, confirm_sent, send_count,
//       resend_count, log_received, confirm_received, receive_count,
//       rereceive_count )
//   CALL SYS.qv_setsubscription( publication, user, 'subscribe_by',
//       created, started )
//   CALL dbo.qv_sync( n, 'SET NEXTSYNCID', '' ): the sync_id the next
//     synchronisation row gets (then the one after); 'RESET NEXTSYNCID'
//     goes back to the next free one;
//   CALL dbo.qv_sync( p, 'set <what>', v ) and
//   CALL dbo.qv_sync_sub( p, 's', 'set <what>', v ) with literal arguments
//     (a reload script's): the SYSSYNC row's progress, log_sent, created,
//     lastdownloadtime, lastuploadtime, generation_number or
//     extended_state.
// Each is read when prepared and carried out, read again, when it runs;
// it commits as the server's definitions do. Names are plain or quoted,
// literals follow the server's rules (engine_read_literal); unknown users
// give -140 "28000", unknown types, publications and tables -141 "42W33".
//
// Also the compound query a reload-script writer opens as a cursor:
//   BEGIN DECLARE @v INTEGER; SELECT x INTO @v FROM ...;
//   IF @v <op> n THEN <select> ELSE <select> END IF; END
// whose result is the select its condition chooses.
#pragma once
#include <cstddef>
#include <string>

#include "outside/engine/engine_fixed_texts.h"

struct sqlite3;
struct a_engine_conn;
struct a_engine_publications;
class c_engine_buf;
class c_engine_log;

// One of the statements above: the SQLite text that runs it (NUL-terminated,
// in `out`); the refusal of one that cannot be read; none for another text.
e_fixed_text engine_publication_statement(const char* text, size_t length, sqlite3* db, c_engine_buf* out,
                                          a_fixed_text_error* error);

// Whether the text is a call of qv_sync, qv_sync_sub, qv_setremoteuser or
// qv_setsubscription with only literal arguments: taken here, ahead of
// the built-in answers that bind markers.
bool engine_publication_literal_call(const char* text, size_t length);

// The compound query: the select its condition chooses (the condition's
// query run on `db`); false for any other text.
bool engine_publication_compound_query(const char* text, size_t length, sqlite3* db, std::string* chosen);

a_engine_publications* engine_publications_attach(sqlite3* db, a_engine_conn* conn);
void engine_publications_detach(a_engine_publications* p);
void engine_publications_request(a_engine_publications* p, c_engine_log* log, const char* who);
// Whether the statement just run asked for a commit; clears it.
bool engine_publications_take_commit(a_engine_publications* p);
