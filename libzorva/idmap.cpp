#include "idmap.h"

#include "error.h"
#include "io_internal.h"
#include "owner_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Open addressing over twice the capacity keeps probe runs short even in a
// full map; a slot holds family number + 1, 0 marks it free.
constexpr size_t index_slots = 131072;
static_assert(index_slots >= 2 * ZORVA_IDMAP_CAPACITY && (index_slots & (index_slots - 1)) == 0);

uint64_t hash_name(const char *name)
{
    // FNV-1a: names are short, so a simple byte hash is enough.
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = (h ^ *p) * 1099511628211ull;
    return h;
}

} // namespace

struct zorva_idmap_s {
    zorva_family n;
    char *s[ZORVA_IDMAP_CAPACITY];
    uint16_t index[index_slots];
};

zorva_idmap *zorva_idmap_create(void)
{
    // One zero-filled block: creating a map costs a single allocation.
    auto *map = static_cast<zorva_idmap *>(std::calloc(1, sizeof(zorva_idmap)));
    if (!map) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    return map;
}

void zorva_idmap_destroy(zorva_idmap *map)
{
    if (!map)
        return;
    for (zorva_family i = 0; i < map->n; ++i)
        std::free(map->s[i]);
    std::free(map);
}

zorva_family zorva_idmap_family(zorva_idmap *map, const char *name)
{
    size_t slot = hash_name(name) & (index_slots - 1);
    for (; map->index[slot]; slot = (slot + 1) & (index_slots - 1)) {
        const zorva_family family = map->index[slot] - 1;
        if (std::strcmp(map->s[family], name) == 0)
            return family;
    }
    if (map->n == ZORVA_IDMAP_CAPACITY) {
        zorva_errorf(ZORVA_ENOENT, "idmap exhausted");
        return ZORVA_IDMAP_NONE;
    }
    char *copy = strdup(name);
    if (!copy) {
        zorva_error(ZORVA_ENOMEM);
        return ZORVA_IDMAP_NONE;
    }
    const zorva_family family = map->n++;
    map->s[family] = copy;
    map->index[slot] = family + 1;
    return family;
}

const char *zorva_idmap_str(const zorva_idmap *map, zorva_family family)
{
    return family < map->n ? map->s[family] : nullptr;
}

size_t zorva_idmap_size(const zorva_idmap *map)
{
    return map->n;
}

zorva_idmap *zorva_idmap_loads(zorva_io_stream *stream)
{
    owner<zorva_idmap, zorva_idmap_destroy> map(zorva_idmap_create());
    if (!map)
        return nullptr;
    line_buffer buf;

    // A read error has been reported by the stream layer; an empty file has
    // only recorded its end, which must not pass for success.
    if (buf.read(stream) < 0) {
        if (zorva_errno == ZORVA_SUCCESS)
            zorva_errorf(ZORVA_EINVAL, "invalid idmap header");
        return nullptr;
    }
    unsigned long count;
    if (std::sscanf(buf.line, "[%lu]\n", &count) != 1) {
        zorva_errorf(ZORVA_EINVAL, "invalid idmap header");
        return nullptr;
    }
    if (count > ZORVA_IDMAP_CAPACITY) {
        zorva_errorf(ZORVA_EINVAL, "idmap size too large");
        return nullptr;
    }

    for (unsigned k = 0; k < count; ++k) {
        const unsigned line_no = k + 2;
        const long len = buf.read(stream);
        if (len < 0) {
            if (zorva_io_eof(stream))
                zorva_errorf(ZORVA_EINVAL, "unexpected end of file");
            return nullptr;
        }
        if (len == 0 || buf.line[len - 1] != '\n') {
            zorva_errorf(ZORVA_EINVAL, "line %u: expected newline after ID", line_no);
            return nullptr;
        }
        buf.line[len - 1] = '\0';
        if (zorva_idmap_family(map.get(), buf.line) != k) {
            zorva_errorf(ZORVA_EINVAL, "line %u: duplicate ID", line_no);
            return nullptr;
        }
    }
    return map.release();
}

zorva_idmap *zorva_idmap_loadv(zorva_io_type type, const char *fmt, va_list ap)
{
    return load_file("r", type, fmt, ap, zorva_idmap_loads);
}

zorva_idmap *zorva_idmap_load(zorva_io_type type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_idmap *map = zorva_idmap_loadv(type, fmt, ap);
    va_end(ap);
    return map;
}

int zorva_idmap_stores(const zorva_idmap *map, zorva_io_stream *stream)
{
    zorva_io_printf(stream, "[%u]\n", static_cast<unsigned>(map->n));
    // Every line holds at least its newline, so 0 characters (a failed gzip
    // write) is a failure as much as a negative result.
    for (zorva_family i = 0; i < map->n; ++i)
        if (zorva_io_printf(stream, "%s\n", map->s[i]) <= 0)
            return -1;
    return 0;
}

int zorva_idmap_storev(const zorva_idmap *map, zorva_io_type type, const char *fmt, va_list ap)
{
    zorva_io_stream *stream = zorva_io_openv("w", type, fmt, ap);
    if (!stream)
        return -1;
    const int rc = zorva_idmap_stores(map, stream);
    // Buffered data only reaches the file on close: a failed close loses names.
    const int close_rc = zorva_io_close(stream);
    return rc == 0 && close_rc == 0 ? 0 : -1;
}

int zorva_idmap_store(const zorva_idmap *map, zorva_io_type type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int rc = zorva_idmap_storev(map, type, fmt, ap);
    va_end(ap);
    return rc;
}
