// The shipped English message texts for fuzz targets whose code formats
// messages: found when the build has them (the seed runs), so the texts'
// placeholders are exercised too; null otherwise.
#pragma once
#include <cstdlib>

#include "utils/ut_msg.h"

inline UTMsgCatalog* fuzz_english_texts() {
    static UTMsgResources* resources = [] {
        setenv("QNCHARSET", "utf8", 1);
        auto* r = new UTMsgResources(nullptr);
        if (ut_msg_open(r, "en", 0, 0) != UT_MSG_LOADED) {
            delete r;
            return static_cast<UTMsgResources*>(nullptr);
        }
        return r;
    }();
    return resources;
}
