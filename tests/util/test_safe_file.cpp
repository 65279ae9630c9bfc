// The no-follow file helper against links planted where a card may plant
// them: at a file's name, in place of a folder, inside a folder being
// cleared. The target outside the "card" must never change.
#include "core/cdr_safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

std::string Read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsDir(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class SafeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/safe_file_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        top = tmpl;
        card = top + "/card";
        outside = top + "/outside";
        ASSERT_EQ(0, mkdir(card.c_str(), 0755));
        ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
        std::ofstream(outside + "/keep") << "device file";
        ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (card + "/list.xml").c_str()));
        ASSERT_EQ(0, symlink(outside.c_str(), (card + "/INDEX").c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf " + top).c_str())); }
    void ExpectOutsideKept()
    {
        EXPECT_EQ("device file", Read(outside + "/keep"));
        EXPECT_EQ(0, system(("test $(ls -A " + outside + " | wc -l) -eq 1").c_str()));
    }
    std::string top, card, outside;
};

// Every writer replaces the link at its file's name by the file.
TEST_F(SafeFile, LinkAtTheNameIsReplacedNeverWrittenThrough)
{
    struct Case {
        const char *what;
        std::function<int(const std::string &)> write;
    };
    const Case cases[] = {
        {"write_file", [](const std::string &p) { return cdr_safe_write_file(p.c_str(), "new", 3, 0644); }},
        {"create", [](const std::string &p) {
             int fd = cdr_safe_create(p.c_str(), O_WRONLY, 0644);
             int ok = fd >= 0 && write(fd, "new", 3) == 3 ? 0 : -1;
             if (fd >= 0)
                 close(fd);
             return ok;
         }},
        {"out", [](const std::string &p) {
             cdr_safe_out_t out;
             FILE *fp = cdr_safe_out_open(&out, p.c_str(), 0644);
             if (!fp)
                 return -1;
             fputs("new", fp);
             return cdr_safe_out_commit(&out);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((card + "/list.xml").c_str());
        ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (card + "/list.xml").c_str()));
        ASSERT_EQ(0, c.write(card + "/list.xml"));
        EXPECT_FALSE(IsLink(card + "/list.xml"));
        EXPECT_EQ("new", Read(card + "/list.xml"));
        ExpectOutsideKept();
    }
    std::ofstream(top + "/src") << "copied";
    ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (card + "/copy.xml").c_str()));
    ASSERT_EQ(0, cdr_safe_copy_file((top + "/src").c_str(), (card + "/copy.xml").c_str()));
    EXPECT_EQ("copied", Read(card + "/copy.xml"));
    ExpectOutsideKept();
    // no temporary file left beside the files
    EXPECT_EQ(0, system(("test $(ls -A " + card + " | wc -l) -eq 3").c_str()));
}

// Through a link standing in for a folder nothing is written, renamed,
// removed or cleared; appending to a link at the name fails.
TEST_F(SafeFile, LinkInPlaceOfAFolderIsNeverEntered)
{
    const std::string through = card + "/INDEX/keep";
    EXPECT_EQ(-1, cdr_safe_write_file(through.c_str(), "x", 1, 0644));
    EXPECT_EQ(-1, cdr_safe_create(through.c_str(), O_WRONLY, 0644));
    EXPECT_EQ(-1, cdr_safe_unlink(through.c_str()));
    EXPECT_EQ(-1, cdr_safe_rename(through.c_str(), (card + "/stolen").c_str()));
    EXPECT_EQ(-1, cdr_safe_rename((card + "/list.xml").c_str(), through.c_str()));
    EXPECT_EQ(-1, cdr_safe_clear_dir((card + "/INDEX").c_str(), ""));
    EXPECT_EQ(-1, cdr_safe_open((card + "/list.xml").c_str(), O_WRONLY | O_APPEND, 0));
    EXPECT_EQ(nullptr, cdr_safe_fopen_read((card + "/list.xml").c_str()));
    EXPECT_EQ(-1, cdr_safe_write_file((card + "/a/../INDEX/keep").c_str(), "x", 1, 0644));
    ExpectOutsideKept();
}

// A link in place of a recorder's folder is removed and the folder made;
// clearing a folder removes the links in it, not what they point at.
TEST_F(SafeFile, FolderMadeAndClearedWithoutFollowing)
{
    ASSERT_EQ(0, cdr_safe_dir_make((card + "/INDEX").c_str()));
    EXPECT_TRUE(IsDir(card + "/INDEX"));
    ASSERT_EQ(0, symlink(outside.c_str(), (card + "/INDEX/sub").c_str()));
    ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (card + "/INDEX/a.jpg").c_str()));
    ASSERT_EQ(0, mkdir((card + "/INDEX/real").c_str(), 0755));
    ASSERT_EQ(0, symlink(outside.c_str(), (card + "/INDEX/real/deep").c_str()));
    std::ofstream(card + "/INDEX/b.jpg") << "picture";
    EXPECT_EQ(4, cdr_safe_clear_dir((card + "/INDEX").c_str(), ""));
    EXPECT_EQ(0, system(("test $(ls -A " + card + "/INDEX | wc -l) -eq 0").c_str()));
    ExpectOutsideKept();
    ASSERT_EQ(0, cdr_safe_dir_make((card + "/INDEX").c_str()));   // a real folder stays
    ASSERT_EQ(0, cdr_safe_remove_tree((card + "/INDEX").c_str()));
    EXPECT_FALSE(IsDir(card + "/INDEX"));
}

// A user's file standing where a recorder's folder belongs is renamed
// aside, never deleted: "<name>.old", or the next free ".oldN".
TEST_F(SafeFile, FileInPlaceOfAFolderIsSetAside)
{
    std::ofstream(card + "/VIDEO") << "the user's notes";
    std::ofstream(card + "/VIDEO.old") << "older notes";
    ASSERT_EQ(0, cdr_safe_dir_make((card + "/VIDEO").c_str()));
    EXPECT_TRUE(IsDir(card + "/VIDEO"));
    std::string text;
    std::getline(std::ifstream(card + "/VIDEO.old1"), text);
    EXPECT_EQ("the user's notes", text);
    std::getline(std::ifstream(card + "/VIDEO.old"), text);
    EXPECT_EQ("older notes", text);

    // every name taken: no folder, and the file stays where it was
    std::ofstream(card + "/PHOTO") << "kept";
    for (int n = 0; n < 10; n++)
        std::ofstream(card + "/PHOTO.old" + (n ? std::to_string(n) : std::string())) << n;
    EXPECT_EQ(-1, cdr_safe_dir_make((card + "/PHOTO").c_str()));
    std::getline(std::ifstream(card + "/PHOTO"), text);
    EXPECT_EQ("kept", text);
}

}  // namespace
