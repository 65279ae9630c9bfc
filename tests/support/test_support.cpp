// Helpers shared by the test suites (see test_support.h).
#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

// Runs the command through the shell and collects everything it writes to stdout; status receives
// the exit code, or -1 when popen or pclose fails or the child did not exit normally.
std::string ts_run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return out;
}

// Opens at the end so tellg gives the size, allowing a single allocation and read.
std::vector<uint8_t> ts_read_bytes(const std::string &path)
{
    /* sized once and read in one go: media files run to hundreds of MB */
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {};
    std::streamoff size = f.tellg();
    // A size of zero or a failed tellg falls back to reading the stream until it ends.
    if (size <= 0) {
        f.seekg(0);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> out((size_t)size);
    f.seekg(0);
    f.read((char *)out.data(), size);
    // Shrinks to the bytes actually read in case the file got shorter in between.
    out.resize((size_t)f.gcount());
    return out;
}

std::string ts_read_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each line is "time source text", e.g. "1.5 cam rec start" gives t=1.5, source "cam", text "rec
// start"; lines without a space are skipped, and a line with one space gets an empty text.
std::vector<ts_journal_line> ts_read_journal(const std::string &path)
{
    std::vector<ts_journal_line> lines;
    std::istringstream in(ts_read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        ts_journal_line jl;
        size_t a = line.find(' ');
        if (a == std::string::npos)
            continue;
        size_t b = line.find(' ', a + 1);
        jl.t = atof(line.substr(0, a).c_str());
        jl.source = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        jl.text = b == std::string::npos ? "" : line.substr(b + 1);
        lines.push_back(jl);
    }
    return lines;
}

// Splits at the first ": ", so "a: b: c" maps "a" to "b: c"; a repeated key keeps its last value.
std::map<std::string, std::string> ts_tag_lines(const std::string &text)
{
    std::map<std::string, std::string> tags;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            tags[line.substr(0, colon)] = line.substr(colon + 2);
        pos = end + 1;
    }
    return tags;
}

TsOutputToFile::TsOutputToFile(bool with_stderr) : path_("/tmp/stdout-XXXXXX")
{
    // Flushing first sends output already buffered to the old destination, not into the capture.
    fflush(stdout);
    fflush(stderr);
    int fd = mkstemp(&path_[0]);
    saved_out_ = dup(1);
    dup2(fd, 1);
    if (with_stderr) {
        saved_err_ = dup(2);
        dup2(fd, 2);
    }
    close(fd);
}

// Restores the descriptors and deletes the file, so the captured text must be read before
// destruction.
TsOutputToFile::~TsOutputToFile()
{
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    close(saved_out_);
    if (saved_err_ >= 0) {
        dup2(saved_err_, 2);
        close(saved_err_);
    }
    unlink(path_.c_str());
}

std::string TsOutputToFile::Text()
{
    // Flushes buffered stdio output into the file, then rereads it from the start, so each call
    // returns everything captured so far.
    fflush(stdout);
    fflush(stderr);
    return ts_read_text(path_);
}

std::vector<std::string> TsOutputToFile::Lines(const std::vector<std::string> &words)
{
    std::vector<std::string> out;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);)
        for (const std::string &w : words)
            if (line.find(w) != std::string::npos) {
                out.push_back(line);
                break;
            }
    return out;
}

// Counts newline characters, so a last line without one is not counted.
size_t TsOutputToFile::LineCount()
{
    const std::string text = Text();
    return (size_t)std::count(text.begin(), text.end(), '\n');
}
