/* The host programs' case runner; see host_cases.h. */
#include "host_cases.h"

#include <stdio.h>
#include <string.h>

int RunHostCase(const HostCase* cases, size_t count, int argc, char** argv) {
    size_t i;
    int all;
    int result = kHostPassed;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <case>|all\n", argc > 0 ? argv[0] : "host");
        return kHostFailed;
    }
    all = strcmp(argv[1], "all") == 0;
    for (i = 0; i < count; ++i) {
        if (all || strcmp(argv[1], cases[i].name) == 0) {
            int r = cases[i].run();
            printf("%s: %s\n", cases[i].name, r == kHostPassed ? "passed" : r == kHostSkipped ? "skipped" : "FAILED");
            fflush(stdout);
            /* A single named case returns its own result, so a skip comes back as 77, not 0. */
            if (!all) return r;
            /* With "all", a skip is only printed: one pass and one skip still give 0, and later
               passes never clear a failure. */
            if (r == kHostFailed) result = kHostFailed;
        }
    }
    /* A matching name has already returned from the loop. */
    if (!all) {
        fprintf(stderr, "no case named %s\n", argv[1]);
        return kHostFailed;
    }
    return result;
}

int HostCheck(int condition, const char* file, int line, const char* text) {
    if (!condition) {
        printf("%s:%d: check failed: %s\n", file, line, text);
        /* Flushed so the message survives if the process dies abruptly afterwards. */
        fflush(stdout);
    }
    return condition;
}
