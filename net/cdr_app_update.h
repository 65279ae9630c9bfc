/* The firmware update archive: its check and its unpacking onto the
 * card. */
#ifndef CDR_APP_UPDATE_H
#define CDR_APP_UPDATE_H

/* Room left free on the card after what an archive's unpack takes
 * (bytes). */
#define APP_ZIP_SPACE_MARGIN (16ull << 20)
/* What the card charges for the name and inode of each file and folder
 * the unpack makes, beside its blocks (bytes). */
#define APP_ZIP_ENTRY_BYTES 512ull

/* 0 when the zip archive at path can be read and every entry unpacks as a
 * plain file or folder below dir: no link, device or other special entry
 * (whatever the system that made the archive), no absolute name, no ".."
 * component, no backslash or control character, no link or entry of the
 * other kind already on dir's side in the way, no entry inside one of the
 * recorder's own folders (VIDEO, GVIDEO, PHOTO, INDEX, GPSTrail, log, tmp
 * as the first component, compared without case and trailing dots and
 * blanks), what the unpack takes (each file's declared size and each
 * folder it makes, named or implied by a path, in whole blocks of dir's
 * file system, and APP_ZIP_ENTRY_BYTES for each) within dir's free space
 * less APP_ZIP_SPACE_MARGIN, and, when dir's card can record now (its free
 * space plus what loop deletion may take from dir/VIDEO and dir/tmp above
 * the recording threshold), still so once the entries are written. -1
 * otherwise. */
int app_zip_check(const char *path, const char *dir);

/* Checks the archive as app_zip_check does, then writes its files and
 * folders below dir, replacing files of the same name; never follows a
 * link. Each file's bytes are counted against its declared size. -1 when
 * refused or when writing fails; then nothing of the archive is left
 * below dir. */
int app_zip_unpack(const char *path, const char *dir);

#endif
