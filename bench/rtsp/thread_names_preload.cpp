/* Preloaded into tavrec by the RTSP benchmark (LD_PRELOAD): every thread
 * the program itself starts is named "f<offset>", the offset of its start
 * routine in the executable, so that the benchmark can add up the CPU of
 * the RTSP server's threads (their offsets are read with nm) apart from
 * the recorder's other work. Threads started from a library (the
 * simulated platform's, through std::thread) keep their names. Nothing of
 * the program changes but the names. */
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

struct exe_range {
    uintptr_t base = 0, lo = UINTPTR_MAX, hi = 0;
};

/* The executable is the first object dl_iterate_phdr reports. */
int first_object(struct dl_phdr_info *info, size_t, void *data)
{
    exe_range *r = (exe_range *)data;
    r->base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t a = info->dlpi_addr + ph.p_vaddr;
        if (a < r->lo)
            r->lo = a;
        if (a + ph.p_memsz > r->hi)
            r->hi = a + ph.p_memsz;
    }
    return 1;
}

const exe_range &exe(void)
{
    static exe_range r;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { dl_iterate_phdr(first_object, &r); });
    return r;
}

struct named_start {
    void *(*fn)(void *);
    void *arg;
    char name[16];
};

void *start_named(void *p)
{
    named_start s = *(named_start *)p;
    free(p);
    pthread_setname_np(pthread_self(), s.name);
    return s.fn(s.arg);
}

} // namespace

extern "C" int pthread_create(pthread_t *tid, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    static create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    const exe_range &r = exe();
    uintptr_t at = (uintptr_t)fn;
    if (at < r.lo || at >= r.hi)
        return real(tid, attr, fn, arg);
    named_start *s = (named_start *)malloc(sizeof(named_start));
    if (s == NULL)
        return real(tid, attr, fn, arg);
    s->fn = fn;
    s->arg = arg;
    snprintf(s->name, sizeof(s->name), "f%lx", (unsigned long)(at - r.base));
    int rc = real(tid, attr, start_named, s);
    if (rc != 0)
        free(s);
    return rc;
}
