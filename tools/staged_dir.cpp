#include "staged_dir.h"

#include "libzorva/error.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Staged directories still to remove when the process ends early: through
// exit() on a failure, which runs no destructors, or through a signal that
// ends it (SIGINT, SIGTERM, SIGHUP). Fixed slots of plain characters, so
// that the signal handler can read them without allocating or locking.
constexpr int slots = 4;
struct pending_slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = "";
};
pending_slot pending[slots];

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Who may touch the staged directories: nobody, the program changing the
// slots or renaming a staged directory into place, or the signal handler
// removing them. A signal may reach any thread, so blocking it in the
// program's thread would not do: the handler defers to a change under way,
// which raises the signal again when done.
enum : int { idle, changing, removing };
std::atomic<int> state{idle};
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// The slots or the renames, as one step for the handler.
class change {
  public:
    change()
    {
        int expected = idle;
        while (!state.compare_exchange_strong(expected, changing)) {
            // The handler is removing the directories: the process ends.
            pause();
            expected = idle;
        }
    }
    ~change()
    {
        state.store(idle);
        if (const int sig = deferred_signal.exchange(0))
            raise(sig);
    }
    change(const change &) = delete;
    change &operator=(const change &) = delete;
};

// Removes a staged directory with async-signal-safe calls only: it holds
// files and no directories.
void remove_in_handler(const char *dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        bool removed = true;
        // Entries removed while reading may hide others: read again from the
        // start until a pass finds nothing to remove.
        while (removed) {
            removed = false;
            lseek(fd, 0, SEEK_SET);
            long n;
            while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
                for (long at = 0; at < n;) {
                    const auto *entry = reinterpret_cast<const struct dirent64 *>(buf + at);
                    at += entry->d_reclen;
                    const char *name = entry->d_name;
                    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                        continue;
                    if (unlinkat(fd, name, 0) == 0)
                        removed = true;
                }
            }
        }
        close(fd);
    }
    rmdir(dir);
}

void remove_pending_on_signal(int sig)
{
    const int saved_errno = errno;
    int expected = idle;
    if (!state.compare_exchange_strong(expected, removing)) {
        // A change under way raises the signal again when done; another
        // thread's handler is already removing them and ends the process.
        if (expected == changing)
            deferred_signal.store(sig);
        errno = saved_errno;
        return;
    }
    for (const pending_slot &slot : pending) {
        if (slot.used)
            remove_in_handler(slot.path);
    }
    errno = saved_errno;
    // Ends the process as the signal would have without the handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

void remove_pending_at_exit()
{
    const change changing;
    for (pending_slot &slot : pending) {
        if (slot.used) {
            std::error_code ec;
            fs::remove_all(slot.path, ec);
            slot.used = false;
        }
    }
}

// Handlers for the cleanup signals, and the exit handler, once per process.
// A signal the process was started to ignore stays ignored.
void install_handlers()
{
    static const bool installed = [] {
        for (const int sig : cleanup_signals) {
            struct sigaction old{};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            struct sigaction act{};
            act.sa_handler = remove_pending_on_signal;
            sigemptyset(&act.sa_mask);
            for (const int other : cleanup_signals)
                sigaddset(&act.sa_mask, other);
            sigaction(sig, &act, nullptr);
        }
        return std::atexit(remove_pending_at_exit) == 0;
    }();
    (void)installed;
}

// Puts dir in a free slot, within a change; when none is free, dir is
// removed only by its owner.
void hold_pending(const std::string &dir)
{
    if (dir.size() >= PATH_MAX)
        return;
    for (pending_slot &slot : pending) {
        if (!slot.used) {
            std::memcpy(slot.path, dir.c_str(), dir.size() + 1);
            slot.used = true;
            return;
        }
    }
}

void release_pending(const std::string &dir)
{
    for (pending_slot &slot : pending) {
        if (slot.used && dir == slot.path)
            slot.used = false;
    }
}

// A failure of the system call behind ec, as the library reports them.
int report_errno(const std::error_code &ec, const char *what, const std::string &path)
{
    errno = ec.value();
    return zorva_errorf(ZORVA_ERRNO, "%s \"%s\"", what, path.c_str());
}

// The new directory gets the permissions mkdir would give it.
void default_permissions(const std::string &dir)
{
    const mode_t mask = umask(0);
    umask(mask);
    chmod(dir.c_str(), 0777 & ~mask);
}

} // namespace

staged_dir::staged_dir(const char *dest) : dest_(dest)
{
    while (dest_.size() > 1 && dest_.back() == '/')
        dest_.pop_back();
}

staged_dir::~staged_dir()
{
    if (staged_.empty() || committed_)
        return;
    std::error_code ec;
    fs::remove_all(staged_, ec);
    const change changing;
    release_pending(staged_);
}

int staged_dir::create(const char *from, std::initializer_list<const char *> rewritten)
{
    std::error_code ec;
    if (fs::exists(dest_, ec) && !fs::is_directory(dest_, ec))
        return report_errno(std::make_error_code(std::errc::not_a_directory), "can't replace", dest_);
    const fs::path dest(dest_);
    const fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    std::string name = ".";
    name.append(dest.filename().string()).append(".tmp-XXXXXX");
    std::string tmpl = (parent / name).string();
    install_handlers();
    {
        const change changing;
        if (!mkdtemp(tmpl.data()))
            return report_errno(std::error_code(errno, std::generic_category()),
                                "can't create a directory beside", dest_);
        staged_ = tmpl;
        hold_pending(staged_);
    }
    default_permissions(staged_);
    if (!from || !fs::is_directory(from, ec))
        return 0; // nothing to start from: the files are reported missing where they are read
    for (const auto &entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file() ||
            std::any_of(rewritten.begin(), rewritten.end(),
                        [&](const char *name) { return entry.path().filename() == name; }))
            continue;
        const fs::path target = fs::path(staged_) / entry.path().filename();
        fs::create_hard_link(entry.path(), target, ec);
        if (ec)
            fs::copy_file(entry.path(), target, ec);
        if (ec)
            return report_errno(ec, "can't copy", entry.path().string());
    }
    if (ec)
        return report_errno(ec, "can't read", from);
    return 0;
}

int staged_dir::commit()
{
    // The handler must not meet a name that the renames below have just
    // given to the new database.
    const change changing;
    std::error_code ec;
    if (!fs::exists(dest_, ec)) {
        if (std::rename(staged_.c_str(), dest_.c_str()) != 0)
            return zorva_errorf(ZORVA_ERRNO, "can't move the new database to \"%s\"", dest_.c_str());
    } else if (renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_EXCHANGE) == 0) {
        // The staged name now holds the old database.
        fs::remove_all(staged_, ec);
    } else {
        // No swap on this file system: the old database steps aside first.
        const std::string old = staged_ + ".old";
        if (std::rename(dest_.c_str(), old.c_str()) != 0)
            return zorva_errorf(ZORVA_ERRNO, "can't replace \"%s\"", dest_.c_str());
        if (std::rename(staged_.c_str(), dest_.c_str()) != 0) {
            const int cause = errno;
            std::rename(old.c_str(), dest_.c_str());
            errno = cause;
            return zorva_errorf(ZORVA_ERRNO, "can't replace \"%s\"", dest_.c_str());
        }
        fs::remove_all(old, ec);
    }
    committed_ = true;
    release_pending(staged_);
    return 0;
}

void staged_dir::name_destination_in_report() const
{
    std::string msg = zorva_errmsg;
    if (staged_.empty() || msg.find(staged_) == std::string::npos)
        return;
    for (size_t at; (at = msg.find(staged_)) != std::string::npos;)
        msg.replace(at, staged_.size(), dest_);
    // The report is made again with its own code and location and the
    // message that names the destination; errno is left as it was.
    const int saved_errno = errno;
    char func[256] = "", file[256] = "";
    int line = 0;
    const int code = zorva_errno;
    std::sscanf(zorva_errloc, "%255[^(]() [%255[^:]:%d]", func, file, &line);
    zorva_error_(static_cast<zorva_error_code>(code), func, file, line, "%s", msg.c_str());
    errno = saved_errno;
}
