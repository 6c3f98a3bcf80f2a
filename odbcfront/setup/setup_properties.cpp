// The setup property list: the data-source properties that unixODBC's
// installer tools ask a driver's setup library for (ODBCINSTGetProperties),
// to draw a form for a data source. The driver and its front answer with the
// same list, so this file stands alone: the system's malloc, unixODBC's
// published record layout, no state and nothing else of either library.
//
// Everything handed out is the caller's, in blocks it frees with free(): each
// record, its help text, and its prompt-data array, which carries its texts
// behind the pointers because the installer unloads the setup library as
// soon as the list is built and then still reads them.
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>

#include "include/zrv_export.h"

namespace {

struct PropertyRow {
    const char* name;
    const char* value;
    int prompt;
    const char* const* choices;  // null-ended, or null
    const char* help;
};

const char* const kYesNo[] = {"YES", "NO", nullptr};
const char* const kLinks[] = {"ALL", "NONE", "SharedMemory", "TCPIP", nullptr};

const PropertyRow kRows[] = {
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

// The pointer array and, behind it, the texts it points to: one block.
char** copy_choices(const char* const* choices) {
    size_t count = 0, text_bytes = 0;
    for (; choices[count] != nullptr; ++count) text_bytes += strlen(choices[count]) + 1;
    const size_t pointer_bytes = (count + 1) * sizeof(char*);
    auto* array = static_cast<char**>(malloc(pointer_bytes + text_bytes));
    if (array == nullptr) return nullptr;
    char* text = reinterpret_cast<char*>(array) + pointer_bytes;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = strlen(choices[i]) + 1;
        memcpy(text, choices[i], n);
        array[i] = text;
        text += n;
    }
    array[count] = nullptr;
    return array;
}

void copy_limited(char* to, const char* from) {
    const size_t n = strnlen(from, INI_MAX_PROPERTY_VALUE);
    memcpy(to, from, n);
    to[n] = '\0';
}

void free_list(ODBCINSTPROPERTY* p) {
    while (p != nullptr) {
        ODBCINSTPROPERTY* next = p->pNext;
        free(p->pszHelp);
        free(p->aPromptData);
        free(p);
        p = next;
    }
}

}  // namespace

// Hangs a new list of the properties behind `last` (the installer's last
// property, or a caller's head pointer: the link is the record's first
// field). When memory runs out nothing is hung and nothing is kept.
ZRV_EXPORT int INSTAPI ODBCINSTGetProperties(HODBCINSTPROPERTY last) {
    if (last == nullptr) return 0;
    ODBCINSTPROPERTY* head = nullptr;
    ODBCINSTPROPERTY** tail = &head;
    for (const PropertyRow& row : kRows) {
        auto* p = static_cast<ODBCINSTPROPERTY*>(calloc(1, sizeof(ODBCINSTPROPERTY)));
        if (p == nullptr) {
            free_list(head);
            return 0;
        }
        *tail = p;
        tail = &p->pNext;
        copy_limited(p->szName, row.name);
        copy_limited(p->szValue, row.value);
        p->nPromptType = row.prompt;
        if (row.choices != nullptr && (p->aPromptData = copy_choices(row.choices)) == nullptr) {
            free_list(head);
            return 0;
        }
        if ((p->pszHelp = strdup(row.help)) == nullptr) {
            free_list(head);
            return 0;
        }
    }
    last->pNext = head;
    return 1;
}
