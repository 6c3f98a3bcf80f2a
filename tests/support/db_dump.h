// A database's user tables, their definitions and their rows, for tests that move data from
// one database to another and must find it unchanged: read through the
// server as a client reads it (every user base table, rows in key order,
// by every column where there is no key; long values whole), or straight
// from the stand-in's SQLite stores, so that a fault of the server's own
// SQL cannot hide by showing the same on both sides. Two dumps compare by
// value: dates and times by their parts, floating and decimal numbers
// within their precision, everything else byte for byte.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace db_dump {

// How values of a column compare.
enum class ValueKind { exact, date, moment, number };

struct Value {
    bool null = true;
    std::string bytes;
};

struct Table {
    std::string owner, name;
    std::vector<std::string> columns;
    std::vector<ValueKind> kinds;
    std::string order;  // the ORDER BY list the rows were read in
    std::vector<std::vector<Value>> rows;
};

struct Dump {
    std::vector<Table> tables;  // by owner and name
    std::string error;          // empty when the dump is whole
};

// Through the server on a connection of the dump's own (the client the test
// links); the connection string names the database.
Dump ThroughServer(const std::string& connection);
// The tables `shape` holds, in the same order, read from a database's store
// (wire::database_store) with SQLite.
Dump FromStore(const std::string& store, const Dump& shape);
// Every value a query of a store (wire::database_store) gives, exactly as
// the store keeps it: a line a value, "<row> <column> <storage class>
// <value>", rows from 1, a number in full (a double's bits in hexadecimal,
// so -0 stays apart from 0), a text quoted, bytes in hexadecimal; a value
// of more than 80 characters so written by its start, its length and a
// hash of it all. A single line "error: ..." when the query fails.
std::vector<std::string> StoredCells(const std::string& store, const std::string& sql);
// The entries where two such pictures differ, each as both sides (a long one
// by its start and length); empty when they agree.
std::vector<std::string> CellDifferences(const std::vector<std::string>& from, const std::vector<std::string>& to);
// The differences, at most `limit` of them described; empty when the dumps
// hold the same tables, columns and rows.
std::vector<std::string> Compare(const Dump& a, const Dump& b, size_t limit = 20);

// The definitions of a database by names, never ids, one line per table,
// column, constraint, index and foreign key, sorted: each table with its
// owner, kind, ending, dbspace, replication and comment; each column with
// its place, domain, width, scale, nulls, key, default, check, computed
// flag, user type and comment; constraints by name (a generated name as
// "ZRV*") with their column and check; indexes by name (a unique
// constraint's by its columns) with their columns in order, hash limit and
// comment; foreign keys with their columns, primary table, actions, check
// on commit and comment. Two databases define the same tables when the
// lines are equal. `error` is empty when the dump is whole.
std::vector<std::string> Catalogue(const std::string& connection, std::string* error);

// Who may connect and with what rights, by names, never ids, one line each,
// sorted: each user with its password hash (hexadecimal), authorities,
// group flag and comment; each membership; each table permission with its
// grantor and letters; each column permission with its grantor, type and
// grant option; each integrated login with its user and comment; each
// option of a user, and of PUBLIC unless it equals its entry in
// `public_defaults` (name, value: absent counts as equal). `error` is empty
// when the dump is whole.
std::vector<std::string> Rights(const std::string& connection,
                                const std::vector<std::pair<std::string, std::string>>& public_defaults,
                                std::string* error);

// The smaller code objects by names, never ids, one line each, sorted:
// each message with its owner and text; each domain with its owner, base
// type, nulls, width, scale, default and check; each event with its
// creator, state, place, type, condition, external handler, action,
// comment and source, and its schedules; each web service with every
// setting, its user, statement and comment; each Java class in use with its
// owner, jar and bytes (hexadecimal). `error` is empty when the dump is
// whole.
std::vector<std::string> MoreCodeObjects(const std::string& connection, std::string* error);

}  // namespace db_dump

namespace db_dump {

// The code objects whose definition is text, by names, never ids, one line
// each, sorted: each view with its owner, definition, comment and source;
// each procedure and function with its owner, definition, comment, source
// and replication flag, each of its parameters (place, kind, directions,
// domain, width, scale, name, default) and each execute grant; each
// trigger with its table's owner, table, definition, comment and source.
// A definition is compared without the line ends after its last line (a
// script runner sends a statement's last line with its line feed).
// `error` is empty when the dump is whole.
std::vector<std::string> CodeObjects(const std::string& connection, std::string* error);
// The query's rows in the order it gives them, each row's fields in
// brackets (NULL bare). `error` is empty when every row was read.
std::vector<std::string> QueryLines(const std::string& connection, const std::string& sql, std::string* error);

}  // namespace db_dump

namespace db_dump {

// The replication and synchronisation definitions by names, with the ids
// and counters a reload must keep, one line each, sorted: remote types with
// their publisher address and comment, the publisher, remote users with
// their type, address, frequency, send time and counters, publications by
// id with their type and comment, articles with their columns, conditions
// and subscribe-by expression, subscriptions with their subscribe-by value
// and offsets, remote options, and synchronisation rows by sync id with
// every column. `error` is empty when the dump is whole.
std::vector<std::string> Replication(const std::string& connection, std::string* error);

}  // namespace db_dump
