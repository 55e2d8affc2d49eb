/* The seven exports as one table of function pointers, loaded from the
 * module at run time the way a host does (dlopen/dlsym, or LoadLibraryA and
 * GetProcAddress on Windows). Shared by the GoogleTest suites, the host check
 * (natively and under Wine) and the benchmarks. Compiles as C99 and C++.
 *
 * RANVIQUE_LIBRARY names the module to load, for these programs and for the
 * Python package alike; each program has its own fallback (the module built
 * beside it). */
#ifndef RANVIQUE_EXPORTS_TABLE_H
#define RANVIQUE_EXPORTS_TABLE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#define RANVIQUE_LIBRARY_ENV "RANVIQUE_LIBRARY"

struct ranvique_exports {
    int (*init)(void);
    void (*cleanup)(void);
    const char *(*last_error)(void);
    float (*similarity)(const char *, const char *);
    const char *(*stats)(const char *, const char *);
    int (*diff)(const char *, const char *, const char *);
    float (*perceptual)(const char *, const char *);
    void *module;
};

/* The module named by RANVIQUE_LIBRARY, else `fallback`. */
static inline const char *ranvique_library_path(const char *fallback)
{
    const char *path = getenv(RANVIQUE_LIBRARY_ENV);
    return (path && *path) ? path : fallback;
}

/* Loads the module and fills the table: 1, or 0 with the reason on stderr. */
static inline int ranvique_exports_load(const char *path, struct ranvique_exports *t)
{
    static const char *const names[7] = {"ranvique_init",  "ranvique_cleanup", "ranvique_last_error",
                                         "ranvique_similarity", "ranvique_stats", "ranvique_diff",
                                         "ranvique_perceptual"};
    void *found[7];
    int i;
#if defined(_WIN32)
    HMODULE m = LoadLibraryA(path);
    if (!m) {
        fprintf(stderr, "cannot load %s\n", path);
        return 0;
    }
#else
    void *m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
#endif
    for (i = 0; i < 7; ++i) {
#if defined(_WIN32)
        FARPROC p = GetProcAddress(m, names[i]);
        memcpy(&found[i], &p, sizeof found[i]);
#else
        found[i] = dlsym(m, names[i]);
#endif
        if (!found[i]) {
            fprintf(stderr, "%s: %s is not exported\n", path, names[i]);
            return 0;
        }
    }
    /* Object and function pointers have the same size on every platform
     * that loads modules this way; copied byte for byte, as dlsym's users do. */
    memcpy(&t->init, &found[0], sizeof t->init);
    memcpy(&t->cleanup, &found[1], sizeof t->cleanup);
    memcpy(&t->last_error, &found[2], sizeof t->last_error);
    memcpy(&t->similarity, &found[3], sizeof t->similarity);
    memcpy(&t->stats, &found[4], sizeof t->stats);
    memcpy(&t->diff, &found[5], sizeof t->diff);
    memcpy(&t->perceptual, &found[6], sizeof t->perceptual);
    t->module = (void *)m;
    return 1;
}

static inline void ranvique_exports_close(struct ranvique_exports *t)
{
#if defined(_WIN32)
    FreeLibrary((HMODULE)t->module);
#else
    dlclose(t->module);
#endif
    t->module = NULL;
}

#endif /* RANVIQUE_EXPORTS_TABLE_H */
