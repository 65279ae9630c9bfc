// Helpers of the configuration tests.
#include "tests/config/config_test_util.h"
#include "boardsim/board_state.h"

#include <gtest/gtest.h>
#include <mxml.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Truncates and writes in binary, so the text lands byte for byte. Errors are not reported.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool replace_once(std::string *text, const std::string &from, const std::string &to)
{
    size_t at = text->find(from);
    if (at == std::string::npos)
        return false;
    text->replace(at, from.size(), to);
    return true;
}

bool replace_all(std::string *text, const std::string &from, const std::string &to)
{
    bool any = false;
    // The next search starts after the inserted text, so a `to` that contains `from` is not
    // replaced again. For example, "a" to "aa" in "aa" gives "aaaa" and stops.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
        any = true;
    }
    return any;
}

void reset_config_files()
{
    // The live file gets the default's bytes. The copies are then removed, so any copy found
    // afterwards was written by the code under test.
    write_file(CDR_SYSCFG_FILE, read_file(CDR_SYSCFG_DEFAULT_FILE));
    ASSERT_EQ(system("mkdir -p /mnt/mmc/tmp /mnt/cfg"), 0);
    unlink("/mnt/mmc/tmp/cdr_syscfg.xml");
    unlink("/mnt/cfg/cdr_syscfg.xml");
    ASSERT_EQ(cdr_parse_syscfg(), 0);
}

static mxml_node_t *load(const char *path)
{
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return nullptr;
    // MXML_OPAQUE_CALLBACK keeps each element's text as one opaque node with its inner blanks, so
    // values like "a  b" compare whole.
    mxml_node_t *tree = mxmlLoadFile(nullptr, fp, MXML_OPAQUE_CALLBACK);
    fclose(fp);
    return tree;
}

bool file_item(const char *path, const char *group, const char *item, std::string *text)
{
    mxml_node_t *tree = load(path);
    if (tree == nullptr)
        return false;
    mxml_node_t *top = tree;
    if (group != nullptr)
        top = mxmlFindElement(tree, tree, group, nullptr, nullptr, MXML_DESCEND);
    // If the group is not found, node stays null. The function then returns false and leaves *text
    // unchanged.
    mxml_node_t *node = top ? mxmlFindElement(top, top, item, nullptr, nullptr, MXML_DESCEND) : nullptr;
    if (node != nullptr) {
        const char *t = mxmlGetOpaque(node);
        *text = t ? t : "";
    }
    mxmlDelete(tree);
    return node != nullptr;
}

std::string last_element_child(const char *path, const char *group)
{
    std::string name;
    mxml_node_t *tree = load(path);
    if (tree == nullptr)
        return name;
    mxml_node_t *g = mxmlFindElement(tree, tree, group, nullptr, nullptr, MXML_DESCEND);
    // Only element children count. Text nodes between them are skipped, so the result is the last
    // element's name, or empty when there is none.
    for (mxml_node_t *c = g ? mxmlGetFirstChild(g) : nullptr; c != nullptr; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) == MXML_ELEMENT)
            name = mxmlGetElement(c);
    }
    mxmlDelete(tree);
    return name;
}

std::string record_field(const cdr_systemconfig_t &rec, const cdr_cfg_item_t *it)
{
    // The item's offset locates its field inside the record. memcpy reads the integer without
    // assuming its address is aligned.
    const char *field = (const char *)&rec + it->offset;
    if (it->kind == CDR_CFG_INT) {
        int32_t v;
        memcpy(&v, field, sizeof(v));
        return std::to_string(v);
    }
    // strnlen bounds the text by the field size, so a field filled to its limit without a
    // terminator still reads correctly.
    if (it->kind == CDR_CFG_STR)
        return std::string(field, strnlen(field, it->size));
    // Any other kind has no field to read and gives an empty string.
    return "";
}

void expect_copies_equal_live()
{
    std::string live = read_file(CDR_SYSCFG_FILE);
    EXPECT_EQ(read_file("/mnt/cfg/cdr_syscfg.xml"), live);
    EXPECT_EQ(read_file("/mnt/mmc/tmp/cdr_syscfg.xml"), live);
}

std::string board_serial()
{
    char mac[32] = "";
    if (board_state_open() != 0 || board_mac(mac, sizeof(mac)) != 0)
        return "";
    unsigned b[6];
    if (sscanf(mac, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return "";
    char sn[16];
    // The first MAC byte is dropped. For example, 02:11:22:33:44:55 gives 1122334455, ten digits,
    // which fits in sn.
    snprintf(sn, sizeof(sn), "%02X%02X%02X%02X%02X", b[1], b[2], b[3], b[4], b[5]);
    return sn;
}

std::string param_name(const char *what)
{
    std::string s;
    // Every byte that is not an ASCII letter or digit becomes '_', so "osd logo" gives osd_logo, a
    // name gtest accepts.
    for (const char *p = what; *p; p++)
        s += isalnum((unsigned char)*p) ? *p : '_';
    return s;
}
