// Preloaded into a test's child process, this pthread_self comes first in
// the global scope and answers 0: the process looks unthreaded to the driver
// front, which then loads the single-threaded driver build.
extern "C" __attribute__((visibility("default"))) unsigned long pthread_self() { return 0; }
