// Helpers of the configuration tests: the board's configuration files, an
// independent look-up of an item in a file, and the record's fields as text.
#ifndef CONFIG_TEST_UTIL_H
#define CONFIG_TEST_UTIL_H

#include "core/cdr_config.h"
#include "core/cdr_config_items.h"
#include "core/cdr_util.h"

#include <string>

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool replace_once(std::string *text, const std::string &from, const std::string &to);
bool replace_all(std::string *text, const std::string &from, const std::string &to);

// Puts the default in place of the live file, creates /mnt/mmc/tmp and
// removes the copies, then loads the record.
void reset_config_files();

// The text of item (below group, or anywhere when group is null) in a file;
// false when the file does not parse or has no such element.
bool file_item(const char *path, const char *group, const char *item, std::string *text);
// Name of the last element child of the first element called group.
std::string last_element_child(const char *path, const char *group);

// A record field as text (integers in decimal).
std::string record_field(const cdr_systemconfig_t &rec, const cdr_cfg_item_t *it);

// The two copies equal the live file byte for byte.
void expect_copies_equal_live();

// The serial number the board's wlan0 MAC gives: bytes 2 to 6 in hex.
std::string board_serial();

// A test-name-safe form of a description.
std::string param_name(const char *what);

#endif
