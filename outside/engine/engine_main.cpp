// Stand-in for the database engine library: the two entry points the
// launcher calls. It grows into the stand-in server; for now it runs no
// server and answers with the status that "-zr-exit <n>" asks for (0 by
// default), so the launcher's hand-over can be checked.
#include <cstdlib>
#include <cstring>

extern "C" int SetRuntime(int kind) { return kind; }

extern "C" int real_main(int argc, char** argv, int mode, int version) {
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-zr-exit") == 0) return atoi(argv[i + 1]);
    return 0;
}
