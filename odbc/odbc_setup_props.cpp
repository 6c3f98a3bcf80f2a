// The setup property list (ODBCINSTGetProperties), built in blocks the
// caller frees with free(): each record, its help text, and its prompt-data
// array, which carries its texts behind the pointers. The texts cannot
// point into this library, since the installer unloads the setup library as
// soon as the list is built and reads them afterwards.
#include "odbc/odbc_setup_props.h"

#include <cstdlib>
#include <cstring>

#include "include/zrv_export.h"

namespace {

struct property_row {
    const char* name;
    const char* value;
    int prompt;
    const char* const* choices;  // NULL-ended, or NULL
    const char* help;
};

const char* const kYesNo[] = {"YES", "NO", nullptr};
const char* const kLinks[] = {"ALL", "NONE", "SharedMemory", "TCPIP", nullptr};

const property_row kRows[] = {
    {"Userid", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr, "User id to use for database logon"},
    {"Password", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr, "Password to use for database logon"},
    {"ServerName", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr,
     "The name of a running database server to which you want to connect."},
    {"StartLine", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr,
     "Command line to use to start a database server running from an application."},
    {"DatabaseName", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr,
     "Identifies a loaded database to which a connection needs to be made."},
    {"DatabaseFile", "", ODBCINST_PROMPTTYPE_FILENAME, nullptr, "The database file to which you want to connect."},
    {"CommLinks", "", ODBCINST_PROMPTTYPE_COMBOBOX, kLinks, "To specify network communications links."},
    {"AutoStart", "", ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Used to prevent a local database server from being started if no connection is found."},
    {"AutoStop", "YES", ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Used to prevent a database from being stoped as soon as there are no more open connections."},
    {"Unconditional", "", ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Wether to stop a server using quimber even when there are connections to the server."},
    {"DisableMultiRowFetch", "", ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Turns off multi-row fetches across the network."},
    {"CommBufferSize", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr, "Maximum size of communication packets in bytes."},
    {"CommBufferSpace", "", ODBCINST_PROMPTTYPE_TEXTEDIT, nullptr,
     "The amount of space to allocate on startup for communication buffers, in kilobytes."},
    {"Debug", "NO", ODBCINST_PROMPTTYPE_LISTBOX, kYesNo,
     "Provide diagnostic information on communications links on startup."},
    {"LogFile", "", ODBCINST_PROMPTTYPE_FILENAME, nullptr,
     "File name to store client error messages and debugging messages."},
};

// Copies at most INI_MAX_PROPERTY_VALUE bytes: the fields hold one more.
void copy_field(char* field, const char* text) {
    const size_t n = strnlen(text, INI_MAX_PROPERTY_VALUE);
    memcpy(field, text, n);
    field[n] = '\0';
}

char* copy_text(const char* text, void* (*allocate)(size_t)) {
    const size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

// The pointer array with its texts behind it, in one block.
char** copy_choices(const char* const* choices, void* (*allocate)(size_t)) {
    size_t count = 0;
    size_t bytes = 0;
    for (const char* const* c = choices; *c != nullptr; ++c, ++count) bytes += strlen(*c) + 1;
    const size_t pointers = (count + 1) * sizeof(char*);
    auto* array = static_cast<char**>(allocate(pointers + bytes));
    if (array == nullptr) return nullptr;
    char* text = reinterpret_cast<char*>(array) + pointers;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = strlen(choices[i]) + 1;
        memcpy(text, choices[i], n);
        array[i] = text;
        text += n;
    }
    array[count] = nullptr;
    return array;
}

// What the installer frees of a list, freed the same way.
void free_list(ODBCINSTPROPERTY* p) {
    while (p != nullptr) {
        ODBCINSTPROPERTY* next = p->pNext;
        free(p->aPromptData);
        free(p->pszHelp);
        free(p);
        p = next;
    }
}

}  // namespace

int odbc_setup_property_list(ODBCINSTPROPERTY** head, void* (*allocate)(size_t)) {
    ODBCINSTPROPERTY* first = nullptr;
    ODBCINSTPROPERTY** link = &first;
    for (const property_row& row : kRows) {
        auto* p = static_cast<ODBCINSTPROPERTY*>(allocate(sizeof(ODBCINSTPROPERTY)));
        if (p == nullptr) {
            free_list(first);
            return 0;
        }
        memset(p, 0, sizeof *p);
        *link = p;
        link = &p->pNext;
        copy_field(p->szName, row.name);
        copy_field(p->szValue, row.value);
        p->nPromptType = row.prompt;
        p->pszHelp = copy_text(row.help, allocate);
        if (row.choices != nullptr) p->aPromptData = copy_choices(row.choices, allocate);
        if (p->pszHelp == nullptr || (row.choices != nullptr && p->aPromptData == nullptr)) {
            free_list(first);
            return 0;
        }
    }
    *head = first;
    return 1;
}

// The installer passes the last record of its own list; the driver's go
// behind it.
ZRV_EXPORT int INSTAPI ODBCINSTGetProperties(HODBCINSTPROPERTY last) {
    if (last == nullptr) return 0;
    return odbc_setup_property_list(&last->pNext, malloc);
}
