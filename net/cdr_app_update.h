/* The check of a firmware update archive before it is unpacked onto the
 * card. */
#ifndef CDR_APP_UPDATE_H
#define CDR_APP_UPDATE_H

/* 0 when the zip archive at path can be read and every entry stays below
 * the folder it is unpacked into: no absolute name, no ".." component, no
 * backslash or control character, no symbolic link. -1 otherwise. */
int app_zip_check(const char *path);

#endif
