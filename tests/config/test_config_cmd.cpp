// The phone app's set-item command on the board: every settable item goes
// through the parser and the apply table into the record, the file and
// both copies; refused assignments change nothing.
#include "tests/config/config_test_util.h"
#include "platform/host/acodec_model.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace {

int parse(const std::string &payload)
{
    // The payload is passed with its explicit length. Here 0 means accepted and -1 means refused,
    // as the cases below expect.
    return cdr_parse_cfg_payload(payload.data(), (int)payload.size());
}

// A value that differs from the default and fills the field to its limit.
std::string value_for(const cdr_cfg_item_t *it)
{
    // For an integer this is the maximum, or the minimum when the maximum equals the default. For
    // example, volume has default 80 and accepts 100, so it gets "100".
    if (it->kind == CDR_CFG_INT)
        return std::to_string(it->max != it->def ? it->max : it->min);
    // Strings get a prefix naming the item plus a long filler. The result is then cut to the
    // smaller of the field's limit and 39 characters.
    std::string v = std::string("v_") + it->name + "_abcdefghijklmnopqrstuvwxyz0123456789";
    // name and password share the login text: half of it each
    bool login = strcmp(it->name, "name") == 0 || strcmp(it->name, "password") == 0;
    // The 39 here matches the apSsid edge below, where 39 characters are accepted and 40 refused.
    return v.substr(0, std::min<size_t>(cdr_cfg_item_max_len(it), login ? CDR_LOGIN_NAME_PASSWORD_MAX / 2 : 39));
}

// The items the record takes at once, because the running system reads
// them; every other settable item (the FM frequency and the remote's mode
// among them) is saved only and reaches the record at the next start.
bool stored_at_once(const cdr_cfg_item_t *it)
{
    static const struct {
        const char *group, *name;
    } stored[] = {
        {"cdrSystemCfg", "name"},       {"cdrSystemCfg", "password"},
        {"cdrSystemCfg", "volumeRecordingSensitivity"}, {"cdrSystemCfg", "volume"},
        {"cdrSystemCfg", "bluetooth"},  {"cdrSystemCfg", "accelerationSensorSensitivity"},
        {"cdrSystemCfg", "photoWithVideo"},
        {"videoRecord", "type"},        {"videoRecord", "mode"},  {"videoRecord", "rotate"},
        {"osd", "logo"},                {"osd", "time"},          {"osd", "speed"},
        {"osd", "engineSpeed"},         {"osd", "position"},      {"osd", "personalizedSignature"},
    };
    // Matching needs the exact group and name pair. An item with a null group never matches.
    for (const auto &s : stored)
        if (it->group != nullptr && strcmp(it->group, s.group) == 0 && strcmp(it->name, s.name) == 0)
            return true;
    return false;
}

TEST(ConfigCommand, EverySettableItem)
{
    reset_config_files();
    // settable counts every item that is not read-only, and at_once counts those the record takes
    // at once. Both are checked against fixed totals after the loop.
    size_t settable = 0, at_once = 0;
    std::vector<std::pair<const cdr_cfg_item_t *, std::string>> set;
    for (size_t i = 0; i < g_cdr_cfg_item_count; i++) {
        const cdr_cfg_item_t *it = &g_cdr_cfg_items[i];
        if (it->readonly)
            continue;
        settable++;
        std::string value = value_for(it);
        // Items of cdrSystemCfg itself are addressed as cdrSystemCfg.name. Items of other groups
        // are addressed as cdrSystemCfg.group.name, e.g. cdrSystemCfg.osd.logo="...".
        std::string payload = "cdrSystemCfg.";
        if (it->group != nullptr && strcmp(it->group, "cdrSystemCfg") != 0)
            payload += std::string(it->group) + ".";
        payload += std::string(it->name) + "=\"" + value + "\"";
        SCOPED_TRACE(payload);

        // The record is copied before the command, so the saved-only branch can check that not one
        // byte of it changed.
        const cdr_systemconfig_t before = g_cdr_systemconfig;
        ASSERT_EQ(parse(payload), 0);
        if (stored_at_once(it)) {
            at_once++;
            EXPECT_EQ(record_field(g_cdr_systemconfig, it), value);
        } else {
            // Saved-only items must leave the whole record untouched, not just their own field.
            EXPECT_EQ(memcmp(&before, &g_cdr_systemconfig, sizeof(before)), 0) << "saved only";
        }
        std::string saved;
        // The live file is read back through mxml, independently of the code under test.
        ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, it->group, it->name, &saved));
        EXPECT_EQ(saved, value);
        expect_copies_equal_live();
        // Items of kind CDR_CFG_NONE have no field in the record, so they are left out of the
        // reload check.
        if (it->kind != CDR_CFG_NONE)
            set.emplace_back(it, value);
    }
    // These totals tie the test to the item table, so adding or dropping a settable item, or
    // moving one into the stored list, changes them.
    EXPECT_EQ(settable, 36u);
    EXPECT_EQ(at_once, 16u);

    // The file stays well-formed and the next start loads every value.
    memset(&g_cdr_systemconfig, 0, sizeof(g_cdr_systemconfig));
    // The record was zeroed first, so every field compared after this load comes from the file and
    // is not left over from the sets.
    ASSERT_EQ(cdr_parse_syscfg(), 0);
    for (const auto &s : set)
        EXPECT_EQ(record_field(g_cdr_systemconfig, s.first), s.second) << s.first->name;
}

// The speaker volume and microphone gain reach the codec at once.
TEST(ConfigCommand, AudioItemsReachCodec)
{
    reset_config_files();
    ASSERT_EQ(parse("cdrSystemCfg.volume=\"5\""), 0);
    // The codec model must show (5 + 1) / 2 - 44, which is 3 - 44 = -41 in integer division, for
    // volume 5.
    EXPECT_EQ(acodec_model_value(ACODEC_SET_OUTPUT_VOL, 0), (5 + 1) / 2 - 44);
    ASSERT_EQ(parse("cdrSystemCfg.volumeRecordingSensitivity=\"4\""), 0);
    // A recording sensitivity of 4 must reach the left microphone gain as 20.
    EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICL, 0), 20);
    EXPECT_EQ(g_cdr_systemconfig.volume, 5);
    EXPECT_EQ(g_cdr_systemconfig.volumeRecordingSensitivity, 4);
}

// rc is the expected return. For refusals, group, item and expect are null; those cases check
// instead that the file and record did not change.
struct CmdCase {
    const char *what;
    std::string payload;
    int rc;
    const char *group, *item, *expect;   // for accepted ones: the field and its value
    // stored is false for items that are saved to the file only. The record must then stay byte
    // for byte as it was.
    bool stored = true;                  // accepted: the record takes it at once
};

// Every case starts from freshly reset files, so no case sees another's changes.
class ConfigCommandCase : public testing::TestWithParam<CmdCase> {
protected:
    void SetUp() override { reset_config_files(); }
};

TEST_P(ConfigCommandCase, Result)
{
    const CmdCase &c = GetParam();
    // The file and record are captured before the command, for the checks in both branches.
    const std::string file_before = read_file(CDR_SYSCFG_FILE);
    const cdr_systemconfig_t rec_before = g_cdr_systemconfig;
    EXPECT_EQ(parse(c.payload), c.rc);
    if (c.rc == 0) {
        // The field is found through the item table by the same group and item pair that file_item
        // looks up in the file.
        const cdr_cfg_item_t *it = cdr_cfg_item_find(c.group, c.item);
        ASSERT_NE(it, nullptr);
        if (c.stored)
            EXPECT_EQ(record_field(g_cdr_systemconfig, it), c.expect);
        else
            EXPECT_EQ(memcmp(&rec_before, &g_cdr_systemconfig, sizeof(rec_before)), 0) << "saved only";
        std::string saved;
        ASSERT_TRUE(file_item(CDR_SYSCFG_FILE, c.group, c.item, &saved));
        EXPECT_EQ(saved, c.expect);
        expect_copies_equal_live();
    } else {
        EXPECT_EQ(read_file(CDR_SYSCFG_FILE), file_before);
        EXPECT_EQ(memcmp(&rec_before, &g_cdr_systemconfig, sizeof(rec_before)), 0);
        // The file still loads and gives the same settings.
        cdr_systemconfig_t reloaded;
        // The file is reloaded into a separate record, so the check cannot alter the live one. Its
        // settings must equal the record from before the command.
        ASSERT_EQ(cdr_cfg_parse_file(CDR_SYSCFG_FILE, &reloaded), 0);
        EXPECT_EQ(memcmp(&rec_before, &reloaded, sizeof(reloaded)), 0);
    }
}

// An assignment that must change nothing.
CmdCase refused(const char *what, const std::string &payload)
{
    // Builds a case that expects -1, with no field to inspect. stored keeps its default, but the
    // refused branch does not read it.
    return CmdCase{what, payload, -1, nullptr, nullptr, nullptr};
}

// These strings mark the apSsid length edge: 39 characters are accepted and 40 refused.
const std::string k39(39, 'k');
const std::string k40(40, 'k');

// Each case is named by param_name(what), so every what must give a distinct name. Cases with
// false in the last place are saved to the file only; all other accepted ones must show in the
// record at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigCommandCase,
    testing::Values(
        // valid
        CmdCase{"osd logo", "cdrSystemCfg.osd.logo=\"0\"", 0, "osd", "logo", "0"},
        CmdCase{"volume", "cdrSystemCfg.volume=\"5\"", 0, "cdrSystemCfg", "volume", "5"},
        CmdCase{"group named as item", "cdrSystemCfg.cdrSystemCfg.eDog=\"1\"", 0, "cdrSystemCfg", "eDog", "1", false},
        CmdCase{"dotted value", "cdrSystemCfg.net.ipAddr=\"10.0.0.1\"", 0, "net", "ipAddr", "10.0.0.1", false},
        CmdCase{"value with blanks", "cdrSystemCfg.name=\"a  b\"", 0, "cdrSystemCfg", "name", "a  b"},
        CmdCase{"markup in value", "cdrSystemCfg.osd.psString=\"<a>&amp;\"", 0, "osd", "psString", "<a>&amp;", false},
        CmdCase{"39 characters", "cdrSystemCfg.net.apSsid=\"" + k39 + "\"", 0, "net", "apSsid", k39.c_str(), false},
        CmdCase{"top of range", "cdrSystemCfg.volume=\"100\"", 0, "cdrSystemCfg", "volume", "100"},
        CmdCase{"remote pairing", "cdrSystemCfg.telecontroller=\"2\"", 0, "cdrSystemCfg", "telecontroller", "2", false},
        CmdCase{"osd time", "cdrSystemCfg.osd.time=\"0\"", 0, "osd", "time", "0"},
        CmdCase{"frequency", "cdrSystemCfg.fmFrequency=\"1080\"", 0, "cdrSystemCfg", "fmFrequency", "1080", false},
        CmdCase{"UTF-8 name", "cdrSystemCfg.name=\"\xE5\xBC\xA0\xE4\xB8\x89\"", 0, "cdrSystemCfg", "name", "\xE5\xBC\xA0\xE4\xB8\x89"},
        CmdCase{"U+FFFD and U+10000", "cdrSystemCfg.name=\"\xEF\xBF\xBD\xF0\x90\x80\x80\"", 0, "cdrSystemCfg", "name",
                "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        // read-only
        refused("rtspLive", "cdrSystemCfg.rtspLive=\"x\""),
        refused("rtspLive as sub-item", "cdrSystemCfg.cdrSystemCfg.rtspLive=\"x\""),
        refused("build time", "cdrSystemCfg.cdrSystemInfomation.cdrBuildTime=\"x\""),
        refused("serial by name", "cdrSystemCfg.cdrDeviceSN=\"x\""),
        refused("card path", "cdrSystemCfg.cdrSystemSDFilePath.pathMp4=\"/tmp\""),
        // unknown
        refused("unknown item", "cdrSystemCfg.noSuchItem=\"1\""),
        refused("unknown sub-item", "cdrSystemCfg.osd.noSuchItem=\"1\""),
        refused("group as item", "cdrSystemCfg.osd=\"1\""),
        refused("item in wrong group", "cdrSystemCfg.osd.volume=\"1\""),
        // over-long
        refused("12-digit integer", "cdrSystemCfg.volume=\"123456789012\""),
        refused("ip longer than field", "cdrSystemCfg.net.ipAddr=\"1234567890.123456789\""),
        refused("40 characters", "cdrSystemCfg.net.apSsid=\"" + k40 + "\""),
        refused("40-character item", "cdrSystemCfg." + k40 + "=\"1\""),
        refused("over 200 bytes", "cdrSystemCfg.name=\"" + std::string(190, 'n') + "\""),
        // text the file could not hold
        refused("legacy-encoded name", "cdrSystemCfg.name=\"\xD5\xC5\xC8\xFD\""),
        refused("legacy-encoded ssid", "cdrSystemCfg.net.apSsid=\"cam\xB3\xB5\""),
        refused("control byte", "cdrSystemCfg.name=\"a\x01" "b\""),
        refused("escape in password", "cdrSystemCfg.password=\"\x1b[0m\""),
        refused("DEL", "cdrSystemCfg.osd.psString=\"a\x7f\""),
        refused("overlong UTF-8", "cdrSystemCfg.name=\"\xC0\xAF\""),
        refused("UTF-8 surrogate", "cdrSystemCfg.name=\"\xED\xA0\x80\""),
        refused("U+FFFE", "cdrSystemCfg.name=\"a\xEF\xBF\xBE\""),
        refused("U+FFFF", "cdrSystemCfg.net.apSsid=\"cam\xEF\xBF\xBF\""),
        refused("cut UTF-8", "cdrSystemCfg.name=\"ab\xE5\xBC\""),
        // numbers the device cannot use
        refused("volume overflowing", "cdrSystemCfg.volume=\"2147483647\""),
        refused("volume 101", "cdrSystemCfg.volume=\"101\""),
        refused("volume negative", "cdrSystemCfg.volume=\"-1\""),
        refused("gain overflowing", "cdrSystemCfg.volumeRecordingSensitivity=\"429496730\""),
        refused("int minimum", "cdrSystemCfg.fmFrequency=\"-2147483648\""),
        refused("rotate 4", "cdrSystemCfg.videoRecord.rotate=\"4\""),
        refused("wifi mode as sub-item", "cdrSystemCfg.net.wifiMode=\"9\""),
        refused("trailing letters", "cdrSystemCfg.volume=\"5x\""),
        refused("leading blank", "cdrSystemCfg.volume=\" 5\""),
        refused("sign only", "cdrSystemCfg.volume=\"-\""),
        // malformed
        refused("three dots", "cdrSystemCfg.osd.logo.x=\"1\""),
        refused("other group", "cdrOther.volume=\"5\""),
        refused("no quotes", "cdrSystemCfg.volume=5"),
        refused("empty value", "cdrSystemCfg.volume=\"\""),
        refused("no dot", "volume=\"5\""),
        refused("empty", "")),
    [](const testing::TestParamInfo<CmdCase> &i) { return param_name(i.param.what); });

}  // namespace
