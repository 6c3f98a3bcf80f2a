// A replication set-up for tests of the agent, the synchronisation client
// and unload, made with ordinary statements on the stand-in's replication
// catalogue (outside/engine/engine_replication_catalog.h): users, remote
// types and their options, remote users (the consolidated one among them),
// publications with their articles and subscriptions, synchronisation
// sites. A test lists what it wants, then runs the statements on a
// connected SQLCA of its own; the set-up commits at the end. Names and
// texts go in as the server's literals. Nothing here calls a tool.
#pragma once
#include <string>
#include <vector>

#include "tamso9.h"

namespace replication_setup {

// The text as a literal by the server's rules: in quotes, a quote and a
// backslash doubled.
std::string literal(const std::string& text);

class ReplicationSetup {
public:
    // A user in SYSUSERPERM and SYSUSERPERMS with the next user id (none
    // when the name is there already, in any case); `publisher` gives it
    // publishauth 'Y', `dba` dbaauth 'Y'.
    ReplicationSetup& user(const std::string& name, bool publisher = false, bool dba = false);
    // A message type (a link type) and the publisher's address on it.
    ReplicationSetup& remote_type(int type_id, const std::string& type_name, const std::string& publisher_address = "");
    // A remote user: the user (made when missing) with its type, address
    // and send frequency ('P' periodic, 'A' always, 'D' daily); the one
    // consolidated user has `consolidated`. Counts and offsets start as a
    // new remote user's do.
    ReplicationSetup& remote_user(const std::string& name, int type_id, const std::string& address,
                                  bool consolidated = false, const std::string& frequency = "P");
    // An option name of a message type, and a user's setting of it.
    ReplicationSetup& remote_option_type(int option_id, int type_id, const std::string& option);
    ReplicationSetup& remote_option(int option_id, const std::string& user, const std::string& setting);
    // A publication of the creator's, an article of one of its tables (the
    // table must exist), a column of that article, a subscription of a
    // remote user.
    ReplicationSetup& publication(int publication_id, const std::string& name, const std::string& creator = "DBA");
    ReplicationSetup& article(int publication_id, const std::string& table, const std::string& where = "",
                              const std::string& subscribe_by = "");
    ReplicationSetup& article_column(int publication_id, const std::string& table, const std::string& column);
    ReplicationSetup& subscription(int publication_id, const std::string& user, const std::string& subscribe_by = "",
                                   const std::string& created = "0", const std::string& started = "0");
    // A synchronisation site of a publication.
    ReplicationSetup& sync_site(int sync_id, int publication_id, const std::string& site_name,
                                const std::string& server_connect = "", const std::string& option = "");
    // A synchronisation row of SYSSYNC (type 'D'): a subscription with a
    // publication and a site name, a publication-level row without the site
    // (empty), a site-level row without the publication (0). Progress,
    // log_sent and the times stay NULL; created is the log's current
    // offset; the extended state is NULL when empty.
    ReplicationSetup& sync_row(int sync_id, int publication_id, const std::string& site_name,
                               const std::string& extended_state = "", const std::string& option = "");
    // Any statement of the test's own, in its place in the order.
    ReplicationSetup& statement(const std::string& text);

    const std::vector<std::string>& statements() const { return statements_; }
    // Runs every statement on the connected SQLCA, then commits: "" when
    // all went well, else the first failing statement and its code (the
    // transaction is rolled back then).
    std::string run(SQLCA* ca) const;

private:
    std::vector<std::string> statements_;
};

}  // namespace replication_setup
