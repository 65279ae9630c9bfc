// The configuration file on the board: the default file against the item
// table, the loader's edge cases, the item setter (atomic save, copies,
// read-only items, concurrent changes) and the start-up writer. Runs in a
// board: /home, /usr, /mnt/cfg and /mnt/mmc/tmp are the board's.
#include "tests/config/config_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class ConfigFile : public testing::Test {
protected:
    void SetUp() override { reset_config_files(); }
};

// Every item of the six groups is in the default file with a value, the
// one-level items come first inside cdrSystemCfg, and the loader puts each
// value into its field.
TEST_F(ConfigFile, DefaultHoldsEveryItemAndLoads)
{
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    for (size_t i = 0; i < g_cdr_cfg_item_count; i++) {
        const cdr_cfg_item_t *it = &g_cdr_cfg_items[i];
        SCOPED_TRACE(it->name);
        std::string text;
        ASSERT_TRUE(file_item(CDR_SYSCFG_DEFAULT_FILE, it->group, it->name, &text));
        EXPECT_FALSE(text.empty());
        // The build time is the compiler's 20-character form; the recorder
        // writes it itself and its field keeps the first 19.
        if (!it->readonly) {
            EXPECT_LE(text.size(), cdr_cfg_item_max_len(it));
        }
        if (it->group != nullptr) {
            // The first element of this name in the document is the group's.
            std::string first;
            ASSERT_TRUE(file_item(CDR_SYSCFG_DEFAULT_FILE, nullptr, it->name, &first));
            EXPECT_EQ(first, text);
        }
        if (it->kind != CDR_CFG_NONE) {
            std::string expect = it->kind == CDR_CFG_INT ? std::to_string(atoi(text.c_str()))
                                                         : text.substr(0, cdr_cfg_item_max_len(it));
            EXPECT_EQ(record_field(g_cdr_systemconfig, it), expect);
        }
    }
}

struct LoadCase {
    const char *what;
    const char *from, *to;          // edit of the default text (every occurrence)
    const char *group, *item;       // field to look at
    const char *expect;             // its value after the load
};

class ConfigLoad : public testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { reset_config_files(); }
};

TEST_P(ConfigLoad, FieldAfterLoad)
{
    const LoadCase &c = GetParam();
    std::string text = read_file(CDR_SYSCFG_DEFAULT_FILE);
    ASSERT_TRUE(replace_all(&text, c.from, c.to)) << c.from;
    write_file(CDR_SYSCFG_FILE, text);
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    const cdr_cfg_item_t *it = cdr_cfg_item_find(c.group, c.item);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(record_field(g_cdr_systemconfig, it), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoad,
    testing::Values(
        LoadCase{"empty integer", "<volume>80</volume>", "<volume></volume>", "cdrSystemCfg", "volume", "0"},
        LoadCase{"self-closed integer", "<eDog>0</eDog>", "<eDog/>", "cdrSystemCfg", "eDog", "0"},
        LoadCase{"missing osd group", "osd>", "gone>", "osd", "logo", "0"},
        LoadCase{"missing osd keeps others", "osd>", "gone>", "net", "dhcp", "1"},
        LoadCase{"non-digits", "<volume>80</volume>", "<volume>x9</volume>", "cdrSystemCfg", "volume", "0"},
        LoadCase{"signed", "<volume>80</volume>", "<volume>+12abc</volume>", "cdrSystemCfg", "volume", "12"},
        // A number the device cannot use loads as the item's default.
        LoadCase{"volume overflowing", "<volume>80</volume>", "<volume>2147483647</volume>", "cdrSystemCfg", "volume", "80"},
        LoadCase{"volume past int", "<volume>80</volume>", "<volume>99999999999</volume>", "cdrSystemCfg", "volume", "80"},
        LoadCase{"volume 101", "<volume>80</volume>", "<volume>101</volume>", "cdrSystemCfg", "volume", "80"},
        LoadCase{"gain overflowing", "<volumeRecordingSensitivity>3</volumeRecordingSensitivity>",
                 "<volumeRecordingSensitivity>429496730</volumeRecordingSensitivity>", "cdrSystemCfg",
                 "volumeRecordingSensitivity", "3"},
        LoadCase{"negative frequency", "<fmFrequency>0</fmFrequency>", "<fmFrequency>-12abc</fmFrequency>", "cdrSystemCfg", "fmFrequency", "0"},
        LoadCase{"rotate 7", "<rotate>0</rotate>", "<rotate>7</rotate>", "videoRecord", "rotate", "0"},
        // Values are opaque: blanks are part of them.
        LoadCase{"blanks kept", "<name>admin</name>", "<name>a  b</name>", "cdrSystemCfg", "name", "a  b"},
        LoadCase{"entity", "<psString>VEXA</psString>", "<psString>a&amp;b&lt;</psString>", "osd", "psString", "a&b<"},
        // Copies are bounded by the field.
        LoadCase{"long ssid cut", "<apSsid>UZJJ_56182</apSsid>",
                 "<apSsid>0123456789012345678901234567890123456789ABCDEF</apSsid>", "net", "apSsid",
                 "012345678901234567890123456789012345678"},
        LoadCase{"build time cut", "<cdrBuildTime>Jan  1 2017 00:00:00</cdrBuildTime>",
                 "<cdrBuildTime>Apr  6 2017 09:43:49</cdrBuildTime>", "cdrSystemInfomation", "cdrBuildTime",
                 "Apr  6 2017 09:43:4"}),
    [](const testing::TestParamInfo<LoadCase> &i) { return param_name(i.param.what); });

// A file that can't be used is refused whole: the record stays as it was.
TEST_F(ConfigFile, UnusableFileLeavesRecord)
{
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    const cdr_systemconfig_t before = g_cdr_systemconfig;
    std::string good = read_file(CDR_SYSCFG_DEFAULT_FILE);
    std::string no_cfg = good;
    ASSERT_TRUE(replace_once(&no_cfg, "<cdrSystemCfg>", "<cdrSystemCfgX>"));
    ASSERT_TRUE(replace_once(&no_cfg, "</cdrSystemCfg>", "</cdrSystemCfgX>"));
    struct {
        const char *what;
        std::string text;
        bool present;
    } cases[] = {
        {"missing", "", false},
        {"empty", "", true},
        {"torn", good.substr(0, good.size() / 2), true},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), true},
        {"no cdrSystemCfg", no_cfg, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(CDR_SYSCFG_FILE);
        if (c.present)
            write_file(CDR_SYSCFG_FILE, c.text);
        g_cdr_systemconfig.volume = 4242;
        cdr_systemconfig_t expect = before;
        expect.volume = 4242;
        EXPECT_EQ(cdr_parse_syscfg(), -1);
        EXPECT_EQ(memcmp(&g_cdr_systemconfig, &expect, sizeof(expect)), 0);
    }
}

// A change is saved whole, the copies follow, no temporary file is left,
// and the file loads again with the change.
TEST_F(ConfigFile, SetterSavesAndCopies)
{
    ASSERT_EQ(cdr_set_item_value_str("net", "apSsid", "VEXA_12345", 1), 0);
    ASSERT_EQ(cdr_set_item_value_str("volume", nullptr, "33", 0), 0);
    std::string v;
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "net", "apSsid", &v));
    EXPECT_EQ(v, "VEXA_12345");
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "cdrSystemCfg", "volume", &v));
    EXPECT_EQ(v, "33");
    expect_copies_equal_live();
    EXPECT_NE(access("/home/cdr_syscfg.xml.tmp", F_OK), 0);
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    EXPECT_STREQ(g_cdr_systemconfig.apSsid, "VEXA_12345");
    EXPECT_EQ(g_cdr_systemconfig.volume, 33);
}

// An item written as an empty element has no text node to change: the
// setter gives it one.
TEST_F(ConfigFile, SetterFillsEmptyElement)
{
    std::string text = read_file(CDR_SYSCFG_DEFAULT_FILE);
    ASSERT_TRUE(replace_once(&text, "<eDog>0</eDog>", "<eDog/>"));
    ASSERT_TRUE(replace_once(&text, "<dns>192.168.1.1</dns>", "<dns></dns>"));
    write_file(CDR_SYSCFG_FILE, text);
    EXPECT_EQ(cdr_set_item_value_str("eDog", nullptr, "1", 0), 0);
    EXPECT_EQ(cdr_set_item_value_str("net", "dns", "8.8.8.8", 1), 0);
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    EXPECT_EQ(g_cdr_systemconfig.eDog, 1);
    EXPECT_STREQ(g_cdr_systemconfig.dns, "8.8.8.8");
}

// Refusals leave the file as it was, byte for byte.
TEST_F(ConfigFile, SetterRefusals)
{
    struct {
        const char *item, *subitem, *value;
        int two_level;
    } cases[] = {
        {"cdrSystemInfomation", "cdrBuildTime", "x", 1},
        {"cdrSystemSDFilePath", "pathMp4", "/tmp", 1},
        {"rtspLive", nullptr, "x", 0},
        {"cdrSystemCfg", "rtspRecord", "x", 1},     // read-only named as a sub-item
        {"cdrDeviceSN", nullptr, "x", 0},           // read-only group reached by name
        {"osd", nullptr, "1", 0},                   // a group is not a value
        {"noSuchItem", nullptr, "1", 0},
        {"osd", "noSuchItem", "1", 1},
        {"volume", nullptr, "", 0},
        {"volume", nullptr, nullptr, 0},
        {nullptr, nullptr, "1", 0},
        {"net", "staSsid", "\xD5\xC5", 1},         // the Wi-Fi settings save through here too
        {"volume", nullptr, "2147483647", 0},
    };
    std::string before = read_file(CDR_SYSCFG_FILE);
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.item ? c.item : "(null)") + "." + (c.subitem ? c.subitem : ""));
        EXPECT_EQ(cdr_set_item_value_str(c.item, c.subitem, c.value, c.two_level), -1);
        EXPECT_EQ(read_file(CDR_SYSCFG_FILE), before);
    }
}

// A save that can't be written is reported and leaves the live file whole.
TEST_F(ConfigFile, FailedSaveReported)
{
    std::string before = read_file(CDR_SYSCFG_FILE);
    ASSERT_EQ(mkdir("/home/cdr_syscfg.xml.tmp", 0755), 0);
    EXPECT_EQ(cdr_set_item_value_str("volume", nullptr, "1", 0), -1);
    EXPECT_EQ(update_hw_to_xml("systemstarttime", nullptr, "20200101000000", 0), -1);
    rmdir("/home/cdr_syscfg.xml.tmp");
    EXPECT_EQ(read_file(CDR_SYSCFG_FILE), before);
    // A change whose file would not load again never replaces the live one.
    EXPECT_EQ(update_hw_to_xml("systemstarttime", nullptr, "2020\x01", 0), -1);
    EXPECT_EQ(read_file(CDR_SYSCFG_FILE), before);
    EXPECT_EQ(access("/home/cdr_syscfg.xml.tmp", F_OK), -1);
}

// The information items are replaced by fresh elements at the end of their
// group; a value with blanks survives that save and later saves unchanged.
TEST_F(ConfigFile, UpdateHwReplacesAtEnd)
{
    ASSERT_EQ(update_hw_to_xml("cdrSystemInfomation", "cdrBuildTime", "Apr  6 2017 09:43:49", 1), 0);
    ASSERT_EQ(update_hw_to_xml("systemstarttime", nullptr, "20240501120000", 0), 0);
    ASSERT_EQ(cdr_set_item_value_str("volume", nullptr, "12", 0), 0);
    ASSERT_EQ(cdr_set_item_value_str("cdrSystemCfg", "name", "ab  cd", 1), 0);

    std::string text = read_file(CDR_SYSCFG_FILE);
    // Byte for byte, at the end of its group, on a line of its own.
    EXPECT_NE(text.find("\n\t\t<cdrBuildTime>Apr  6 2017 09:43:49</cdrBuildTime>\n\t</cdrSystemInfomation>"),
              std::string::npos) << text;
    EXPECT_NE(text.find("\n\t<systemstarttime>20240501120000</systemstarttime>\n</cdrConfig>"), std::string::npos) << text;
    EXPECT_EQ(last_element_child(CDR_SYSCFG_FILE, "cdrSystemInfomation"), "cdrBuildTime");
    std::string v;
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, nullptr, "systemstarttime", &v));
    EXPECT_EQ(v, "20240501120000");
    char buf[64];
    ASSERT_EQ(read_cfg_from_xml("cdrSystemInfomation", "cdrBuildTime", buf, sizeof(buf), 1), 0);
    EXPECT_STREQ(buf, "Apr  6 2017 09:43:49");
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    EXPECT_STREQ(g_cdr_systemconfig.name, "ab  cd");
    expect_copies_equal_live();

    EXPECT_EQ(update_hw_to_xml("noSuchItem", nullptr, "1", 0), -1);
    EXPECT_EQ(update_hw_to_xml("cdrSystemInfomation", "cdrDeviceSN", "", 1), -1);
}

// Threads changing different items at once lose none of the changes.
TEST_F(ConfigFile, ConcurrentChangesAllKept)
{
    const char *items[] = {"photoWithVideo", "volume", "bootVoice", "graphicCorrect",
                           "cdrPowerDown", "eDog", "telecontroller", "fmFrequency"};
    std::vector<std::thread> threads;
    for (const char *item : items) {
        threads.emplace_back([item] {
            // Alternates between the ends of the item's range, the top last.
            const cdr_cfg_item_t *it = cdr_cfg_item_find(item, nullptr);
            for (int n = 1; n <= 10; n++)
                EXPECT_EQ(cdr_set_item_value_str(item, nullptr, std::to_string(n % 2 ? it->min : it->max).c_str(), 0), 0);
        });
    }
    for (auto &t : threads)
        t.join();
    for (const char *item : items) {
        std::string v;
        ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "cdrSystemCfg", item, &v)) << item;
        EXPECT_EQ(v, std::to_string(cdr_cfg_item_find(item, nullptr)->max)) << item;
    }
    expect_copies_equal_live();
}

// The start-up writer: build time in the compiler's form, versions, the
// serial from the wlan0 MAC (bytes 2 to 6), and the start time.
TEST_F(ConfigFile, DeviceInfoWritten)
{
    const time_t before = time(nullptr);
    ASSERT_EQ(cdr_write_device_info(), 0);
    const time_t after = time(nullptr);
    std::string v;
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "cdrSystemInfomation", "cdrBuildTime", &v));
    EXPECT_TRUE(std::regex_match(v, std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"))) << v;
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "cdrSystemInfomation", "cdrSoftwareVersion", &v));
    EXPECT_EQ(v, "vs.2.1-11");
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "cdrSystemInfomation", "cdrHardwareVersion", &v));
    EXPECT_EQ(v, "vh.1.1");
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, "cdrSystemInfomation", "cdrDeviceSN", &v));
    EXPECT_EQ(v, board_serial());
    ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, nullptr, "systemstarttime", &v));
    EXPECT_EQ(v.size(), 14u);
    // the clock while it ran, however long that took
    EXPECT_GE(cdr_time_str_to_sec(v.c_str()), before) << v;
    EXPECT_LE(cdr_time_str_to_sec(v.c_str()), after) << v;
    expect_copies_equal_live();
}

}  // namespace
