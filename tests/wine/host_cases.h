/*
 * The host programs' cases: a table of named cases, one run per process, and the check that
 * reports where a condition failed. Compiles as C and C++ and includes no platform header.
 */
#ifndef DEVWATCH_HOST_CASES_H
#define DEVWATCH_HOST_CASES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A case's result: passed, failed, or skipped because the machine lacks what it needs. */
enum { kHostPassed = 0, kHostFailed = 1, kHostSkipped = 77 };

typedef struct HostCase {
    const char* name;
    int (*run)(void);
} HostCase;

/* Runs the case named by argv[1] and returns its result; with "all", runs every case and
 * fails if one does. An unknown name fails. */
int RunHostCase(const HostCase* cases, size_t count, int argc, char** argv);

/* Reports a failed condition (with where it was checked) and returns 0, so that
 * if (!HostCheck(...)) return kHostFailed; reads as one step. */
int HostCheck(int condition, const char* file, int line, const char* text);
#define HOST_CHECK(cond)                                                               \
    do {                                                                               \
        if (!HostCheck((cond) ? 1 : 0, __FILE__, __LINE__, #cond)) return kHostFailed; \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
