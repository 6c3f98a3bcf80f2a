// The fifteen setup property records that the driver and the driver front
// both hand to unixODBC's installer, and the checks both suites make of them.
#pragma once

#include <gtest/gtest.h>
#include <odbcinstext.h>

#include <cstdlib>
#include <vector>

namespace setup_properties {

// Holds the expected content of a setup property list, compares a real linked list against it, and
// releases such a list. The expected records carry name, default value, prompt type, choices and
// help text, and the comparison walks them in step with the pNext chain. Comparing only reads the
// list, so a caller can check it first and free it afterwards.
struct Expected {
    const char* name;
    const char* value;
    int prompt;
    std::vector<const char*> choices;
    const char* help;
};

// Stands before kList because the initialisers there copy it into their choices.
inline const std::vector<const char*> kYesNo = {"YES", "NO"};

// Order matters, since records are matched by position and not by name. The records with prompt
// type 2 or 3 have choices; those with 1 or 4 have none.
inline const Expected kList[] = {
    {"Userid", "", 1, {}, "User id to use for database logon"},
    {"Password", "", 1, {}, "Password to use for database logon"},
    {"ServerName", "", 1, {}, "The name of a running database server to which you want to connect."},
    {"StartLine", "", 1, {}, "Command line to use to start a database server running from an application."},
    {"DatabaseName", "", 1, {}, "Identifies a loaded database to which a connection needs to be made."},
    {"DatabaseFile", "", 4, {}, "The database file to which you want to connect."},
    {"CommLinks", "", 3, {"ALL", "NONE", "SharedMemory", "TCPIP"}, "To specify network communications links."},
    {"AutoStart", "", 2, kYesNo,
     "Used to prevent a local database server from being started if no connection is found."},
    {"AutoStop", "YES", 2, kYesNo,
     "Used to prevent a database from being stoped as soon as there are no more open connections."},
    {"Unconditional", "", 2, kYesNo,
     "Wether to stop a server using quimber even when there are connections to the server."},
    {"DisableMultiRowFetch", "", 2, kYesNo, "Turns off multi-row fetches across the network."},
    {"CommBufferSize", "", 1, {}, "Maximum size of communication packets in bytes."},
    {"CommBufferSpace", "", 1, {},
     "The amount of space to allocate on startup for communication buffers, in kilobytes."},
    {"Debug", "NO", 2, kYesNo, "Provide diagnostic information on communications links on startup."},
    {"LogFile", "", 4, {}, "File name to store client error messages and debugging messages."},
};

// The list from its first record: every record in order, and nothing after.
inline void expect_list(const ODBCINSTPROPERTY* p) {
    for (const auto& e : kList) {
        SCOPED_TRACE(e.name);
        // A list that is too short stops here, before the null pointer is read. The assertion
        // leaves only this function, so the caller goes on.
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->szName, e.name);
        EXPECT_STREQ(p->szValue, e.value);
        EXPECT_EQ(p->nPromptType, e.prompt);
        ASSERT_NE(p->pszHelp, nullptr);
        EXPECT_STREQ(p->pszHelp, e.help);
        if (e.choices.empty()) {
            EXPECT_EQ(p->aPromptData, nullptr);
        } else {
            ASSERT_NE(p->aPromptData, nullptr);
            size_t i = 0;
            for (; p->aPromptData[i] != nullptr; ++i) {
                // Guards the index into choices: with YES and NO expected, a third text fails at i
                // = 2.
                ASSERT_LT(i, e.choices.size());
                EXPECT_STREQ(p->aPromptData[i], e.choices[i]);
                // The texts live in the array's own block, freed with it.
                EXPECT_GT(reinterpret_cast<uintptr_t>(p->aPromptData[i]),
                          reinterpret_cast<uintptr_t>(p->aPromptData));
            }
            // Catches an array that ends early, such as YES alone, which leaves i at 1 against 2.
            EXPECT_EQ(i, e.choices.size());
        }
        EXPECT_EQ(p->pWidget, nullptr);
        EXPECT_EQ(p->bRefresh, 0);
        EXPECT_EQ(p->hDLL, nullptr);
        p = p->pNext;
    }
    // After the last expected record the chain must be at its end, so a surplus record fails here.
    EXPECT_EQ(p, nullptr);
}

// As unixODBC's installer frees a list: help text, prompt-data array, record.
inline void free_list(ODBCINSTPROPERTY* p) {
    while (p != nullptr) {
        // The link is read before its record is freed.
        ODBCINSTPROPERTY* next = p->pNext;
        free(p->pszHelp);
        // One call releases the choice texts too, and a record without choices passes null, which
        // free ignores.
        free(p->aPromptData);
        free(p);
        p = next;
    }
}

}  // namespace setup_properties
