/* The configuration record and its loader.
 *
 * At start-up the live file /home/cdr_syscfg.xml is read whole into
 * g_cdr_systemconfig. A live file that cannot be read, parsed, or has no
 * cdrSystemCfg is replaced by the factory default and the board reboots; the
 * default is checked first, so that a missing or broken default cannot put
 * the board into a reboot loop. An integer item holding a number its device
 * cannot use loads as that item's default. */
#include "core/cdr_config.h"
#include "core/cdr_config_items.h"
#include "core/cdr_util.h"
#include "net/cdr_wifi_cfg.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

cdr_systemconfig_t g_cdr_systemconfig;

int cdr_get_item_value_str(mxml_node_t *node, const char *name, char *dest, size_t size)
{
    if (node == NULL || name == NULL || dest == NULL || size == 0) {
        printf("%s param is null..\r\n", "cdr_get_item_value_str");
        return -1;
    }
    mxml_node_t *elem = mxmlFindElement(node, node, name, NULL, NULL, MXML_DESCEND);
    if (elem == NULL)
        return -1;
    /* Text is loaded opaque, so a value with blanks is one text node. */
    const char *text = mxmlGetOpaque(elem);
    if (text == NULL)
        return 0;
    size_t n = strnlen(text, size - 1);
    memcpy(dest, text, n);
    dest[n] = '\0';
    return 0;
}

int cdr_get_item_value_int(mxml_node_t *node, const char *name)
{
    char text[CDR_CFG_INT_TEXT_MAX + 1] = "";
    if (cdr_get_item_value_str(node, name, text, sizeof(text)) != 0)
        return 0;
    /* atoi's reading, without its overflow: the int range bounds it. */
    const cdr_cfg_item_t any_int = {NULL, name, CDR_CFG_INT, 0, sizeof(int32_t), 0, INT32_MIN, INT32_MAX, 0};
    return cdr_cfg_int_value(&any_int, text);
}

/* Loads an XML file with its text as opaque values; NULL when it can't be
 * opened or parsed. */
static mxml_node_t *cfg_load_tree(const char *path)
{
    FILE *fp = fopen(path, "r");
    if (fp == NULL)
        return NULL;
    mxml_node_t *tree = mxmlLoadFile(NULL, fp, MXML_OPAQUE_CALLBACK);
    fclose(fp);
    return tree;
}

int cdr_cfg_parse_file(const char *path, cdr_systemconfig_t *out)
{
    mxml_node_t *tree = cfg_load_tree(path);
    if (tree == NULL)
        return -1;
    mxml_node_t *cfg = mxmlFindElement(tree, tree, "cdrSystemCfg", NULL, NULL, MXML_DESCEND);
    if (cfg == NULL) {
        printf("cdrSystemCfg node not found..\r");
        mxmlDelete(tree);
        return -1;
    }

    cdr_systemconfig_t rec;
    memset(&rec, 0, sizeof(rec));
    /* Each group is looked up once; a missing group leaves its fields 0. */
    std::map<std::string, mxml_node_t *> groups;
    groups["cdrSystemCfg"] = cfg;
    for (size_t i = 0; i < g_cdr_cfg_item_count; i++) {
        const cdr_cfg_item_t *it = &g_cdr_cfg_items[i];
        if (it->kind == CDR_CFG_NONE)
            continue;
        auto g = groups.find(it->group);
        if (g == groups.end())
            g = groups.emplace(it->group, mxmlFindElement(tree, tree, it->group, NULL, NULL, MXML_DESCEND)).first;
        char *field = (char *)&rec + it->offset;
        if (it->kind == CDR_CFG_INT) {
            /* Absent or empty: 0; a number the device cannot use (a file
             * edited by hand, or saved by an older version): the default. */
            char text[CDR_CFG_INT_TEXT_MAX + 1] = "";
            int32_t v = 0;
            if (cdr_get_item_value_str(g->second, it->name, text, sizeof(text)) == 0 && text[0] != '\0')
                v = cdr_cfg_int_value(it, text);
            memcpy(field, &v, sizeof(v));
        } else {
            cdr_get_item_value_str(g->second, it->name, field, it->size);
        }
    }

    *out = rec;
    mxmlDelete(tree);
    return 0;
}

int cdr_parse_syscfg(void)
{
    cdr_systemconfig_t rec;
    if (cdr_cfg_parse_file(CDR_SYSCFG_FILE, &rec) != 0)
        return -1;
    g_cdr_systemconfig = rec;
    return 0;
}

/* Puts the factory default in place of the live file and reboots. Only a
 * default that loads itself is copied, and the reboot follows only a good
 * copy: otherwise the recorder goes on with the zeroed record rather than
 * rebooting into the same failure for ever. */
static void cfg_restore_default(void)
{
    cdr_systemconfig_t check;
    if (cdr_cfg_parse_file(CDR_SYSCFG_DEFAULT_FILE, &check) != 0) {
        printf("[%s]-%d: default %s unusable, going on without configuration\n",
               __FUNCTION__, __LINE__, CDR_SYSCFG_DEFAULT_FILE);
        return;
    }
    int rc = my_system("cp -rf /usr/cdr_syscfg.xml /home/");
    if (rc != 0) {
        printf("[%s]-%d: restoring %s failed (%d), going on without configuration\n",
               __FUNCTION__, __LINE__, CDR_SYSCFG_FILE, rc);
        return;
    }
    my_system("cp -rf /usr/cdr_syscfg.xml /mnt/cfg/");
    my_system("sync");
    my_system("reboot");
}

int cdr_load_syscfg(void)
{
    if (cdr_parse_syscfg() != 0)
        cfg_restore_default();
    cdr_wifi_apply_config();
    return 0;
}

int cdr_get_bootvoice(void)
{
    return g_cdr_systemconfig.bootVoice;
}
