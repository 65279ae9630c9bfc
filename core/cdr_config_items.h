/* The items of the configuration file: for every item its group, element
 * name, kind and place in cdr_systemconfig_t. The loader reads the record
 * through this table and the run-time change of an item finds, checks and
 * stores it through the same table, so the file, the record and the item
 * command cannot disagree about an item. */
#ifndef CDR_CONFIG_ITEMS_H
#define CDR_CONFIG_ITEMS_H

#include <stddef.h>
#include <stdint.h>

#include "core/cdr_config.h"

/* Integer items are decimal text of at most this many characters. */
#define CDR_CFG_INT_TEXT_MAX 11

typedef enum {
    CDR_CFG_INT,    /* int32_t field, decimal text */
    CDR_CFG_STR,    /* char[size] field */
    CDR_CFG_NONE,   /* in the file only (systemstarttime) */
} cdr_cfg_kind_t;

typedef struct {
    const char *group;      /* group element; NULL for a top-level item */
    const char *name;       /* item element */
    cdr_cfg_kind_t kind;
    size_t offset;          /* of the field in cdr_systemconfig_t */
    size_t size;            /* field capacity with terminator (strings) */
    int readonly;           /* written only by the recorder itself */
    int32_t min, max;       /* integers: the values the device can use */
    int32_t def;            /* integers: taken when the file holds one outside */
} cdr_cfg_item_t;

extern const cdr_cfg_item_t g_cdr_cfg_items[];
extern const size_t g_cdr_cfg_item_count;

/* The item that an item/sub-item pair of a change names, as the file lookup
 * finds it: with a sub-item, the item of that name in the group named item;
 * without, the first item of that name in file order. NULL when unknown. */
const cdr_cfg_item_t *cdr_cfg_item_find(const char *item, const char *subitem);

/* Longest value text the item takes. */
size_t cdr_cfg_item_max_len(const cdr_cfg_item_t *it);

/* Stores value text into the item's field of rec: integers as the file
 * loader reads them (cdr_cfg_int_value), strings cleared and copied bounded
 * by the field. */
void cdr_cfg_item_store(const cdr_cfg_item_t *it, cdr_systemconfig_t *rec, const char *value);

/* The integer an item's text gives, as the loader takes it: leading sign
 * and digits as atoi reads them (no digits: 0); a number outside the item's
 * range gives the item's default. */
int32_t cdr_cfg_int_value(const cdr_cfg_item_t *it, const char *text);

/* Whether a value may be set: text of valid UTF-8 without control bytes
 * (the file would no longer load otherwise), no longer than the item's
 * field, and for an integer item decimal digits with an optional sign
 * giving a number inside the item's range. 0, or -1 with a message. */
int cdr_cfg_value_check(const cdr_cfg_item_t *it, const char *value);

/* The read-only groups and items: a name that begins with one of them is
 * never changed by the item setter. */
int cdr_cfg_name_is_readonly(const char *name);

#endif
