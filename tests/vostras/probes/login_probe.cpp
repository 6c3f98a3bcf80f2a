// Prints what GetLoginName answers ("<result> <name>"), so a test can run
// the lookup under a password database of its own (nss_wrapper) in a fresh
// process.
#include <cstdio>

#include "vostras/tool_text.h"

int main() {
    char name[256];
    const int found = GetLoginName(name, sizeof name);
    printf("%d %s\n", found, name);
    return 0;
}
