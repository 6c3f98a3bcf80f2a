// OpenLDAP's client library bound at run time (see strm_ldap_binding.h).
#include "strm/strm_ldap_binding.h"

#include "utils/ut_dl.h"

namespace {

// bind_ldap walks this list until it meets the null entry, so the terminator must stay last.
const char* const kDefaultNames[] = {"libldap.so", "libldap.so.2", "libldap-2.5.so.0", "libldap_r-2.4.so.2",
                                     nullptr};
const char* const* g_names = kDefaultNames;
// Not owned: the installed table must outlive its use here, since only the pointer is kept.
const a_ldap_calls* g_installed = nullptr;

const a_ldap_calls* bind_ldap() {
    static a_ldap_calls c;
    void* lib = nullptr;
    // The search ends at the first name that opens. If that library then lacks a call, the later
    // names are not tried.
    for (const char* const* name = g_names; *name != nullptr && lib == nullptr; ++name) lib = ut_dl_open(*name);
    if (lib == nullptr) return nullptr;
    // The chain stops at the first missing call, which leaves the table partly filled. That is
    // harmless because its address is returned only when every call was bound.
    const bool bound =
        ut_dl_bind(lib, "ldap_add_s", &c.add_s) && ut_dl_bind(lib, "ldap_count_entries", &c.count_entries) &&
        ut_dl_bind(lib, "ldap_delete_s", &c.delete_s) && ut_dl_bind(lib, "ldap_err2string", &c.err2string) &&
        ut_dl_bind(lib, "ldap_first_entry", &c.first_entry) && ut_dl_bind(lib, "ldap_get_dn", &c.get_dn) &&
        ut_dl_bind(lib, "ldap_get_option", &c.get_option) && ut_dl_bind(lib, "ldap_get_values", &c.get_values) &&
        ut_dl_bind(lib, "ldap_init", &c.init) && ut_dl_bind(lib, "ldap_memfree", &c.memfree) &&
        ut_dl_bind(lib, "ldap_modify_s", &c.modify_s) && ut_dl_bind(lib, "ldap_msgfree", &c.msgfree) &&
        ut_dl_bind(lib, "ldap_next_entry", &c.next_entry) && ut_dl_bind(lib, "ldap_search_s", &c.search_s) &&
        ut_dl_bind(lib, "ldap_set_option", &c.set_option) && ut_dl_bind(lib, "ldap_simple_bind_s", &c.simple_bind_s) &&
        ut_dl_bind(lib, "ldap_unbind_s", &c.unbind_s) && ut_dl_bind(lib, "ldap_value_free", &c.value_free);
    if (!bound) {
        ut_dl_close(lib);
        return nullptr;
    }
    // The library stays open from here on, because the table's pointers lead into it.
    return &c;
}

}  // namespace

const a_ldap_calls* strm_ldap_calls() {
    if (g_installed != nullptr) return g_installed;
    // The static runs the binding once, and a null result is kept just like a table. The installed
    // calls are tested before it, so they work even after a failed binding.
    static const a_ldap_calls* const calls = bind_ldap();
    return calls;
}

void strm_ldap_set_calls(const a_ldap_calls* calls) { g_installed = calls; }

void strm_ldap_set_library_names(const char* const* names) { g_names = names != nullptr ? names : kDefaultNames; }
