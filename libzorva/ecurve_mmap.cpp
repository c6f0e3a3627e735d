#include "ecurve_mmap.h"

#include "ecurve_internal.h"
#include "ecurve_storage.h"
#include "error.h"
#include "io_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <omp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pfxtable = struct zorva_ecurve_pfxtable;

constexpr size_t alphabet_bytes = ZORVA_ALPHABET_SIZE;
constexpr size_t header_bytes = alphabet_bytes + sizeof(uint64_t);
constexpr size_t table_bytes = size_t{ZORVA_PREFIX_COUNT} * sizeof(pfxtable);
// Longer than any record's text.
constexpr size_t record_limit = 256;

// Whether the record says the file's table is sound. Only a record that
// this user wrote, and nobody else can change, counts: anyone may create
// files in a shared directory, and a record trusted wrongly lets a damaged
// table through unchecked.
bool remembered_sound(const zorva_ecurve_record_place &records, const struct stat &st, uint64_t words)
{
    const std::string path = zorva_ecurve_record_path(records.dir, st);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat own;
    char text[record_limit];
    ssize_t len = -1;
    if (fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && own.st_uid == geteuid() && (own.st_mode & 077) == 0)
        len = read(fd, text, sizeof text);
    close(fd);
    return len >= 0 && std::string(text, static_cast<size_t>(len)) == zorva_ecurve_record_text(st, words);
}

// Remembers that the file's table is sound, when the file has not changed
// for a while; nothing when the record cannot be written.
void remember_sound(const zorva_ecurve_record_place &records, const struct stat &st, uint64_t words)
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - st.st_ctim.tv_sec < records.settle_seconds)
        return;
    const std::string path = zorva_ecurve_record_path(records.dir, st);
    const std::string part = path + "." + std::to_string(getpid());
    const std::string text = zorva_ecurve_record_text(st, words);
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !written || rename(part.c_str(), path.c_str()) != 0)
        unlink(part.c_str());
}

// An uncompressed binary ecurve file, mapped read-only and shared so that
// every process mapping it uses the one copy in the page cache. The table
// (packed entries) and the families (at an even offset) are used where they
// lie; the suffixes, 4 bytes off their alignment after the header, are
// copied, on all threads as they are checked: they take a small part of the
// file.
zorva_ecurve *ecurve_map(const char *path, int threads, const zorva_ecurve_record_place *records)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zorva_errorf(ZORVA_ERRNO, "can't open \"%s\" with mode \"%s\"", path, "rb");
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        zorva_errorf(ZORVA_ERRNO, "can't read \"%s\"", path);
        close(fd);
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    void *map = size >= header_bytes && S_ISREG(st.st_mode)
                    ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    if (map == MAP_FAILED) {
        if (size >= header_bytes && S_ISREG(st.st_mode))
            zorva_errorf(ZORVA_ERRNO, "can't map \"%s\"", path);
        else
            zorva_errorf(ZORVA_EINVAL, "\"%s\" is not an uncompressed binary ecurve file", path);
        close(fd);
        return nullptr;
    }
    const auto *bytes = static_cast<const unsigned char *>(map);
    const auto refuse = [&](const char *why) {
        zorva_errorf(ZORVA_EINVAL, "can't map \"%s\": %s", path, why);
        munmap(map, size);
        close(fd);
        return nullptr;
    };
    if (bytes[0] == 0x1f && bytes[1] == 0x8b)
        return refuse("the file is gzip-compressed; only uncompressed ecurve files can be mapped");
    char alphabet[alphabet_bytes + 1] = {};
    uint64_t n = 0;
    std::memcpy(alphabet, bytes, alphabet_bytes);
    std::memcpy(&n, bytes + alphabet_bytes, sizeof n);
    if (n > ZORVA_ECURVE_MAX_SUFFIXES || size != header_bytes + 10 * n + table_bytes)
        return refuse("its size is not that of a binary ecurve of the word count it gives");
    // The arrays come from the mapping; only the suffixes are allocated.
    zorva_ecurve_ptr ecurve(static_cast<zorva_ecurve *>(std::calloc(1, sizeof(zorva_ecurve))));
    if (!ecurve) {
        zorva_error(ZORVA_ENOMEM);
        munmap(map, size);
        close(fd);
        return nullptr;
    }
    ecurve->mmap_fd = fd;
    ecurve->mmap_ptr = map;
    ecurve->mmap_size = size;
    ecurve->alphabet = zorva_alphabet_create(alphabet);
    if (!ecurve->alphabet)
        return nullptr;
    ecurve->suffix_count = n;
    if (n > 0) {
        ecurve->suffixes = static_cast<zorva_suffix *>(zorva_ecurve_realloc_array(nullptr, n * sizeof(zorva_suffix)));
        if (!ecurve->suffixes) {
            zorva_error(ZORVA_ENOMEM);
            return nullptr;
        }
    }
    const unsigned char *families = bytes + header_bytes + n * sizeof(zorva_suffix);
    ecurve->families = reinterpret_cast<zorva_family *>(const_cast<unsigned char *>(families));
    ecurve->prefixes = reinterpret_cast<pfxtable *>(
        const_cast<unsigned char *>(families + n * sizeof(zorva_family)));
    const bool known = records && remembered_sound(*records, st, n);
    if (zorva_ecurve_check_image(ecurve.get(), threads, !known, bytes + header_bytes) != 0) {
        if (zorva_errno == ZORVA_EINVAL)
            zorva_errorf(ZORVA_EINVAL, "can't map \"%s\": %s", path, std::string(zorva_errmsg).c_str());
        return nullptr;
    }
    if (records && !known)
        remember_sound(*records, st, n);
    return ecurve.release();
}

// The mappable file is the uncompressed binary file.
int mmap_store(const zorva_ecurve *ecurve, const char *path)
{
    return zorva_ecurve_store(ecurve, ZORVA_ECURVE_BINARY, ZORVA_IO_STDIO, "%s", path);
}

} // namespace

// Named by user, device and inode: one record per file, whatever path it
// is mapped through. The text holds everything a change of the file
// changes: its size and the times of its last change of content and of
// status, which nobody can set back (its inode changes when it is replaced).
std::string zorva_ecurve_record_path(const char *dir, const struct stat &st)
{
    return std::string(dir) + "/zorva-ecurve-" + std::to_string(geteuid()) + "-" +
           std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

std::string zorva_ecurve_record_text(const struct stat &st, uint64_t words)
{
    const auto time = [](const struct timespec &t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    return "sound ecurve table\n" + std::to_string(st.st_size) + " " + time(st.st_mtim) + " " +
           time(st.st_ctim) + " " + std::to_string(words) + "\n";
}

zorva_ecurve *zorva_ecurve_mmapv(const char *fmt, va_list ap)
{
    const std::optional<std::string> path = format_path(fmt, ap);
    if (!path) {
        zorva_errorf(ZORVA_EINVAL, "invalid path format");
        return nullptr;
    }
    return ecurve_map(path->c_str(), omp_get_max_threads(), nullptr);
}

zorva_ecurve *zorva_ecurve_map_file(const char *path, int threads, const zorva_ecurve_record_place *records)
{
    return ecurve_map(path, threads, records);
}

zorva_ecurve *zorva_ecurve_mmap(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_ecurve *ecurve = zorva_ecurve_mmapv(fmt, ap);
    va_end(ap);
    return ecurve;
}

int zorva_ecurve_mmap_storev(const zorva_ecurve *ecurve, const char *fmt, va_list ap)
{
    const std::optional<std::string> path = format_path(fmt, ap);
    if (!path)
        return zorva_errorf(ZORVA_EINVAL, "invalid path format");
    return mmap_store(ecurve, path->c_str());
}

int zorva_ecurve_mmap_store(const zorva_ecurve *ecurve, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = zorva_ecurve_mmap_storev(ecurve, fmt, ap);
    va_end(ap);
    return rc;
}

void zorva_ecurve_munmap(zorva_ecurve *ecurve)
{
    if (ecurve && ecurve->mmap_fd >= 0)
        zorva_ecurve_destroy(ecurve);
}
