/* The firmware update archive: read with libzip and unpacked in-process
 * below one folder of the card. Only plain files and folders are made.
 * The whole archive is refused before anything is written when one entry
 * is a link, a device or any other special file (whatever system made the
 * archive), has an absolute name or a ".." component, would pass through
 * a link already on the card, lies inside one of the recorder's own
 * folders at the top (recordings, clips, photos, index pictures, trails,
 * logs, tmp: the recorder acts on what it finds there, and an update
 * holds firmware files only), when what the unpack makes does not fit in
 * the card's free space less a small margin, or would leave the card
 * unable to record: a card whose free space plus what loop deletion may
 * take (its recordings and request clips) is above the recording
 * threshold must stay above it after the unpack, since loop deletion
 * would otherwise take every recording and the recorder wait for room for
 * good after the reboot. A card that could not record before keeps the
 * margin only, so that small cards still update. What the unpack makes is
 * counted as the card charges it: each file and each new folder (also one
 * only implied by the paths below it, counted once) takes
 * APP_ZIP_ENTRY_BYTES for its name and inode, a folder one block and a
 * file its size in whole blocks.
 *
 * Unpacking is all or nothing: every file is written under a temporary
 * name beside its target (through the shared no-follow helper), its bytes
 * counted against the size the archive declared for it, and only when
 * every entry has been written are the temporary files renamed over their
 * targets. A refusal on the way removes the temporary files and the
 * folders made for them, so a refused archive leaves nothing of itself.
 * No thread state. */
#include "net/cdr_app_update.h"

#include "core/cdr_safe_file.h"
#include "core/cdr_sd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct ZipClose {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
struct FdClose {
    int fd;
    ~FdClose()
    {
        if (fd >= 0)
            close(fd);
    }
};

/* One entry as it will be unpacked: its name split into components. */
struct ZipEntry {
    zip_uint64_t index;
    std::vector<std::string> parts;
    bool dir;
    mode_t perm;
    zip_uint64_t size;   /* declared uncompressed size */
};

}  // namespace

/* Splits an entry name into its components; -1 when the name is empty,
 * absolute, holds a ".." component, a backslash, a colon or a control
 * character. Empty and "." components are dropped. */
static int zip_name_split(const char *name, std::vector<std::string> *parts)
{
    if (name[0] == '\0' || name[0] == '/')
        return -1;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\' || *p == ':')
            return -1;
    }
    std::string s(name);
    size_t start = 0;
    while (start <= s.size()) {
        size_t slash = s.find('/', start);
        if (slash == std::string::npos)
            slash = s.size();
        std::string comp = s.substr(start, slash - start);
        if (comp == "..")
            return -1;
        if (!comp.empty() && comp != ".")
            parts->push_back(comp);
        start = slash + 1;
    }
    return parts->empty() ? -1 : 0;
}

/* Reads one entry's name and kind; -1 for anything but a plain file or
 * folder. The type bits of the external attributes are looked at whatever
 * the host byte says, since unzip makes links from them for several hosts. */
static int zip_entry_read(zip_t *z, zip_uint64_t i, ZipEntry *e)
{
    const char *name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (name == NULL || zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0)
        return -1;
    e->index = i;
    if (zip_name_split(name, &e->parts) != 0) {
        printf("update archive entry refused: %s\n", name);
        return -1;
    }
    bool slash = name[strlen(name) - 1] == '/';
    mode_t type = (attr >> 16) & S_IFMT;
    if (type == S_IFDIR || (type == 0 && slash)) {
        e->dir = true;
    } else if ((type == S_IFREG || type == 0) && !slash) {
        e->dir = false;
    } else {
        printf("update archive entry refused (not a plain file or folder): %s\n", name);
        return -1;
    }
    mode_t perm = (attr >> 16) & 0755;
    e->perm = type == S_IFREG && (perm & 0600) == 0600 ? perm : 0644;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    e->size = e->dir ? 0 : st.size;
    return 0;
}

static std::string zip_join(const std::vector<std::string> &parts, size_t n)
{
    std::string s;
    for (size_t k = 0; k < n; k++)
        s += (k ? "/" : "") + parts[k];
    return s;
}

/* An update holds firmware files: an entry inside one of the recorder's
 * folders (a recording's side file, a photo, a log) is refused, so that an
 * archive can never plant what the recorder reads back from them. The
 * folder's own entry makes nothing new and passes. */
static int zip_entry_outside_recorder_folders(const ZipEntry &e)
{
    if (e.parts.size() > 1 && cdr_sd_recorder_folder(e.parts[0].c_str())) {
        printf("update archive refused: %s lies in %s, a folder of the recorder's\n",
               zip_join(e.parts, e.parts.size()).c_str(), e.parts[0].c_str());
        return -1;
    }
    return 0;
}

/* What is already below dirfd where the entry goes: every folder on the
 * way must be a real folder (or not yet there), and the entry itself no
 * link and of its own kind when present. *present is the number of the
 * entry's leading components already there. */
static int zip_entry_fits_card(int dirfd, const ZipEntry &e, size_t *present)
{
    *present = 0;
    for (size_t k = 1; k <= e.parts.size(); k++) {
        struct stat st;
        std::string rel = zip_join(e.parts, k);
        if (fstatat(dirfd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return 0;
            return -1;
        }
        bool last = k == e.parts.size();
        bool want_dir = !last || e.dir;
        if (S_ISLNK(st.st_mode) || (want_dir && !S_ISDIR(st.st_mode)) || (!want_dir && !S_ISREG(st.st_mode))) {
            printf("update archive refused: %s is in the way on the card\n", rel.c_str());
            return -1;
        }
        *present = k;
    }
    return 0;
}

static uint64_t add_capped(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

/* What the card charges for one entry it makes: the name and inode, and
 * the contents in whole blocks of the file system (a folder takes one);
 * UINT64_MAX for a size past any card. */
static uint64_t zip_entry_charge(uint64_t contents, uint64_t block)
{
    if (contents > (UINT64_MAX >> 2))
        return UINT64_MAX;
    return APP_ZIP_ENTRY_BYTES + (contents + block - 1) / block * block;
}

/* What the unpack takes from the card: every file (a file replaced is
 * written beside the old one first), and every folder it makes, named in
 * the archive or only implied by the paths below it, each counted once and
 * none that is already on the card. */
static uint64_t zip_card_charge(const std::vector<ZipEntry> &entries, const std::set<std::string> &new_dirs,
                                uint64_t block)
{
    uint64_t need = 0;
    for (const ZipEntry &e : entries) {
        if (!e.dir)
            need = add_capped(need, zip_entry_charge(e.size, block));
    }
    for (size_t i = 0; i < new_dirs.size(); i++)
        need = add_capped(need, zip_entry_charge(block, block));
    return need;
}

/* 0 when the card of dir can still record after the unpack takes need
 * bytes, or could not before it: its free space (as the recorder measures
 * it) plus what loop deletion may take from dir's VIDEO and tmp is above
 * the recording threshold after the unpack, or was not above it before. */
static int zip_leaves_room(const char *dir, const struct statfs &fs, uint64_t need)
{
    const uint64_t block = fs.f_bsize > 0 ? (uint64_t)fs.f_bsize : 1;
    const uint64_t free_bytes = (uint64_t)fs.f_bfree * block;
    const std::string top(dir);
    const uint64_t deletable = cdr_sd_room_deletable_mb((top + "/VIDEO").c_str(), (top + "/tmp").c_str(), NULL);
    const uint64_t before = free_bytes >> 20;
    const uint64_t after = free_bytes > need ? (free_bytes - need) >> 20 : 0;
    if (!cdr_sd_deleting_helps(before, deletable) || cdr_sd_deleting_helps(after, deletable))
        return 0;
    printf("update archive refused: it leaves %llu MiB free and %llu MiB to delete, no more than the %u MiB "
           "recording needs (%llu MiB free before)\n",
           (unsigned long long)after, (unsigned long long)deletable, CDR_SD_MIN_FREE_MB, (unsigned long long)before);
    return -1;
}

/* 0 when what the unpack takes from the card (zip_card_charge) fits in
 * the free space of dirfd's file system less APP_ZIP_SPACE_MARGIN, and
 * leaves the card room to record (zip_leaves_room). The files are read
 * after the reboot that follows. */
static int zip_fits_space(const char *dir, int dirfd, const std::vector<ZipEntry> &entries,
                          const std::set<std::string> &new_dirs)
{
    struct statfs fs;
    if (fstatfs(dirfd, &fs) != 0)
        return -1;
    const uint64_t block = fs.f_bsize > 0 ? (uint64_t)fs.f_bsize : 1;
    const uint64_t margin = APP_ZIP_SPACE_MARGIN;
    const uint64_t free_bytes = (uint64_t)fs.f_bavail * block;
    const uint64_t budget = free_bytes > margin ? free_bytes - margin : 0;
    const uint64_t need = zip_card_charge(entries, new_dirs, block);
    if (need > budget) {
        printf("update archive refused: its files and %zu new folders take more than the %llu bytes the card "
               "can give (%llu free, %llu kept as a margin)\n",
               new_dirs.size(), (unsigned long long)budget, (unsigned long long)free_bytes,
               (unsigned long long)margin);
        return -1;
    }
    return zip_leaves_room(dir, fs, need);
}

/* Opens the archive and reads every entry; -1 (and nothing read) when one
 * is refused or the archive cannot be read. */
static int zip_entries(const char *path, const char *dir, int dirfd, std::unique_ptr<zip_t, ZipClose> *out,
                       std::vector<ZipEntry> *entries)
{
    int err = 0;
    std::unique_ptr<zip_t, ZipClose> z(zip_open(path, ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!z) {
        printf("update archive %s unreadable (libzip error %d)\n", path, err);
        return -1;
    }
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    if (n < 0)
        return -1;
    std::set<std::string> files, dirs, new_dirs;
    for (zip_int64_t i = 0; i < n; i++) {
        ZipEntry e;
        size_t present = 0;
        if (zip_entry_read(z.get(), (zip_uint64_t)i, &e) != 0 || zip_entry_outside_recorder_folders(e) != 0 ||
            zip_entry_fits_card(dirfd, e, &present) != 0)
            return -1;
        const size_t folders = e.dir ? e.parts.size() : e.parts.size() - 1;
        for (size_t k = 1; k <= folders; k++) {
            std::string d = zip_join(e.parts, k);
            if (k > present)
                new_dirs.insert(d);
            dirs.insert(d);
        }
        if (!e.dir)
            files.insert(zip_join(e.parts, e.parts.size()));
        entries->push_back(e);
    }
    if (zip_fits_space(dir, dirfd, *entries, new_dirs) != 0)
        return -1;
    /* A name that is a file in one entry and a folder in another. */
    for (const std::string &f : files) {
        if (dirs.count(f) != 0) {
            printf("update archive refused: %s is both a file and a folder\n", f.c_str());
            return -1;
        }
    }
    *out = std::move(z);
    return 0;
}

/* What an unpacking has made so far: folders (their name components, in
 * the order made) and the temporary files waiting to be renamed over their
 * targets. */
struct ZipStaged {
    std::vector<std::vector<std::string>> dirs;
    struct File {
        std::vector<std::string> parts;
        std::string tmp;
    };
    std::vector<File> files;
};

/* Opens the folder of parts[0..n) below top, never following a link;
 * made folders are noted in staged when given. */
static int zip_open_folders(int top, const std::vector<std::string> &parts, size_t n, ZipStaged *staged)
{
    FdClose cur{dup(top)};
    for (size_t k = 0; k < n && cur.fd >= 0; k++) {
        int made = 0;
        int next = staged ? cdr_safe_subdir_at(cur.fd, parts[k].c_str(), &made)
                          : openat(cur.fd, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        if (made)
            staged->dirs.emplace_back(parts.begin(), parts.begin() + (long)(k + 1));
        close(cur.fd);
        cur.fd = next;
    }
    int fd = cur.fd;
    cur.fd = -1;
    return fd;
}

/* Writes one entry below top: a folder is made, a file goes to a
 * temporary name beside its target. The bytes are counted against the
 * declared size: an entry that holds more (or less) is refused. */
static int zip_entry_write(zip_t *z, int top, const ZipEntry &e, ZipStaged *staged)
{
    size_t folders = e.dir ? e.parts.size() : e.parts.size() - 1;
    FdClose dir{zip_open_folders(top, e.parts, folders, staged)};
    if (dir.fd < 0 || e.dir)
        return dir.fd >= 0 ? 0 : -1;

    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z, e.index, 0));
    if (!in)
        return -1;
    char tmp[300];
    FdClose out{cdr_safe_tmp_create_at(dir.fd, e.parts.back().c_str(), e.perm, tmp, sizeof(tmp))};
    if (out.fd < 0)
        return -1;
    staged->files.push_back({e.parts, tmp});
    std::vector<char> buf(65536);
    zip_uint64_t total = 0;
    zip_int64_t n;
    while ((n = zip_fread(in.get(), buf.data(), buf.size())) > 0) {
        total += (zip_uint64_t)n;
        if (total > e.size) {
            printf("update archive refused: %s holds more than the %llu bytes it declares\n",
                   zip_join(e.parts, e.parts.size()).c_str(), (unsigned long long)e.size);
            errno = EFBIG;
            return -1;
        }
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = write(out.fd, buf.data() + done, (size_t)(n - done));
            if (w <= 0)
                return -1;
            done += w;
        }
    }
    if (n != 0 || total != e.size) {
        errno = EIO;
        return -1;
    }
    return 0;
}

/* Removes what an unpacking made: its temporary files, then its folders
 * (the deepest first). */
static void zip_staged_remove(int top, const ZipStaged &staged)
{
    for (const ZipStaged::File &f : staged.files) {
        FdClose dir{zip_open_folders(top, f.parts, f.parts.size() - 1, NULL)};
        if (dir.fd >= 0)
            unlinkat(dir.fd, f.tmp.c_str(), 0);
    }
    for (auto it = staged.dirs.rbegin(); it != staged.dirs.rend(); ++it) {
        FdClose parent{zip_open_folders(top, *it, it->size() - 1, NULL)};
        if (parent.fd >= 0)
            unlinkat(parent.fd, it->back().c_str(), AT_REMOVEDIR);
    }
}

/* Renames every temporary file over its target: a file of the same name
 * (or a link there) is replaced, never written through. */
static int zip_staged_commit(int top, ZipStaged *staged)
{
    size_t k = 0;
    for (; k < staged->files.size(); k++) {
        const ZipStaged::File &f = staged->files[k];
        FdClose dir{zip_open_folders(top, f.parts, f.parts.size() - 1, NULL)};
        if (dir.fd < 0 || renameat(dir.fd, f.tmp.c_str(), dir.fd, f.parts.back().c_str()) != 0)
            break;
    }
    if (k == staged->files.size())
        return 0;
    printf("update archive: placing %s failed: %s\n",
           zip_join(staged->files[k].parts, staged->files[k].parts.size()).c_str(), strerror(errno));
    staged->files.erase(staged->files.begin(), staged->files.begin() + (long)k);
    return -1;
}

int app_zip_check(const char *path, const char *dir)
{
    FdClose top{cdr_safe_dir_open(dir)};
    std::unique_ptr<zip_t, ZipClose> z;
    std::vector<ZipEntry> entries;
    if (top.fd < 0 || zip_entries(path, dir, top.fd, &z, &entries) != 0)
        return -1;
    return 0;
}

int app_zip_unpack(const char *path, const char *dir)
{
    FdClose top{cdr_safe_dir_open(dir)};
    std::unique_ptr<zip_t, ZipClose> z;
    std::vector<ZipEntry> entries;
    if (top.fd < 0 || zip_entries(path, dir, top.fd, &z, &entries) != 0)
        return -1;
    ZipStaged staged;
    for (const ZipEntry &e : entries) {
        if (zip_entry_write(z.get(), top.fd, e, &staged) != 0) {
            printf("update archive: unpacking %s failed: %s\n", zip_join(e.parts, e.parts.size()).c_str(),
                   strerror(errno));
            zip_staged_remove(top.fd, staged);
            return -1;
        }
    }
    if (zip_staged_commit(top.fd, &staged) != 0) {
        zip_staged_remove(top.fd, staged);
        return -1;
    }
    return 0;
}
