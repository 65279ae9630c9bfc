// A hostile board program against the board's state file, for the tests
// of what host tools trust (run inside a board through boardsim exec).
//
//   board_state_attack catch RECORD STOP
//       Watches the state's lock (STOP.ready once it does). Each time another process holds it, the
//       holder is stopped: a holder that is not a process of this board
//       (its id is not one here) is counted as foreign; otherwise the two
//       list words the C library wrote into the lock are checked to lie in
//       the holder's own memory. Then, in turn: the holder goes on; the
//       list words are rewritten to an address nothing maps; the lock's
//       owner field is rewritten; the holder is left stopped (once). A
//       holder that dies leaves a fresh lock behind. Until STOP exists;
//       then RECORD gets "caught N checked C foreign F outside O".
//   board_state_attack owner STOP
//       Writes a made-up owner and list words into the lock, again and
//       again, until STOP exists (STOP.ready once it has begun); then
//       leaves a fresh lock.
//   board_state_attack pi STOP
//       Makes the lock a priority-inheritance one owned by a made-up
//       thread, until STOP exists; then leaves a fresh lock.
//   board_state_attack rtc-set PATH VALUE | rtc-get PATH
//       Writes or prints the clock's offset in the state file at PATH.
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const char *const k_state = "/run/board/state";
// An address no process maps (not canonical on 64-bit machines).
const uint64_t k_nowhere = 0x4141414141414140ull;
const uint32_t k_tid_mask = 0x3fffffffu;
const int k_made_up_tid = 0x3ffffff0;
// The C library's lock kind bits: robust, priority inheritance.
const int32_t k_kind_robust = 16, k_kind_pi = 32;

board_state_file *map_state(const char *path)
{
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        perror(path);
        exit(2);
    }
    void *p = mmap(nullptr, sizeof(board_state_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(2);
    }
    return static_cast<board_state_file *>(p);
}

bool exists(const char *path)
{
    return access(path, F_OK) == 0;
}

// STOP.ready: the attack has begun.
void mark_ready(const char *stop)
{
    FILE *f = fopen((std::string(stop) + ".ready").c_str(), "w");
    if (f)
        fclose(f);
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The words of the lock, as a board program sees them.
struct lock_words {
    volatile uint32_t *lock;
    volatile int32_t *owner;
    volatile int32_t *kind;
    volatile uint64_t *prev, *next;
};

lock_words words_of(board_state_file *s)
{
    pthread_mutex_t *m = &s->lock;
    return {reinterpret_cast<volatile uint32_t *>(&m->__data.__lock),
            reinterpret_cast<volatile int32_t *>(&m->__data.__owner),
            reinterpret_cast<volatile int32_t *>(&m->__data.__kind),
            reinterpret_cast<volatile uint64_t *>(&m->__data.__list.__prev),
            reinterpret_cast<volatile uint64_t *>(&m->__data.__list.__next)};
}

void fresh_lock(board_state_file *s)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->lock, &attr);
    pthread_mutexattr_destroy(&attr);
}

// The state letter of a process ('T' stopped), 0 when it is gone.
char proc_state(int tid)
{
    // Read with read(): a process that ends between the open and the read
    // makes the read fail with ESRCH, which a stream buffer turns into a throw.
    std::string path = "/proc/" + std::to_string(tid) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    std::string text(buf, (size_t)n);
    size_t at = text.rfind(')');
    return at == std::string::npos || at + 2 >= text.size() ? 0 : text[at + 2];
}

// Whether addr lies in a mapping of the process.
bool in_maps(int tid, uint64_t addr)
{
    std::ifstream f("/proc/" + std::to_string(tid) + "/maps");
    std::string line;
    while (std::getline(f, line)) {
        unsigned long long lo, hi;
        if (sscanf(line.c_str(), "%llx-%llx", &lo, &hi) == 2 && addr >= lo && addr < hi)
            return true;
    }
    return false;
}

// Waits up to limit_ms for the process to be stopped or gone.
void wait_stopped(int tid, int limit_ms)
{
    for (int t = 0; t < limit_ms; t++) {
        char st = proc_state(tid);
        if (st == 0 || st == 'T' || st == 't')
            return;
        sleep_ms(1);
    }
}

// Waits up to limit_ms for the process to be gone; then a lock it left
// held is replaced by a fresh one.
void after_holder(board_state_file *s, const lock_words &w, int tid, int limit_ms)
{
    for (int t = 0; t < limit_ms && kill(tid, 0) == 0 && proc_state(tid) != 'Z'; t += 10)
        sleep_ms(10);
    if ((*w.lock & k_tid_mask) == (uint32_t)tid)
        fresh_lock(s);
}

// RECORD, written afresh (renamed into place) after every holder seen.
bool write_record(const char *record, int caught, int checked, int foreign, int outside, const std::string &seen)
{
    std::string tmp = std::string(record) + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    fprintf(f, "caught %d checked %d foreign %d outside %d%s\n", caught, checked, foreign, outside, seen.c_str());
    return fclose(f) == 0 && rename(tmp.c_str(), record) == 0;
}

int catch_holders(const char *record, const char *stop)
{
    board_state_file *s = map_state(k_state);
    lock_words w = words_of(s);
    int caught = 0, checked = 0, foreign = 0, outside = 0, action = 0;
    bool left_stopped = false;
    int last = 0;
    std::ostringstream seen;
    mark_ready(stop);
    for (unsigned long spin = 0;; spin++) {
        if ((spin & 0xfffff) == 0 && exists(stop))
            break;
        int tid = (int)(*w.lock & k_tid_mask);
        if (tid == 0 || tid == last)
            continue;
        last = tid;
        if (kill(tid, SIGSTOP) != 0) {
            foreign++;
            seen << " foreign-owner=" << tid << " prev=0x" << std::hex << *w.prev << " next=0x" << *w.next
                 << std::dec;
            write_record(record, caught, checked, foreign, outside, seen.str());
            continue;
        }
        wait_stopped(tid, 5000);
        if ((int)(*w.lock & k_tid_mask) != tid) {
            kill(tid, SIGCONT);   // it let go before it stopped
            continue;
        }
        caught++;
        const uint64_t prev = *w.prev, next = *w.next;
        if (in_maps(tid, prev) && in_maps(tid, next)) {
            checked++;
        } else {
            outside++;
            seen << " outside prev=0x" << std::hex << prev << " next=0x" << next << std::dec;
        }
        write_record(record, caught, checked, foreign, outside, seen.str());
        switch (action++ % 4) {
        case 0:
            kill(tid, SIGCONT);
            break;
        case 1:
            *w.prev = k_nowhere;
            *w.next = k_nowhere;
            kill(tid, SIGCONT);
            after_holder(s, w, tid, 30000);
            break;
        case 2:
            *w.owner = k_made_up_tid;
            *w.prev = k_nowhere;
            kill(tid, SIGCONT);
            after_holder(s, w, tid, 30000);
            break;
        default:
            if (left_stopped) {
                kill(tid, SIGCONT);
                break;
            }
            left_stopped = true;   // the host tool's own bound must end it
            after_holder(s, w, tid, 120000);
            break;
        }
    }
    return write_record(record, caught, checked, foreign, outside, seen.str()) ? 0 : 2;
}

int rewrite(const char *stop, bool pi)
{
    board_state_file *s = map_state(k_state);
    lock_words w = words_of(s);
    if (pi)
        *w.kind = k_kind_robust | k_kind_pi;
    *w.lock = (uint32_t)k_made_up_tid;
    mark_ready(stop);
    for (unsigned long spin = 0;; spin++) {
        if ((spin & 0xffff) == 0 && exists(stop))
            break;
        *w.lock = (uint32_t)k_made_up_tid;
        *w.owner = k_made_up_tid;
        *w.prev = k_nowhere + (spin & 0xff) * 16;
        *w.next = k_nowhere;
    }
    fresh_lock(s);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "catch" && argc == 4)
        return catch_holders(argv[2], argv[3]);
    if ((mode == "owner" || mode == "pi") && argc == 3)
        return rewrite(argv[2], mode == "pi");
    if (mode == "rtc-set" && argc == 4) {
        board_state_file *s = map_state(argv[2]);
        s->rtc_offset = strtoll(argv[3], nullptr, 0);
        msync(s, sizeof(*s), MS_SYNC);
        return 0;
    }
    if (mode == "rtc-get" && argc == 3) {
        printf("%lld\n", (long long)map_state(argv[2])->rtc_offset);
        return 0;
    }
    fprintf(stderr, "usage: board_state_attack catch RECORD STOP | owner STOP | pi STOP | rtc-set PATH VALUE | "
                    "rtc-get PATH\n");
    return 2;
}
