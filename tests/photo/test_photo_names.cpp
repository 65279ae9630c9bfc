// File names of photos and index pictures, and URLs as they are printed:
// pure logic, in process.
#include "core/cdr_photo.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

bool Matches(const char *text, const char *pattern)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool ok = regexec(&re, text, 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

std::string ClockName(time_t t, const char *prefix)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof(buf), "%s%04d%02d%02d%02d%02d%02d.jpg", prefix, tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

TEST(PhotoNames, BothTextsFromOneReadingOfTheClock)
{
    struct {
        int (*make)(const char *, char *, char *);
        const char *dir;
        const char *prefix;
    } cases[] = {
        {cdr_make_photo_name, CDR_PHOTO_DIR, ""},
        {cdr_make_gphoto_name, CDR_PHOTO_DIR, "G"},
        {cdr_make_photo_name, CDR_INDEX_DIR, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dir) + c.prefix);
        char full[CDR_PHOTO_NAME_LEN], bare[CDR_PHOTO_NAME_LEN];
        time_t before = time(nullptr);
        ASSERT_EQ(0, c.make(c.dir, full, bare));
        time_t after = time(nullptr);
        std::string pattern = std::string("^") + c.prefix + "[0-9]{14}\\.jpg$";
        EXPECT_TRUE(Matches(bare, pattern.c_str())) << bare;
        EXPECT_EQ(std::string(c.dir) + bare, full);
        bool in_range = false;   // a second between the two readings, however far apart
        for (time_t t = before; t <= after; t++)
            in_range |= bare == ClockName(t, c.prefix);
        EXPECT_TRUE(in_range) << bare;
    }
}

TEST(PhotoNames, NullBuffersAreRefused)
{
    char a[CDR_PHOTO_NAME_LEN], b[CDR_PHOTO_NAME_LEN];
    for (auto make : {cdr_make_photo_name, cdr_make_gphoto_name}) {
        EXPECT_EQ(-1, make(nullptr, a, b));
        EXPECT_EQ(-1, make(CDR_PHOTO_DIR, nullptr, b));
        EXPECT_EQ(-1, make(CDR_PHOTO_DIR, a, nullptr));
    }
}

TEST(PhotoUrl, UserAndPasswordAreMasked)
{
    struct {
        const char *url;
        const char *printed;
    } cases[] = {
        {"http://10.0.0.2:8080/upload", "http://10.0.0.2:8080/upload"},
        {"http://user:secret@10.0.0.2:8080/up?x=1", "http://***:***@10.0.0.2:8080/up?x=1"},
        {"rtsp://admin@cam.example/live", "rtsp://***@cam.example/live"},
        {"ftp://u:p@w@host/dir/f.jpg", "ftp://***:***@host/dir/f.jpg"},   // "@" inside the password
        {"http://host/path@not-a-user", "http://host/path@not-a-user"},
        {"user:pw@host/x", "***:***@host/x"},                                 // no scheme
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[256];
        ASSERT_EQ(0, cdr_url_mask(c.url, out, sizeof(out))) << c.url;
        EXPECT_STREQ(c.printed, out) << c.url;
    }
}

TEST(PhotoUrl, ShortBufferStaysTerminatedAndBadArgumentsAreRefused)
{
    char out[12];
    memset(out, 'x', sizeof(out));
    ASSERT_EQ(0, cdr_url_mask("http://user:secret@host/a/long/path", out, sizeof(out)));
    EXPECT_STREQ("http://***:", out);
    EXPECT_EQ(nullptr, strstr(out, "secret"));
    EXPECT_EQ(-1, cdr_url_mask(nullptr, out, sizeof(out)));
    EXPECT_EQ(-1, cdr_url_mask("http://h/", nullptr, 4));
    EXPECT_EQ(-1, cdr_url_mask("http://h/", out, 0));
}

}  // namespace
