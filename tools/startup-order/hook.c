// Linked into a build made with -finstrument-functions-after-inlining: notes every function the
// first time it runs, in that order, and writes their offsets in the executable to
// $QN_ORDER_OUT once $QN_ORDER_SECONDS have passed, or, with $QN_ORDER_WHEN, once that file exists
// (a driven session takes as long as it takes). Without $QN_ORDER_OUT it writes nothing: the fakes
// of an instrumented test tree are linked with it too.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define SLOTS (1u << 21)
#define MAX_ORDER (1u << 19)

static _Atomic(uintptr_t) g_seen[SLOTS];
static uintptr_t g_order[MAX_ORDER];
static atomic_uint g_count;
static uintptr_t g_base;

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* caller) {
    (void)caller;
    const uintptr_t a = (uintptr_t)fn;
    uint32_t h = (uint32_t)((a >> 4) * 2654435761u) & (SLOTS - 1);
    for (unsigned probe = 0; probe < SLOTS; ++probe, h = (h + 1) & (SLOTS - 1)) {
        uintptr_t cur = atomic_load_explicit(&g_seen[h], memory_order_relaxed);
        if (cur == a) return;
        if (cur == 0) {
            uintptr_t expected = 0;
            if (atomic_compare_exchange_strong(&g_seen[h], &expected, a)) {
                const unsigned i = atomic_fetch_add(&g_count, 1);
                if (i < MAX_ORDER) g_order[i] = a;
                return;
            }
            if (expected == a) return;
        }
    }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* fn, void* caller) {
    (void)fn;
    (void)caller;
}

static char g_out[4096];
static char g_when[4096];

__attribute__((no_instrument_function)) static void* writer(void* arg) {
    (void)arg;
    const char* path = g_out;
    if (g_when[0]) {
        while (access(g_when, F_OK) != 0) usleep(100 * 1000);
    } else {
        const char* seconds = getenv("QN_ORDER_SECONDS");
        sleep(seconds ? (unsigned)atoi(seconds) : 6);
    }
    char partial[4096];
    snprintf(partial, sizeof partial, "%s.part", path);
    FILE* out = fopen(partial, "w");
    if (!out) return NULL;
    unsigned n = atomic_load(&g_count);
    if (n > MAX_ORDER) n = MAX_ORDER;
    for (unsigned i = 0; i < n; ++i) fprintf(out, "%lx\n", (unsigned long)(g_order[i] - g_base));
    fclose(out);
    rename(partial, path);  // whole or not at all for whoever waits for it
    fprintf(stderr, "startup-order: %u functions written\n", n);
    return NULL;
}

__attribute__((no_instrument_function, constructor)) static void start(void) {
    Dl_info info;
    if (dladdr((void*)&start, &info)) g_base = (uintptr_t)info.dli_fbase;
    const char* path = getenv("QN_ORDER_OUT");
    if (!path) return;
    const char* when = getenv("QN_ORDER_WHEN");
    snprintf(g_out, sizeof g_out, "%s", path);
    snprintf(g_when, sizeof g_when, "%s", when ? when : "");
    // The programs it starts (the core) would write over the list.
    unsetenv("QN_ORDER_OUT");
    unsetenv("QN_ORDER_WHEN");
    pthread_t t;
    if (pthread_create(&t, NULL, writer, NULL) == 0) pthread_detach(t);
}
