// OpenLDAP's client library bound at run time, so that nothing links it for
// the server directory's sake (strm_ldap.h is its one user): the eighteen
// calls the directory handle makes. Binding is tried once per process; when
// the library or any call is missing, the directory is not available for
// the rest of the process.
#pragma once
#include <ldap.h>

struct a_ldap_calls {
    int (*add_s)(LDAP*, const char*, LDAPMod**);
    int (*count_entries)(LDAP*, LDAPMessage*);
    int (*delete_s)(LDAP*, const char*);
    char* (*err2string)(int);
    LDAPMessage* (*first_entry)(LDAP*, LDAPMessage*);
    char* (*get_dn)(LDAP*, LDAPMessage*);
    int (*get_option)(LDAP*, int, void*);
    char** (*get_values)(LDAP*, LDAPMessage*, const char*);
    LDAP* (*init)(const char*, int);
    void (*memfree)(void*);
    int (*modify_s)(LDAP*, const char*, LDAPMod**);
    int (*msgfree)(LDAPMessage*);
    LDAPMessage* (*next_entry)(LDAP*, LDAPMessage*);
    int (*search_s)(LDAP*, const char*, int, const char*, char**, int, LDAPMessage**);
    int (*set_option)(LDAP*, int, const void*);
    int (*simple_bind_s)(LDAP*, const char*, const char*);
    int (*unbind_s)(LDAP*);
    void (*value_free)(char**);
};

// The bound calls, or NULL when the library cannot be bound.
const a_ldap_calls* strm_ldap_calls();

// Test seam: calls installed here are used instead of the library's, so a
// fuzz program can answer for a directory server with whatever its input
// says (NULL returns to the library).
void strm_ldap_set_calls(const a_ldap_calls* calls);

// The library names tried in order: the development name first, then the
// run-time names of the OpenLDAP releases that carry these calls. Test seam:
// a process that sets its own list before the first use binds only those
// (NULL-terminated; NULL restores the default).
void strm_ldap_set_library_names(const char* const* names);
