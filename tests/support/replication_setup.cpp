// The statements of a replication set-up (replication_setup.h).
#include "tests/support/replication_setup.h"

namespace replication_setup {

namespace {

// Builds up a list of SQL statements that fill the server's replication catalogue tables, then
// sends them in one transaction. Each builder method appends its text to statements_ and returns
// the object, so calls chain and nothing reaches the server before run(). Names are turned into
// ids by subqueries that the server evaluates as each statement runs, so call order matters: a
// user or publication has to be added before the rows that refer to it. run() sends the list in
// that order and stops at the first negative code.
std::string user_id_of(const std::string& name) {
    return "(SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = " + literal(name) + ")";
}

// Matches on the table name alone, without its owner, so the name must be unique in SYSTABLE: a
// subquery used as a value may give one row at most. With no match it gives NULL.
std::string table_id_of(const std::string& table) {
    return "(SELECT table_id FROM SYS.SYSTABLE WHERE table_name = " + literal(table) + ")";
}

// The NULL goes in without quotes, as the SQL keyword; a text that spells NULL still becomes the
// literal 'NULL'.
std::string or_null(const std::string& text) { return text.empty() ? "NULL" : literal(text); }

}  // namespace

// For example it's becomes 'it''s' and C:\t becomes 'C:\\t'; an empty text gives '', which is not
// NULL.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    return out + "'";
}

// With both flags false an existing user keeps its flags, which is what lets remote_user() call
// this for any name. With either one true both are written, so asking for publisher alone sets an
// existing user's dbaauth to 'N'.
ReplicationSetup& ReplicationSetup::user(const std::string& name, bool publisher, bool dba) {
    const std::string yes_no_publish = publisher ? "'Y'" : "'N'";
    const std::string yes_no_dba = dba ? "'Y'" : "'N'";
    // The next id is computed in a derived table so that the WHERE can drop its single row. With
    // max() in the outer SELECT, a name already there would still give a row, with id 1, because
    // an aggregate over no rows returns one. A highest id of 103 gives 104; an empty table gives
    // 1.
    statements_.push_back(
        "INSERT INTO SYS.SYSUSERPERM (user_id, user_name, resourceauth, dbaauth, scheduleauth, publishauth,"
        " remotedbaauth, user_group) SELECT next_id, " +
        literal(name) + ", 'N', " + yes_no_dba + ", 'N', " + yes_no_publish +
        ", 'N', 'N' FROM (SELECT coalesce(max(user_id), 0) + 1 AS next_id FROM SYS.SYSUSERPERM) n"
        " WHERE NOT EXISTS (SELECT 1 FROM SYS.SYSUSERPERM WHERE user_name = " +
        literal(name) + ")");
    // Copies the row from SYSUSERPERM, so it must follow the insert above. It tests by user_id,
    // and so also fills in a user that only the first table holds.
    statements_.push_back(
        "INSERT INTO SYS.SYSUSERPERMS (user_id, user_name, resourceauth, dbaauth, scheduleauth, user_group,"
        " publishauth, remotedbaauth) SELECT user_id, user_name, resourceauth, dbaauth, scheduleauth, user_group,"
        " publishauth, remotedbaauth FROM SYS.SYSUSERPERM u WHERE user_name = " +
        literal(name) + " AND NOT EXISTS (SELECT 1 FROM SYS.SYSUSERPERMS s WHERE s.user_id = u.user_id)");
    // A user that is there already takes the flags asked for.
    if (publisher || dba)
        statements_.push_back("UPDATE SYS.SYSUSERPERM SET publishauth = " + yes_no_publish + ", dbaauth = " +
                              yes_no_dba + " WHERE user_name = " + literal(name));
    return *this;
}

ReplicationSetup& ReplicationSetup::remote_type(int type_id, const std::string& type_name,
                                                const std::string& publisher_address) {
    statements_.push_back("INSERT INTO SYS.SYSREMOTETYPE (type_id, type_name, publisher_address) VALUES (" +
                          std::to_string(type_id) + ", " + literal(type_name) + ", " + literal(publisher_address) +
                          ")");
    return *this;
}

ReplicationSetup& ReplicationSetup::remote_user(const std::string& name, int type_id, const std::string& address,
                                                bool consolidated, const std::string& frequency) {
    // Comes first because the insert below selects from SYSUSERPERM: without the user it would add
    // no row, and run() would not count that as a failure.
    user(name);
    // The std::string around "user_id, " gives the inner concatenation a string operand.
    statements_.push_back("INSERT INTO SYS.SYSREMOTEUSER (user_id, consolidate, type_id, address, frequency) SELECT " +
                          std::string("user_id, ") + (consolidated ? "'Y'" : "'N'") + ", " + std::to_string(type_id) +
                          ", " + literal(address) + ", " + literal(frequency) +
                          " FROM SYS.SYSUSERPERM WHERE user_name = " + literal(name));
    return *this;
}

ReplicationSetup& ReplicationSetup::remote_option_type(int option_id, int type_id, const std::string& option) {
    // The column name is in double quotes because OPTION is an SQL keyword.
    statements_.push_back("INSERT INTO SYS.SYSREMOTEOPTIONTYPE (option_id, type_id, \"option\") VALUES (" +
                          std::to_string(option_id) + ", " + std::to_string(type_id) + ", " + literal(option) + ")");
    return *this;
}

// An unknown user makes the subquery NULL, so the user has to be added first.
ReplicationSetup& ReplicationSetup::remote_option(int option_id, const std::string& user,
                                                  const std::string& setting) {
    statements_.push_back("INSERT INTO SYS.SYSREMOTEOPTION (option_id, user_id, \"setting\") VALUES (" +
                          std::to_string(option_id) + ", " + user_id_of(user) + ", " + literal(setting) + ")");
    return *this;
}

ReplicationSetup& ReplicationSetup::publication(int publication_id, const std::string& name,
                                                const std::string& creator) {
    statements_.push_back("INSERT INTO SYS.SYSPUBLICATION (publication_id, creator, publication_name, type) VALUES (" +
                          std::to_string(publication_id) + ", " + user_id_of(creator) + ", " + literal(name) +
                          ", 'R')");
    return *this;
}

// Both conditions are stored as text, not run as SQL here: region = 'west' goes in as 'region =
// ''west'''. An empty one is stored as NULL.
ReplicationSetup& ReplicationSetup::article(int publication_id, const std::string& table, const std::string& where,
                                            const std::string& subscribe_by) {
    statements_.push_back(
        "INSERT INTO SYS.SYSARTICLE (publication_id, table_id, where_expr, subscribe_by_expr, query) VALUES (" +
        std::to_string(publication_id) + ", " + table_id_of(table) + ", " + or_null(where) + ", " +
        or_null(subscribe_by) + ", 'N')");
    return *this;
}

// Takes both ids from SYSCOLUMN. A column name that matches nothing inserts no row, and run()
// carries on without an error.
ReplicationSetup& ReplicationSetup::article_column(int publication_id, const std::string& table,
                                                   const std::string& column) {
    statements_.push_back("INSERT INTO SYS.SYSARTICLECOL (publication_id, table_id, column_id) SELECT " +
                          std::to_string(publication_id) + ", table_id, column_id FROM SYS.SYSCOLUMN WHERE" +
                          " table_id = " + table_id_of(table) + " AND column_name = " + literal(column));
    return *this;
}

// created and started go into the statement unquoted, so they may be numbers or SQL expressions,
// while subscribe_by is quoted and stays '' when empty.
ReplicationSetup& ReplicationSetup::subscription(int publication_id, const std::string& user,
                                                 const std::string& subscribe_by, const std::string& created,
                                                 const std::string& started) {
    statements_.push_back("INSERT INTO SYS.SYSSUBSCRIPTION (publication_id, user_id, subscribe_by, created, started)"
                          " VALUES (" +
                          std::to_string(publication_id) + ", " + user_id_of(user) + ", " + literal(subscribe_by) +
                          ", " + created + ", " + started + ")");
    return *this;
}

// An empty site_name is stored here as '', whereas sync_row() turns it into NULL.
ReplicationSetup& ReplicationSetup::sync_site(int sync_id, int publication_id, const std::string& site_name,
                                              const std::string& server_connect, const std::string& option) {
    statements_.push_back("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, progress, site_name, \"option\","
                          " server_connect, created, log_sent, generation_number) VALUES (" +
                          std::to_string(sync_id) + ", 'D', " + std::to_string(publication_id) + ", 0, " +
                          literal(site_name) + ", " + or_null(option) + ", " + or_null(server_connect) +
                          ", 0, 0, 0)");
    return *this;
}

ReplicationSetup& ReplicationSetup::sync_row(int sync_id, int publication_id, const std::string& site_name,
                                             const std::string& extended_state, const std::string& option) {
    // db_property is evaluated when the server runs this statement, so created reflects the log
    // position after the statements before it, not the moment of this call.
    statements_.push_back("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, site_name, \"option\","
                          " created, extended_state) VALUES (" +
                          std::to_string(sync_id) + ", 'D', " +
                          (publication_id != 0 ? std::to_string(publication_id) : std::string("NULL")) + ", " +
                          or_null(site_name) + ", " + or_null(option) + ", db_property('CurrentRedoPos'), " +
                          or_null(extended_state) + ")");
    return *this;
}

// The text goes in as it is; the caller quotes its own values, for instance with literal().
ReplicationSetup& ReplicationSetup::statement(const std::string& text) {
    statements_.push_back(text);
    return *this;
}

// The list is kept, so a second call sends every statement again. The rollback also undoes
// uncommitted work the caller had already done on this connection.
std::string ReplicationSetup::run(SQLCA* ca) const {
    for (const std::string& s : statements_) {
        dbpp_execute_imm(ca, s.c_str());
        // A change that finds nothing to change (a user there already) is
        // no failure.
        if (ca->code < 0) {
            // Built before the rollback, which sets ca->code anew and would hide the code of the
            // failed statement.
            const std::string failure = s + ": " + std::to_string(ca->code);
            dbpp_rollback(ca, 0);
            return failure;
        }
    }
    dbpp_commit(ca, DB_COMMIT);
    // A failed commit is reported under the name COMMIT, as no statement of the list caused it.
    return ca->code < 0 ? "COMMIT: " + std::to_string(ca->code) : "";
}

}  // namespace replication_setup
