// The host's own names in a board's run: whatever a board program left at
// one (a link, a fifo, a folder however deep, with links inside) is
// removed without following anything, and the host's file takes its place.
#include "boardsim/board_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Each test gets its own temporary folder holding run and, outside run, a victim file whose text
// must never change.
class HostNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created folder's path.
        char tmpl[] = "/tmp/board-files.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        run_ = top_ + "/run";
        ASSERT_EQ(mkdir(run_.c_str(), 0755), 0);
        std::ofstream(top_ + "/victim") << "host's own";
    }
    // Everything under the temporary folder is removed; the quotes keep the path a single shell
    // argument.
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + top_ + "'").c_str()), 0); }

    std::string victim() const
    {
        std::ifstream f(top_ + "/victim");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The entries of run but the one named.
    int others(const std::string &but) const
    {
        // Counts the entries of run other than ".", ".." and the named one, so 0 means nothing
        // else (a leftover or a temporary name) was left behind.
        int n = 0;
        DIR *d = opendir(run_.c_str());
        while (struct dirent *e = readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != ".." && e->d_name != but;
        closedir(d);
        return n;
    }
    std::string top_, run_;
};

enum planted { LINK, FIFO, EMPTY_FOLDER, FOLDER_TREE };

void plant(const std::string &at, const std::string &victim, planted what)
{
    switch (what) {
    case LINK:
        ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
        break;
    case FIFO:
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        break;
    case EMPTY_FOLDER:
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        break;
    // Builds 1200 nested levels, each with a "keep" file; every hundredth level (0, 100, … 1100,
    // twelve in all) also gets two links, "link" and "f", to the victim.
    case FOLDER_TREE: {
        // Deeper than the descriptors one process may hold at a time.
        std::string d = at;
        for (int i = 0; i < 1200; i++) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
            std::ofstream(d + "/keep") << "x";
            if (i % 100 == 0) {
                ASSERT_EQ(symlink(victim.c_str(), (d + "/link").c_str()), 0);
                ASSERT_EQ(symlink(victim.c_str(), (d + "/f").c_str()), 0);
            }
            d += "/d";
        }
        break;
    }
    }
}

// Whatever was planted at journal, opening it with BOARD_OPEN_REPLACE must give a new, empty
// regular file, leave the victim untouched and leave nothing else in run.
TEST_F(HostNames, WhatIsPlantedIsReplacedNeverFollowed)
{
    static const struct {
        const char *name;
        planted what;
    } cases[] = {{"link to a host file", LINK},
                 {"fifo", FIFO},
                 {"empty folder", EMPTY_FOLDER},
                 {"folder tree with links", FOLDER_TREE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plant(run_ + "/journal", top_ + "/victim", c.what);
        int fd = board_open_in(run_.c_str(), "journal", O_WRONLY, 0644, BOARD_OPEN_REPLACE);
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        close(fd);
        EXPECT_EQ(victim(), "host's own");
        EXPECT_EQ(others("journal"), 0) << "nothing is left beside the new file";
        // The new file is removed so that the next case can plant on a free name.
        ASSERT_EQ(unlink((run_ + "/journal").c_str()), 0);
    }
}

TEST_F(HostNames, RenameOverAFolder)
{
    plant(run_ + "/state", top_ + "/victim", FOLDER_TREE);
    std::ofstream(run_ + "/state.new") << "new state";
    // O_PATH gives a handle used only as the folder for the *at rename.
    int dir = open(run_.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // The rename must succeed over the whole planted folder tree, so that state then holds the new
    // text and no other entry remains.
    EXPECT_EQ(board_rename_over_at(dir, "state.new", "state"), 0) << strerror(errno);
    close(dir);
    std::ifstream f(run_ + "/state");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), "new state");
    EXPECT_EQ(others("state"), 0);
    EXPECT_EQ(victim(), "host's own");
}

}  // namespace
