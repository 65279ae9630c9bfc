/* Files on the card (and the device's own copies) written, replaced,
 * renamed and deleted without ever following a symbolic link. A card can
 * come with links planted anywhere (INDEX -> /home, tmp/mp4_list.xml ->
 * /mnt/cfg/cdr_syscfg.xml); every writer of the recorder goes through
 * these calls so that such a link is replaced or refused, never written
 * through.
 *
 * Every folder on the way is opened with O_NOFOLLOW|O_DIRECTORY from the
 * root (or, for a relative path, the working folder) down, so a link standing in for a
 * folder makes the call fail (errno ELOOP or ENOTDIR); the last component
 * is created with O_EXCL|O_NOFOLLOW, or replaced by rename, which replaces
 * a link rather than its target. Every call returns 0 (or a descriptor)
 * on success and -1 with errno set on failure. No state, no lock. */
#ifndef CDR_SAFE_FILE_H
#define CDR_SAFE_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

/* The folder at path, opened without following a link anywhere on the
 * way: a descriptor (O_RDONLY|O_DIRECTORY|O_CLOEXEC) or -1. */
int cdr_safe_dir_open(const char *path);
/* The folder holding path's last component, as cdr_safe_dir_open opens
 * it; that component (at most size - 1 bytes, never "." or "..") into
 * leaf. A descriptor or -1. */
int cdr_safe_parent_open(const char *path, char *leaf, size_t size);

/* Makes path a real folder of the recorder: made when absent; a link
 * standing in its place is removed first, a file is renamed "<name>.old"
 * (".old1" to ".old9" when taken), and either is said so. Its parent must
 * be a real folder. 0 or -1. */
int cdr_safe_dir_make(const char *path);
/* Opens the folder leaf below dirfd without following a link, making it
 * when absent (*made, when given, says whether it was made here): a
 * descriptor or -1 (a link or file in its place fails). */
int cdr_safe_subdir_at(int dirfd, const char *leaf, int *made);

/* Creates path afresh for writing (flags such as O_WRONLY or O_RDWR, plus
 * O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC added here): whatever file or link
 * stood at the name is removed first, so nothing is written through it.
 * A descriptor or -1. */
int cdr_safe_create(const char *path, int flags, mode_t mode);
/* The same below an open folder: leaf is one name in dirfd. */
int cdr_safe_create_at(int dirfd, const char *leaf, int flags, mode_t mode);
/* Opens path (flags as for open(2), O_NOFOLLOW|O_CLOEXEC added): a link
 * at any step fails. For appending to a file of the recorder's own. */
int cdr_safe_open(const char *path, int flags, mode_t mode);
/* Opens an existing regular file for reading without following a link: a
 * stdio stream or NULL. */
FILE *cdr_safe_fopen_read(const char *path);

/* A file replaced whole: written under a fresh temporary name beside the
 * target and renamed over it at the commit, so readers see the old or the
 * new file, and a link at the name is replaced, not followed. */
typedef struct {
    int dirfd;
    FILE *fp;
    char leaf[256];
    char tmp[280];
} cdr_safe_out_t;
/* A fresh temporary file for leaf in the folder dirfd (O_WRONLY, made
 * with O_EXCL|O_NOFOLLOW under a name that no other writer picks), its
 * name into tmp: a descriptor or -1. */
int cdr_safe_tmp_create_at(int dirfd, const char *leaf, mode_t mode, char *tmp, size_t size);
/* Starts the replacement of path: the stream to write, or NULL. */
FILE *cdr_safe_out_open(cdr_safe_out_t *out, const char *path, mode_t mode);
/* Flushes, syncs and renames the temporary file over the target; on any
 * failure the temporary file is removed and the target left as it was. */
int cdr_safe_out_commit(cdr_safe_out_t *out);
/* Drops the temporary file; the target is left as it was. */
void cdr_safe_out_discard(cdr_safe_out_t *out);
/* Replaces path by the bytes data[0..len) in that way. */
int cdr_safe_write_file(const char *path, const void *data, size_t len, mode_t mode);
/* Replaces to by a copy of the regular file from (read without following
 * a link) in that way. */
int cdr_safe_copy_file(const char *from, const char *to);

/* Removes the file (or link: its target stays) at path; a folder is not
 * removed. 0, or -1 as unlink(2) (ENOENT when nothing was there). */
int cdr_safe_unlink(const char *path);
/* Renames from to to (the folders of both reached without following a
 * link); a link at to is replaced. */
int cdr_safe_rename(const char *from, const char *to);
/* Removes every entry of the folder path whose name ends in suffix (every
 * entry for ""): files and links by unlink, folders with all they hold;
 * nothing outside the folder is reached. The number removed, or -1 when
 * the folder can't be opened. */
int cdr_safe_clear_dir(const char *path, const char *suffix);
/* Removes the folder path with all it holds, in the same way. */
int cdr_safe_remove_tree(const char *path);

#endif
