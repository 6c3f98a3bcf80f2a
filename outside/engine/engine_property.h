// The stand-in server's database-server properties, the values SQL's
// property('<name>') reads: "property.<name>=<value>" settings (any case in
// the name; the last one given wins). Tests use them to make the server
// what a client asks about at connect, e.g. property.IsZenda=YES for the
// analytic server.
#pragma once
#include <cstddef>

struct a_engine_config;

// Whether the key is a property setting.
bool engine_property_key(const char* key);
// Stores one; false with a message (an empty name, or no memory).
bool engine_property_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                             size_t error_size);
// The property's value; NULL for one never set.
const char* engine_property(const a_engine_config& config, const char* name);
// Whether the property reads YES (any case).
bool engine_property_yes(const a_engine_config& config, const char* name);

struct a_engine_database;

// The configuration the database properties below read (set when the
// server opens its databases).
void engine_property_use(const a_engine_config* config);
// That configuration; null before the server opened its databases.
const a_engine_config* engine_used_config();
// A database's property as db_property('<name>') reads it: the setting of
// that name when one is given, else for the file's own properties (File,
// PageSize, Compression, Encryption, BlankPadding, CaseSensitive, Collation,
// Checksum, FileVersion, SeparateForeignKeys) what its file records. False
// for any other name without a setting, and for File of a database kept in
// memory.
bool engine_database_property(const a_engine_database* db, const char* name, char* out, size_t size);
// Whether the database compares text exactly (CaseSensitive is On): the
// one case rule that the connection set-up query answers and every
// statement follows (engine_dialect.h). False without a database.
bool engine_database_respects_case(const a_engine_database* db);
