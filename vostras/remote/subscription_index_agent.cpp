// The subscription index on the agent connection's rules: values compare
// and fold as the database does (CompareNames, NormaliseName), and the
// "Subscribe_by_remote" option comes from the options the connection read.
#include "vostras/remote/agent_database.h"
#include "vostras/remote/subscription_index.h"

namespace {

int connection_compare(const void* context, const char* a, const char* b, size_t length) {
    return CompareNames(static_cast<const AgentConnection*>(context), a, b, length);
}

char* connection_fold(const void* context, char* text) {
    return NormaliseName(static_cast<const AgentConnection*>(context), text);
}

}  // namespace

SubscriptionIndex* CreateSubscriptionIndex(const AgentConnection* connection) {
    return CreateSubscriptionIndexWithRules(SubscriptionValueRules{connection_compare, connection_fold, connection},
                                            AgentSubscribeByRemote(connection));
}
