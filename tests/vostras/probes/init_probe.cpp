// A tool program reduced to its start: VostrasInit through the real
// libvostra9.so, then what came back printed, one line each ("callback:",
// "result", "version"). The interface tests run a copy of it from a folder
// of their own, where the resource search finds no file beside the program.
#include <cstdio>

#include "vostra9.h"

static int print_text(const char* text) {
    printf("callback: %s\n", text != nullptr ? text : "(null)");
    return 0;
}

int main() {
    ToolInitParms parms = {print_text};
    const int result = VostrasInit(&parms);
    printf("result %d\n", result);
    printf("version %u\n", (unsigned)VostrasVersion());
    if (result == TOOL_OK) VostrasFini(&parms);
    return 0;
}
