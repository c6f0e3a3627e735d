#include "matrix.h"

#include "error.h"
#include "io_internal.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

struct zorva_matrix_s {
    unsigned long rows;
    unsigned long cols;
    std::unique_ptr<double[]> values; // rows x cols, row-major
};

namespace {

// Header and value lines are read up to this many characters at a time.
constexpr int line_buffer_size = 1024;
// Room for this many values comes first when loading; more as they arrive.
constexpr size_t initial_values = 4096;

size_t flat_index(const zorva_matrix *m, unsigned long row, unsigned long col)
{
    return row * m->cols + col;
}

size_t element_count(const zorva_matrix *m)
{
    return m->rows * m->cols;
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A value line as sscanf's "%lf" reads it. Model files hold hundreds of
// thousands of lines of one plain decimal number each, which from_chars
// reads many times faster and rounds as strtod does; every other line, and
// every line under a locale whose decimal point is not '.', goes to sscanf.
bool read_value(const char *line, bool plain_point, double &value)
{
    if (plain_point) {
        const char *from = line;
        while (is_space(*from))
            from++;
        const char *to = from;
        while ((*to >= '0' && *to <= '9') || *to == '.' || *to == '-' || *to == '+' || *to == 'e' || *to == 'E')
            to++;
        const char *rest = to;
        while (is_space(*rest))
            rest++;
        if (*rest == '\0' && to > from) {
            const std::from_chars_result r = std::from_chars(from, to, value);
            if (r.ec == std::errc() && r.ptr == to)
                return true;
        }
    }
    return std::sscanf(line, "%lf", &value) == 1;
}

} // namespace

zorva_matrix *zorva_matrix_create(unsigned long rows, unsigned long cols, const double *values)
{
    if (rows == 0 || cols == 0) {
        zorva_errorf(ZORVA_EINVAL, "invalid matrix size");
        return nullptr;
    }
    unsigned long count;
    size_t bytes;
    if (__builtin_mul_overflow(rows, cols, &count) ||
        __builtin_mul_overflow(count, sizeof(double), &bytes)) {
        zorva_errorf(ZORVA_EINVAL, "matrix too large");
        return nullptr;
    }
    std::unique_ptr<zorva_matrix> m(new (std::nothrow) zorva_matrix{});
    if (m)
        m->values.reset(new (std::nothrow) double[count]());
    if (!m || !m->values) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    // A vector is always a column: 1 x n is held as n x 1, same values.
    m->rows = rows == 1 ? cols : rows;
    m->cols = rows == 1 ? 1 : cols;
    if (values)
        std::copy(values, values + count, m->values.get());
    return m.release();
}

void zorva_matrix_destroy(zorva_matrix *m)
{
    delete m;
}

double zorva_matrix_get(const zorva_matrix *m, unsigned long row, unsigned long col)
{
    return m->values[flat_index(m, row, col)];
}

void zorva_matrix_set(zorva_matrix *m, unsigned long row, unsigned long col, double value)
{
    m->values[flat_index(m, row, col)] = value;
}

void zorva_matrix_dimensions(const zorva_matrix *m, unsigned long *rows, unsigned long *cols)
{
    *rows = m->rows;
    *cols = m->cols;
}

zorva_matrix *zorva_matrix_loads(zorva_io_stream *stream)
{
    char line[line_buffer_size];
    unsigned long rows = 0, cols = 0;
    if (!zorva_io_gets(line, sizeof line, stream) ||
        std::sscanf(line, "[%lu , %lu]", &rows, &cols) != 2 || rows == 0 || cols == 0) {
        zorva_errorf(ZORVA_EINVAL, "invalid matrix header");
        return nullptr;
    }
    unsigned long count;
    size_t bytes;
    if (__builtin_mul_overflow(rows, cols, &count) ||
        __builtin_mul_overflow(count, sizeof(double), &bytes)) {
        zorva_errorf(ZORVA_EINVAL, "matrix too large");
        return nullptr;
    }
    // The header is only a claim: memory grows with the values actually
    // read, so that a short file cannot make us allocate what it names.
    std::unique_ptr<zorva_matrix> m(new (std::nothrow) zorva_matrix{});
    if (!m) {
        zorva_error(ZORVA_ENOMEM);
        return nullptr;
    }
    size_t room = 0;
    const bool plain_point = std::strcmp(std::localeconv()->decimal_point, ".") == 0;
    for (size_t i = 0; i < count; ++i) {
        double value;
        if (!zorva_io_gets(line, sizeof line, stream) || !read_value(line, plain_point, value)) {
            zorva_errorf(ZORVA_EINVAL, "invalid value or EOF");
            return nullptr;
        }
        if (i == room) {
            room = std::min<size_t>(count, std::max<size_t>(2 * room, initial_values));
            std::unique_ptr<double[]> grown(new (std::nothrow) double[room]);
            if (!grown) {
                zorva_error(ZORVA_ENOMEM);
                return nullptr;
            }
            std::copy(m->values.get(), m->values.get() + i, grown.get());
            m->values = std::move(grown);
        }
        m->values[i] = value;
    }
    // Row-major as the file has them; a 1 x n file is held as n x 1.
    m->rows = rows == 1 ? cols : rows;
    m->cols = rows == 1 ? 1 : cols;
    return m.release();
}

zorva_matrix *zorva_matrix_load(zorva_io_type type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zorva_matrix *m = zorva_matrix_loadv(type, fmt, ap);
    va_end(ap);
    return m;
}

zorva_matrix *zorva_matrix_loadv(zorva_io_type type, const char *fmt, va_list ap)
{
    return load_file("r", type, fmt, ap, zorva_matrix_loads);
}

int zorva_matrix_stores(const zorva_matrix *m, zorva_io_stream *stream)
{
    // Every line is non-empty, so 0 characters means a failed write too.
    if (zorva_io_printf(stream, "[%lu, %lu]\n", m->rows, m->cols) <= 0)
        return -1;
    const size_t count = element_count(m);
    for (size_t i = 0; i < count; ++i) {
        if (zorva_io_printf(stream, "%lf\n", m->values[i]) <= 0)
            return -1;
    }
    return 0;
}

int zorva_matrix_store(const zorva_matrix *m, zorva_io_type type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int result = zorva_matrix_storev(m, type, fmt, ap);
    va_end(ap);
    return result;
}

int zorva_matrix_storev(const zorva_matrix *m, zorva_io_type type, const char *fmt, va_list ap)
{
    zorva_io_stream *stream = zorva_io_openv("w", type, fmt, ap);
    if (!stream)
        return -1;
    const int stored = zorva_matrix_stores(m, stream);
    // Buffered values reach the file only on close: a failed close is a
    // failed store.
    const int closed = zorva_io_close(stream);
    return stored == 0 && closed == 0 ? 0 : -1;
}
