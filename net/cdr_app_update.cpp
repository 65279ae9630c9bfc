/* The firmware update archive: read with libzip and unpacked in-process
 * below one folder of the card. Only plain files and folders are made.
 * The whole archive is refused before anything is written when one entry
 * is a link, a device or any other special file (whatever system made the
 * archive), has an absolute name or a ".." component, or would pass
 * through a link already on the card. Writing opens every folder without
 * following links, so a link that appears meanwhile stops the unpacking
 * instead of being followed. No thread state. */
#include "net/cdr_app_update.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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
    return 0;
}

static std::string zip_join(const std::vector<std::string> &parts, size_t n)
{
    std::string s;
    for (size_t k = 0; k < n; k++)
        s += (k ? "/" : "") + parts[k];
    return s;
}

/* What is already below dirfd where the entry goes: every folder on the
 * way must be a real folder (or not yet there), and the entry itself no
 * link and of its own kind when present. */
static int zip_entry_fits_card(int dirfd, const ZipEntry &e)
{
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
    }
    return 0;
}

/* Opens the archive and reads every entry; -1 (and nothing read) when one
 * is refused or the archive cannot be read. */
static int zip_entries(const char *path, int dirfd, std::unique_ptr<zip_t, ZipClose> *out,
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
    std::set<std::string> files, dirs;
    for (zip_int64_t i = 0; i < n; i++) {
        ZipEntry e;
        if (zip_entry_read(z.get(), (zip_uint64_t)i, &e) != 0 || zip_entry_fits_card(dirfd, e) != 0)
            return -1;
        for (size_t k = 1; k < e.parts.size(); k++)
            dirs.insert(zip_join(e.parts, k));
        (e.dir ? dirs : files).insert(zip_join(e.parts, e.parts.size()));
        entries->push_back(e);
    }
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

/* Opens (making it when absent) the folder name below dirfd, never
 * following a link. */
static int zip_open_dir(int dirfd, const std::string &name)
{
    if (mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    return openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* Writes one entry below dirfd. A file is made afresh: an old one is
 * removed first, so that a program running from it or a second name of it
 * is not written through. */
static int zip_entry_write(zip_t *z, int dirfd, const ZipEntry &e)
{
    FdClose cur{dup(dirfd)};
    size_t folders = e.dir ? e.parts.size() : e.parts.size() - 1;
    for (size_t k = 0; k < folders; k++) {
        int next = zip_open_dir(cur.fd, e.parts[k]);
        if (next < 0)
            return -1;
        close(cur.fd);
        cur.fd = next;
    }
    if (e.dir)
        return cur.fd >= 0 ? 0 : -1;

    const std::string &leaf = e.parts.back();
    struct stat st;
    if (fstatat(cur.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode) || unlinkat(cur.fd, leaf.c_str(), 0) != 0)
            return -1;
    }
    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z, e.index, 0));
    if (!in)
        return -1;
    FdClose out{openat(cur.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.perm)};
    if (out.fd < 0)
        return -1;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(in.get(), buf, sizeof(buf))) > 0) {
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = write(out.fd, buf + done, (size_t)(n - done));
            if (w <= 0)
                return -1;
            done += w;
        }
    }
    return n == 0 ? 0 : -1;
}

int app_zip_check(const char *path, const char *dir)
{
    FdClose top{open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::unique_ptr<zip_t, ZipClose> z;
    std::vector<ZipEntry> entries;
    if (top.fd < 0 || zip_entries(path, top.fd, &z, &entries) != 0)
        return -1;
    return 0;
}

int app_zip_unpack(const char *path, const char *dir)
{
    FdClose top{open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::unique_ptr<zip_t, ZipClose> z;
    std::vector<ZipEntry> entries;
    if (top.fd < 0 || zip_entries(path, top.fd, &z, &entries) != 0)
        return -1;
    for (const ZipEntry &e : entries) {
        if (zip_entry_write(z.get(), top.fd, e) != 0) {
            printf("update archive: unpacking %s failed: %s\n", zip_join(e.parts, e.parts.size()).c_str(),
                   strerror(errno));
            return -1;
        }
    }
    return 0;
}
