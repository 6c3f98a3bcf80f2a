// Server queries over a connection: one value from the server outside any
// application statement (the current database, user, server name, character
// set, whether a table exists, the money types), for the connect, driver
// information, descriptors and catalog functions. Every query reports
// through its result and the connection's status block and posts nothing
// itself; a caller posts the block (odbc_diag_post_client) when it must.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_bindset.h"

struct odbc_dbc;

// A set of `count` one-row receiving variables, freed with the object.
class odbc_receivers {
public:
    explicit odbc_receivers(uint32_t count) {
        i_cs_BindSetInit(&set_);
        ok_ = i_cs_BindSetAlloc(&set_, count, 1) != CS_BIND_NO_MEMORY;
    }
    ~odbc_receivers() { i_cs_BindSetClear(&set_); }
    odbc_receivers(const odbc_receivers&) = delete;
    odbc_receivers& operator=(const odbc_receivers&) = delete;
    bool ok() const { return ok_; }
    a_cmdseq_bind_set* set() { return &set_; }
    void bind(uint32_t n, int16_t type, int16_t qualifier, void* data, uint32_t length, int32_t* indicator) {
        a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(&set_, n + 1);
        e->type = type;
        e->qualifier = qualifier;
        e->length = length;
        e->row(0)->data = data;
        e->row(0)->indicator = indicator;
    }

private:
    a_cmdseq_bind_set set_;
    bool ok_ = false;
};

// The first column of the first row of the query as text in the buffer
// (size bytes with the NUL; cut to size - 1, trailing blanks removed, NULL
// as empty): 0, or the client's negative code (-308 with "08S01" and the
// buffer untouched when not connected).
int32_t odbc_query_value(odbc_dbc* dbc, char* buffer, const char* sql, size_t size);
// What odbc_query_value makes of the bytes the client placed in the
// buffer: NUL-terminated within size, trailing blanks removed; empty for a
// NULL.
void odbc_query_finish_text(char* buffer, size_t size, bool null_value);
// 1 when "SELECT COUNT(*) FROM <name>" runs without error, else 0.
int odbc_table_exists(odbc_dbc* dbc, const char* table);
// The money and small-money precision and scale, queried at most once per
// connection (19/4 and 10/4 where the server gives none).
void odbc_query_money_types(odbc_dbc* dbc);

int32_t odbc_query_database_name(odbc_dbc* dbc, char* buffer, size_t size);
int32_t odbc_query_dbo_user(odbc_dbc* dbc, char* buffer, size_t size);
int32_t odbc_query_charset(odbc_dbc* dbc, char* buffer, size_t size);
int32_t odbc_query_server_name(odbc_dbc* dbc, char* buffer, size_t size);
int32_t odbc_query_current_user(odbc_dbc* dbc, char* buffer, size_t size);
// 0 when the replication server's system group exists, else 100 (also when
// the query fails).
int odbc_has_mw_group(odbc_dbc* dbc);

// The texts, for the stand-in's answer table and the tests.
extern const char ODBC_SQL_DATABASE_NAME[];
extern const char ODBC_SQL_DBO_USER[];
extern const char ODBC_SQL_CHARSET[];
extern const char ODBC_SQL_SERVER_NAME[];
extern const char ODBC_SQL_CURRENT_USER[];
extern const char ODBC_SQL_MW_GROUP[];
extern const char ODBC_SQL_MONEY_TYPES[];
