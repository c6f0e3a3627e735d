#include "staged_dir.h"

#include "libzorva/error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// Staged directories still to remove when the process ends early: the
// programs end with exit() on a failure, which runs no destructors.
std::set<std::string> &pending()
{
    static std::set<std::string> dirs;
    return dirs;
}

void remove_pending()
{
    for (const std::string &dir : pending()) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    pending().clear();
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
    pending().erase(staged_);
}

int staged_dir::create(const char *from)
{
    std::error_code ec;
    if (fs::exists(dest_, ec) && !fs::is_directory(dest_, ec))
        return report_errno(std::make_error_code(std::errc::not_a_directory), "can't replace", dest_);
    const fs::path dest(dest_);
    const fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    std::string name = ".";
    name.append(dest.filename().string()).append(".tmp-XXXXXX");
    std::string tmpl = (parent / name).string();
    if (!mkdtemp(tmpl.data()))
        return report_errno(std::error_code(errno, std::generic_category()), "can't create a directory beside",
                            dest_);
    staged_ = tmpl;
    // The set exists before the exit handler is registered, so that it is
    // destroyed only after the handler ran.
    pending().insert(staged_);
    static const bool registered = std::atexit(remove_pending) == 0;
    (void)registered;
    default_permissions(staged_);
    if (!from || !fs::is_directory(from, ec))
        return 0; // nothing to start from: the files are reported missing where they are read
    for (const auto &entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file())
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
    pending().erase(staged_);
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
