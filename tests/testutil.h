// Small helpers shared by the tests: temporary directories, whole files
// (plain and gzip), running a program as a user would (shell command,
// captured streams, status), and expected texts kept in tests/golden/.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <utility>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace testutil {

namespace fs = std::filesystem;

// A fresh directory removed with everything in it when the object dies.
class TempDir {
  public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "zorva-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixtures are compressed with zlib itself, not through the code under test.
inline void write_gzip_file(const std::string &path, const std::string &content)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    ASSERT_NE(gz, nullptr) << path;
    ASSERT_EQ(gzwrite(gz, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
}

// The decompressed content of a gzip (or plain) file; empty when it cannot
// be opened.
inline std::string read_gzip_file(const std::string &path)
{
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz)
        return "";
    std::string text;
    char buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return text;
}

// Path of a built program, e.g. program("zorva-prot").
inline std::string program(const std::string &name)
{
    return std::string(ZORVA_BIN_DIR) + "/" + name;
}

// Path of a file shipped in the source tree, e.g. source_path("data/demo/train.fasta").
inline std::string source_path(const std::string &rel)
{
    return std::string(ZORVA_SOURCE_DIR) + "/" + rel;
}

// Single-quotes a word for /bin/sh.
inline std::string shell_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct RunResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line with the given standard input; captures both
// output streams and the exit status.
inline RunResult run(const std::string &cmdline, const std::string &input = "")
{
    TempDir dir;
    const std::string in = dir.file("stdin"), out = dir.file("stdout"), err = dir.file("stderr");
    write_file(in, input);
    const std::string full = "( " + cmdline + " ) <" + shell_quote(in) + " >" + shell_quote(out) +
                             " 2>" + shell_quote(err);
    const int rc = std::system(full.c_str());
    RunResult r;
    r.status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

inline // Runs a shell command line whose standard output is a pipe nobody reads any
// more, with SIGPIPE ignored: writes fail with EPIPE. Captures standard error.
RunResult run_into_closed_pipe(const std::string &cmdline)
{
    TempDir dir;
    const std::string err = dir.file("stderr");
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    close(fds[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN); // kept across exec
        dup2(fds[1], STDOUT_FILENO);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err_fd, STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", cmdline.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_file(err);
    return r;
}

// Runs a program (no shell) that may write no file beyond `bytes`, as a
// full disk would stop it: writes past the limit fail with EFBIG ("File too
// large") and the signal that would end the process is ignored. Its
// standard error comes back through a pipe, which the limit spares.
inline RunResult run_with_file_size_limit(const std::vector<std::string> &args, rlim_t bytes)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN); // kept across exec
        const struct rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        close(fds[0]);
        const int in = open("/dev/null", O_RDWR);
        dup2(in, STDIN_FILENO);
        dup2(in, STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    RunResult r;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        r.err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A program started without a shell, its standard input from /dev/null and
// its standard error into a file, so that a test can signal it while it
// runs. The signals a test sends keep their default action in it, whatever
// the test runner's are.
class Spawned {
  public:
    Spawned(const std::vector<std::string> &args, const std::string &err_path)
    {
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            for (const int sig : {SIGINT, SIGTERM, SIGHUP})
                signal(sig, SIG_DFL);
            const int in = open("/dev/null", O_RDONLY);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, STDIN_FILENO);
            dup2(err, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Spawned()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait_status();
        }
    }
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    // Whether the process still runs.
    bool running()
    {
        if (waited_)
            return false;
        const pid_t ended = waitpid(pid_, &status_, WNOHANG);
        waited_ = ended == pid_;
        return ended == 0;
    }
    void signal_it(int sig) { kill(pid_, sig); }
    // Waits for the end; the wait status.
    int wait_status()
    {
        if (!waited_) {
            waitpid(pid_, &status_, 0);
            waited_ = true;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool waited_ = false;
};

// Waits until ready() holds, or fails after about a minute: for a program
// that must first reach a state before a test can go on.
template <typename Ready>
bool wait_until(Ready ready)
{
    for (int i = 0; i < 6000; ++i) {
        if (ready())
            return true;
        usleep(10000);
    }
    return ready();
}

// Whether a program's standard error ends with one line holding message,
// on a line of its own: a progress bar redraws its line with carriage
// returns, so a message run on after a bar would hold one, and no empty line
// may stand before it either.
inline ::testing::AssertionResult ends_with_error_line(const std::string &err, const std::string &message)
{
    if (err.empty() || err.back() != '\n')
        return ::testing::AssertionFailure() << "no line end at the end of: " << err;
    const size_t start = err.rfind('\n', err.size() - 2) + 1; // 0 when there is no line before
    const std::string line = err.substr(start, err.size() - 1 - start);
    if (line.find(message) == std::string::npos)
        return ::testing::AssertionFailure() << "the last line lacks \"" << message << "\": " << err;
    if (line.find('\r') != std::string::npos)
        return ::testing::AssertionFailure() << "the message runs on after a progress bar: " << err;
    if (start >= 2 && err[start - 2] == '\n')
        return ::testing::AssertionFailure() << "an empty line before the message: " << err;
    return ::testing::AssertionSuccess();
}

// Address and thread sanitizers reserve terabytes of address space for
// themselves: under them no cap on the address space can work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVA_TEST_ADDRESS_SPACE_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORVA_TEST_ADDRESS_SPACE_RESERVED 1
#endif
#endif

// Caps the calling process's address space, so that an allocation of what
// an untrusted header claims fails instead of succeeding lazily. Call it in a
// child process (a death test). Under a sanitizer that reserves the address
// space the cap is left out.
inline void limit_address_space(rlim_t bytes)
{
#if !defined(ZORVA_TEST_ADDRESS_SPACE_RESERVED)
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#else
    (void)bytes;
#endif
}

// Whether text is the golden file tests/golden/NAME byte for byte (trailing
// blanks included), after replacing each mark (e.g. "@INVOCATION@") with its
// value; on a mismatch, the message is a unified diff.
inline ::testing::AssertionResult
matches_golden(const std::string &text, const std::string &name,
               const std::vector<std::pair<std::string, std::string>> &marks = {})
{
    const std::string path = source_path("tests/golden/" + name);
    if (!fs::exists(path))
        return ::testing::AssertionFailure() << "no golden file " << path;
    std::string expected = read_file(path);
    for (const auto &[mark, value] : marks) {
        for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at + value.size()))
            expected.replace(at, mark.size(), value);
    }
    if (text == expected)
        return ::testing::AssertionSuccess();
    TempDir dir;
    write_file(dir.file("expected"), expected);
    write_file(dir.file("actual"), text);
    const RunResult diff = run("diff -u " + shell_quote(dir.file("expected")) + " " + shell_quote(dir.file("actual")));
    return ::testing::AssertionFailure() << "output differs from " << path << ":\n" << diff.out;
}

} // namespace testutil
