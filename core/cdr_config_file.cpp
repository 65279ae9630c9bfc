/* Run-time changes of the configuration file /home/cdr_syscfg.xml.
 *
 * Every change loads the whole document, changes one element and saves it.
 * One lock serialises the changes, so two threads setting items at once
 * (phone-app clients, the Wi-Fi settings, the start-up) never lose one. A
 * save writes a temporary file, syncs it and renames it over the live file:
 * a power cut during a save leaves either the old or the new file, never a
 * torn one that would send the next start into the factory restore; and the
 * new file is loaded back before the rename, so a save never replaces a file
 * that loads with one that does not. Only then are the copies in /mnt/mmc/tmp/ and /mnt/cfg/ refreshed. */
#include "core/cdr_config.h"
#include "core/cdr_config_items.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

static std::mutex g_cfg_file_lock;   /* guards every load-change-save of the file */

#define CDR_SYSCFG_TMP_FILE "/home/cdr_syscfg.xml.tmp"
#define CDR_SYSCFG_DIR      "/home"

static const char *str_or_null(const char *s)
{
    return s != NULL ? s : "(null)";
}

/* The settings file as a tree; says "open fails" once, here, when it
 * cannot be read. */
static mxml_node_t *cfg_file_load(void)
{
    mxml_node_t *tree = NULL;
    FILE *fp = fopen(CDR_SYSCFG_FILE, "r");
    if (fp != NULL) {
        tree = mxmlLoadFile(NULL, fp, MXML_OPAQUE_CALLBACK);
        fclose(fp);
    }
    if (tree == NULL)
        printf("open fails");
    return tree;
}

/* Finds the element a change names; prints and gives NULL when absent. */
static mxml_node_t *cfg_file_find(mxml_node_t *tree, const char *item, const char *subitem, int two_level)
{
    mxml_node_t *node = mxmlFindElement(tree, tree, item, NULL, NULL, MXML_DESCEND);
    if (node == NULL) {
        printf("Not found root node\r");
        return NULL;
    }
    if (two_level == 1) {
        mxml_node_t *child = NULL;
        if (subitem != NULL && subitem[0] != '\0')
            child = mxmlFindElement(node, node, subitem, NULL, NULL, MXML_DESCEND);
        if (child == NULL) {
            printf("Not found childNode\r");
            return NULL;
        }
        node = child;
    }
    return node;
}

/* Writes the document beside the live file, syncs it and renames it over
 * the live file. 0, or -1 with the live file unchanged. */
static int cfg_file_save_locked(mxml_node_t *tree)
{
    FILE *fp = fopen(CDR_SYSCFG_TMP_FILE, "w");
    if (fp == NULL) {
        printf("[%s]-%d: open %s fails: %s\n", __FUNCTION__, __LINE__, CDR_SYSCFG_TMP_FILE, strerror(errno));
        return -1;
    }
    /* No wrapping: opaque values with blanks must come back byte for byte. */
    mxmlSetWrapMargin(0);
    int rc = mxmlSaveFile(tree, fp, MXML_NO_CALLBACK);
    if (fflush(fp) != 0 || fsync(fileno(fp)) != 0)
        rc = -1;
    if (fclose(fp) != 0)
        rc = -1;
    /* The new file must load as the start-up loads it before it replaces
     * one that does: a file that no longer loads would cost every setting. */
    cdr_systemconfig_t check;
    if (rc == 0 && cdr_cfg_parse_file(CDR_SYSCFG_TMP_FILE, &check) != 0) {
        printf("[%s]-%d: the changed file would not load, keeping %s\n", __FUNCTION__, __LINE__, CDR_SYSCFG_FILE);
        unlink(CDR_SYSCFG_TMP_FILE);
        return -1;
    }
    if (rc == 0 && rename(CDR_SYSCFG_TMP_FILE, CDR_SYSCFG_FILE) != 0)
        rc = -1;
    if (rc != 0) {
        printf("[%s]-%d: save %s fails: %s\n", __FUNCTION__, __LINE__, CDR_SYSCFG_FILE, strerror(errno));
        unlink(CDR_SYSCFG_TMP_FILE);
        return -1;
    }
    /* Make the rename itself durable. */
    int dfd = open(CDR_SYSCFG_DIR, O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

static int cfg_file_save_and_copy_locked(mxml_node_t *tree)
{
    if (cfg_file_save_locked(tree) != 0)
        return -1;
    /* The card's copy goes to its tmp folder, which the card's mount
     * makes (settings are saved also before the card is mounted at
     * start-up, and tmp may have gone since): made here on a mounted card.
     * With no folder to copy to, no copy is tried. The copies replace
     * whatever stands at their names (a link on the card included)
     * without writing through it. */
    struct stat st;
    if (cdr_sd_card_mounted() && cdr_safe_dir_make("/mnt/mmc/tmp") != 0)
        printf("[%s]-%d: cannot make /mnt/mmc/tmp: %s\n", __FUNCTION__, __LINE__, strerror(errno));
    if (lstat("/mnt/mmc/tmp", &st) == 0 && S_ISDIR(st.st_mode) &&
        cdr_safe_copy_file(CDR_SYSCFG_FILE, "/mnt/mmc/tmp/cdr_syscfg.xml") != 0)
        printf("[%s]-%d: copy to /mnt/mmc/tmp fails: %s\n", __FUNCTION__, __LINE__, strerror(errno));
    if (cdr_safe_copy_file(CDR_SYSCFG_FILE, "/mnt/cfg/cdr_syscfg.xml") != 0)
        printf("[%s]-%d: copy to /mnt/cfg fails: %s\n", __FUNCTION__, __LINE__, strerror(errno));
    return 0;
}

/* An element inside a read-only group (whatever name reached it). */
static int cfg_node_is_readonly(mxml_node_t *node)
{
    for (mxml_node_t *n = node; n != NULL; n = mxmlGetParent(n)) {
        if (mxmlGetType(n) == MXML_ELEMENT && cdr_cfg_name_is_readonly(mxmlGetElement(n)))
            return 1;
    }
    return 0;
}

/* Sets the value of an item element: its one text node, created when the
 * element has none (an empty element has no node to change). An element
 * holding other elements is a group, not a value. */
static int cfg_node_set_value(mxml_node_t *node, const char *value)
{
    mxml_node_t *text = NULL;
    for (mxml_node_t *c = mxmlGetFirstChild(node); c != NULL; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) == MXML_ELEMENT)
            return -1;
        if (text == NULL && mxmlGetType(c) == MXML_OPAQUE)
            text = c;
    }
    if (text == NULL)
        return mxmlNewOpaque(node, value) != NULL ? 0 : -1;
    return mxmlSetOpaque(text, value);
}

/* A text node of white space only: the layout between elements. */
static int cfg_node_is_blank(mxml_node_t *node)
{
    if (node == NULL || mxmlGetType(node) != MXML_OPAQUE)
        return 0;
    const char *t = mxmlGetOpaque(node);
    return t != NULL && t[strspn(t, " \t\r\n")] == '\0';
}

/* Adds an element after the last element of parent (before the closing
 * line's white space), preceded by indent. */
static mxml_node_t *cfg_node_append(mxml_node_t *parent, const char *name, const std::string &indent)
{
    mxml_node_t *fresh = mxmlNewElement(MXML_NO_PARENT, name);
    if (fresh == NULL)
        return NULL;
    mxml_node_t *last = mxmlGetLastChild(parent);
    if (cfg_node_is_blank(last))
        mxmlAdd(parent, MXML_ADD_BEFORE, last, fresh);
    else
        mxmlAdd(parent, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, fresh);
    if (!indent.empty()) {
        mxml_node_t *ws = mxmlNewOpaque(MXML_NO_PARENT, indent.c_str());
        if (ws != NULL)
            mxmlAdd(parent, MXML_ADD_BEFORE, fresh, ws);
    }
    return fresh;
}

int cdr_set_item_value_str(const char *item, const char *subitem, const char *value, int two_level)
{
    if (item == NULL || value == NULL || value[0] == '\0')
        return -1;
    if (cdr_cfg_name_is_readonly(item) || (two_level == 1 && cdr_cfg_name_is_readonly(subitem))) {
        printf("cann't chage readonly itme...%s\r\n", two_level == 1 && cdr_cfg_name_is_readonly(subitem) ? subitem : item);
        return -1;
    }

    /* The Wi-Fi settings save through here too: the same check as the
     * item command. */
    const cdr_cfg_item_t *known = cdr_cfg_item_find(item, two_level == 1 ? subitem : NULL);
    if (known != NULL && cdr_cfg_value_check(known, value) != 0)
        return -1;

    std::lock_guard<std::mutex> lock(g_cfg_file_lock);
    mxml_node_t *tree = cfg_file_load();
    if (tree == NULL)
        return -1;
    int rc = -1;
    mxml_node_t *node = cfg_file_find(tree, item, subitem, two_level);
    if (node != NULL) {
        if (cfg_node_is_readonly(node))
            printf("cann't chage readonly itme...%s\r\n", mxmlGetElement(node));
        else if (cfg_node_set_value(node, value) != 0)
            printf("[%s]-%d: %s is not a value item\n", __FUNCTION__, __LINE__, mxmlGetElement(node));
        else
            rc = cfg_file_save_and_copy_locked(tree);
    }
    mxmlDelete(tree);
    return rc;
}

int update_hw_to_xml(const char *item, const char *subitem, const char *value, int two_level)
{
    std::lock_guard<std::mutex> lock(g_cfg_file_lock);
    mxml_node_t *tree = cfg_file_load();
    if (tree == NULL)
        return -1;
    printf("%s %s %s %s %d\r\n", "update_hw_to_xml", str_or_null(item), str_or_null(subitem),
           str_or_null(value), two_level);
    int rc = -1;
    if (item != NULL && value != NULL && value[0] != '\0') {
        mxml_node_t *node = cfg_file_find(tree, item, subitem, two_level);
        mxml_node_t *parent = node != NULL ? mxmlGetParent(node) : NULL;
        if (parent != NULL) {
            /* The fresh element goes to the end of its group, taking its
             * line's indentation along so the file keeps its layout. */
            std::string name = mxmlGetElement(node);
            std::string indent;
            mxml_node_t *before = mxmlGetPrevSibling(node);
            if (cfg_node_is_blank(before)) {
                indent = mxmlGetOpaque(before);
                mxmlDelete(before);
            }
            mxmlDelete(node);
            mxml_node_t *fresh = cfg_node_append(parent, name.c_str(), indent);
            if (fresh != NULL && mxmlNewOpaque(fresh, value) != NULL)
                rc = cfg_file_save_and_copy_locked(tree);
        }
    }
    mxmlDelete(tree);
    return rc;
}

int read_cfg_from_xml(const char *item, const char *subitem, char *dest, size_t size, int two_level)
{
    printf("%s %s %s %s %d\r\n", "read_cfg_from_xml", str_or_null(item), str_or_null(subitem),
           dest != NULL ? "dest" : "(null)", two_level);
    if (item == NULL || dest == NULL || size == 0)
        return -1;

    std::lock_guard<std::mutex> lock(g_cfg_file_lock);
    mxml_node_t *tree = cfg_file_load();
    if (tree == NULL)
        return -1;
    int rc = -1;
    mxml_node_t *node = cfg_file_find(tree, item, subitem, two_level);
    if (node != NULL) {
        const char *text = mxmlGetOpaque(node);
        if (text == NULL)
            text = "";
        size_t n = strnlen(text, size - 1);
        memcpy(dest, text, n);
        dest[n] = '\0';
        printf("%s %s \r\n", item, dest);
        rc = 0;
    }
    mxmlDelete(tree);
    return rc;
}
