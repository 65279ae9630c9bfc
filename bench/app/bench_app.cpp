/* Benchmark of the phone app's card lists and of PC discovery, inside a
 * board, on two cores:
 *  - lists on a full card: FILES (10,000) files in each of VIDEO, PHOTO,
 *    INDEX and GPSTrail; the time to write each list (commands 3, 4, 8
 *    and 18) and the SD information (command 9, which reads VIDEO and
 *    PHOTO), median and maximum of TRIALS rounds (5);
 *  - discovery beside a flood: nine sockets each sending requests without
 *    a pause; a PC asks (again every second, as a PC does) and the time to
 *    its answer is taken, TRIALS x 4 times; also the most replies any
 *    flooder had while the PC waited (senders served in turn: one).
 *
 *   build/bin/boardsim run -- build/bin/bench_app [FILES] [TRIALS]
 *
 * The files are made on the board's card by this program (empty files of
 * the names the recorder gives) and removed at the end. */
#include "bench/common/bench_util.h"
#include "core/cdr_config.h"
#include "core/cdr_sd.h"
#include "net/cdr_app_list.h"
#include "net/cdr_pc_discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

/* Standard output to /dev/null while f runs (the lists print per item). */
template <typename F> static double quiet_time(F f)
{
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
    double t0 = bench_now_s();
    f();
    double t = bench_now_s() - t0;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return t;
}

static void make_files(const char *dir, int n, const char *fmt)
{
    mkdir(dir, 0755);
    char name[128];
    for (int i = 0; i < n; i++) {
        snprintf(name, sizeof(name), fmt, 20260101000000LL + i * 3LL);
        std::string path = std::string(dir) + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
}

static void bench_lists(int files, int trials)
{
    double t0 = bench_now_s();
    make_files("/mnt/mmc/VIDEO", files, "%lld_179.MP4");
    make_files("/mnt/mmc/PHOTO", files, "%lld.jpg");
    make_files("/mnt/mmc/INDEX", files, "%lld.jpg");
    make_files("/mnt/mmc/GPSTrail", files, "gps_%lld_1.zip");
    printf("made %d files in each of VIDEO, PHOTO, INDEX, GPSTrail in %.1f s\n", files, bench_now_s() - t0);
    struct Kind {
        const char *what;
        int (*write)(void);
        std::vector<double> t;
    } kinds[] = {
        {"command 4, mp4_list.xml (VIDEO)", update_mp4_list_xml, {}},
        {"command 8, jpg_list.xml (PHOTO)", update_jpg_list_xml, {}},
        {"command 3, index_list.xml (INDEX)", update_index_list_xml, {}},
        {"command 18, cdr_gps_list.xml (GPSTrail)", update_gps_list_cfg_xml, {}},
        {"command 9, cdr_sdinfo.xml (VIDEO, PHOTO)", update_sdinfo_xml, {}},
        {"  of it: the size of VIDEO", [] { return cdr_dir_size_mb("/mnt/mmc/VIDEO"); }, {}},
        {"  of it: statfs of the card", [] { struct statfs fs; return statfs("/mnt/mmc", &fs); }, {}},
    };
    /* Each after what the kernel keeps of the card's names and sizes has
     * expired (a second), as when the app asks now and then. */
    for (int r = 0; r < trials; r++)
        for (Kind &k : kinds) {
            usleep(1200000);
            k.t.push_back(quiet_time(k.write));
        }
    printf("%-42s %10s %10s\n", "list", "median s", "max s");
    for (Kind &k : kinds)
        printf("%-42s %10.3f %10.3f\n", k.what, bench_median(k.t), *std::max_element(k.t.begin(), k.t.end()));
    printf("must-show: command 9 with %d files per folder took %.3f s (median), the lists of the same folders "
           "%.3f s (VIDEO %.3f + PHOTO %.3f; goal: no slower)\n",
           files, bench_median(kinds[4].t), bench_median(kinds[0].t) + bench_median(kinds[1].t),
           bench_median(kinds[0].t), bench_median(kinds[1].t));
    system("rm -rf /mnt/mmc/VIDEO /mnt/mmc/PHOTO /mnt/mmc/INDEX /mnt/mmc/GPSTrail");
}

static sockaddr_in discovery_address(void)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PC_DISCOVERY_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

static void bench_discovery(int trials)
{
    const int kFlooders = 9;
    const sockaddr_in to = discovery_address();
    std::vector<int> fds;
    for (int i = 0; i < kFlooders; i++)
        fds.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    std::atomic<bool> stop{false};
    std::atomic<long> replies[kFlooders];
    for (auto &r : replies)
        r = 0;
    std::thread flood([&] {
        char buf[512];
        while (!stop) {
            for (int i = 0; i < kFlooders; i++) {
                sendto(fds[i], "ORBC\xff", 5, 0, (const sockaddr *)&to, sizeof(to));
                while (recv(fds[i], buf, sizeof(buf), 0) > 0)
                    replies[i]++;
            }
            usleep(1000);
        }
    });
    sleep(2);   // every flooder waiting
    int pc = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<double> waits;
    long most = 0;
    int unanswered = 0;
    for (int t = 0; t < trials * 4; t++) {
        usleep(100000 + (unsigned)rand() % 400000);
        long before[kFlooders];
        for (int i = 0; i < kFlooders; i++)
            before[i] = replies[i];
        double t0 = bench_now_s(), asked = 0;
        bool answered = false;
        while (!answered && bench_now_s() - t0 < 30) {
            if (bench_now_s() - asked >= 1) {
                sendto(pc, "ORBC\xff", 5, 0, (const sockaddr *)&to, sizeof(to));
                asked = bench_now_s();
            }
            pollfd p{pc, POLLIN, 0};
            char buf[512];
            answered = poll(&p, 1, 100) > 0 && recv(pc, buf, sizeof(buf), 0) > 0;
        }
        if (!answered) {
            unanswered++;
            continue;
        }
        waits.push_back(bench_now_s() - t0);
        for (int i = 0; i < kFlooders; i++)
            most = std::max(most, replies[i] - before[i]);
    }
    stop = true;
    flood.join();
    long total = 0;
    for (auto &r : replies)
        total += r;
    printf("discovery beside %d flooding sockets (%ld replies to them): a PC answered after median %.0f ms, "
           "max %.0f ms (%zu trials, %d not answered in 30 s); most replies to one flooder while it waited: %ld\n",
           kFlooders, total, bench_median(waits) * 1000,
           waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()) * 1000, waits.size(), unanswered,
           most);
    printf("must-show: a PC beside %d flooding sockets answered after %.0f ms at most (median %.0f ms; goal: "
           "within 1 s)\n",
           kFlooders, waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()) * 1000,
           bench_median(waits) * 1000);
    for (int fd : fds)
        close(fd);
    close(pc);
}

int main(int argc, char **argv)
{
    const int files = argc > 1 ? atoi(argv[1]) : 10000;
    const int trials = argc > 2 ? atoi(argv[2]) : 5;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (bench_two_cores() != 0)
        fprintf(stderr, "bench_app: could not bind to two CPUs, running on all\n");
    cdr_load_syscfg();
    if (cdr_sd_mount() != 0) {
        fprintf(stderr, "bench_app: no card\n");
        return 1;
    }
    PCCmdUdpStart();
    bench_lists(files, trials);
    bench_discovery(trials);
    return 0;
}
