// Helpers shared by the test suites: running a peer command (ffprobe,
// ffmpeg, exiftool, boardctl) and reading files and the board journal.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <stdint.h>
#include <map>
#include <string>
#include <vector>

// Runs cmd through the shell and returns its standard output (add "2>&1"
// to the command for its errors too); *status gets the exit code, or -1
// when it did not exit normally.
std::string ts_run(const std::string &cmd, int *status = nullptr);

// The whole file, or empty when it cannot be read.
std::vector<uint8_t> ts_read_bytes(const std::string &path);
std::string ts_read_text(const std::string &path);

// "Tag: value" lines (as exiftool -S prints them) as a map from tag to
// value; other lines are passed over.
std::map<std::string, std::string> ts_tag_lines(const std::string &text);

// The process's standard output (and its standard error when asked) sent
// to a file while the object lives, read back as it grows (a server in
// process prints from its own threads).
class TsOutputToFile {
  public:
    explicit TsOutputToFile(bool with_stderr = false);
    ~TsOutputToFile();
    TsOutputToFile(const TsOutputToFile &) = delete;
    TsOutputToFile &operator=(const TsOutputToFile &) = delete;
    std::string Text();
    // The lines that contain any of the words.
    std::vector<std::string> Lines(const std::vector<std::string> &words);
    // The number of lines written so far.
    size_t LineCount();

  private:
    std::string path_;
    int saved_out_ = -1, saved_err_ = -1;
};

// One journal line: "<monotonic seconds> <source> <text>".
struct ts_journal_line {
    double t;
    std::string source;
    std::string text;
};

// The board journal (/run/board/journal inside a board) as lines.
std::vector<ts_journal_line> ts_read_journal(const std::string &path = "/run/board/journal");

#endif
