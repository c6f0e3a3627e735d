#include "ppopts.h"

#include <getopt.h>

#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int max_entries = sizeof(ppopts::options) / sizeof(ppopts::options[0]);
constexpr int word_buffer_size = 4096;

// Copies at most `size` - 1 characters (the destination is zeroed beforehand,
// so the result stays terminated) and returns the full length of `src`.
int copy_cut(char *dest, size_t size, const char *src)
{
    std::strncpy(dest, src, size - 1);
    return static_cast<int>(std::strlen(src));
}

// Extracts the next word of `src` into `dest`: a run of white space becomes
// one trailing blank, which counts in the returned length. `*next` is set to
// the start of the following word (or the end of the text).
int get_word(char *dest, int n, const char *src, const char **next)
{
    int len = 0;
    const char *p = src;
    for (; *p && !std::isspace(static_cast<unsigned char>(*p)); ++p) {
        if (len < n - 2) // leave room for the blank and the terminator
            dest[len++] = *p;
    }
    if (*p)
        dest[len++] = ' ';
    dest[len] = '\0';
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    *next = p;
    return len;
}

void print_blanks(FILE *stream, int n)
{
    for (int i = 0; i < n; ++i)
        std::fputc(' ', stream);
}

// Word-wraps `desc`. With a negative indent the text starts on a new line,
// indented by 4; otherwise the cursor is already where the first line goes.
void print_desc(FILE *stream, const char *desc, int indent, int wrap)
{
    const int width = indent < 0 ? wrap - 4 : wrap - indent;
    char word[word_buffer_size];
    bool first_line = true;
    const char *p = desc;
    while (*p) {
        if (first_line && indent < 0) {
            std::fputc('\n', stream);
            indent = 4;
            print_blanks(stream, indent);
        } else if (!first_line) {
            print_blanks(stream, indent);
        }
        first_line = false;
        int line_len = 0;
        while (*p) {
            const char *next;
            const int len = get_word(word, word_buffer_size, p, &next);
            if (line_len > 0 && line_len + len >= width)
                break;
            std::fputs(word, stream);
            line_len += len;
            p = next;
        }
        std::fputc('\n', stream);
    }
}

// Prints a hand-laid-out description as written, every line indented by 4.
void print_desc_literal(FILE *stream, const char *desc)
{
    std::fputc('\n', stream);
    bool line_start = true;
    for (const char *p = desc; *p; ++p) {
        if (line_start)
            print_blanks(stream, 4);
        std::fputc(*p, stream);
        line_start = *p == '\n';
    }
    std::fputc('\n', stream);
}

} // namespace

void ppopts_init(ppopts *o)
{
    std::memset(o, 0, sizeof(*o));
}

void ppopts_add(ppopts *o, int shortopt, const char *longopt, const char *argname,
                const char *desc, ...)
{
    if (o->n >= max_entries)
        return;
    ppopts_opt &opt = o->options[o->n];
    opt.shortopt = shortopt;
    va_list ap;
    va_start(ap, desc);
    std::vsnprintf(opt.desc, sizeof(opt.desc), desc, ap);
    va_end(ap);
    const int len_long = copy_cut(opt.longopt, sizeof(opt.longopt), longopt);
    if (len_long > o->maxlen_longopt)
        o->maxlen_longopt = len_long;
    const int len_arg = copy_cut(opt.argname, sizeof(opt.argname), argname);
    if (len_arg > o->maxlen_argname)
        o->maxlen_argname = len_arg;
    ++o->n;
}

void ppopts_print(const ppopts *o, FILE *stream, int wrap, int flags)
{
    const int w_long = o->maxlen_longopt;
    const int w_arg = o->maxlen_argname;
    const int columns = w_long + 2 * w_arg + 12;
    int desc_indent = -1;
    if (!(flags & PPOPTS_DESC_ON_NEXT_LINE)) {
        desc_indent = columns;
        if (wrap < columns) {
            // The columns leave no room beside them: descriptions go below.
            desc_indent = -1;
            wrap = columns - 4;
        }
    }
    for (int i = 0; i < o->n; ++i) {
        const ppopts_opt &opt = o->options[i];
        if (opt.shortopt == PPOPTS_HEADER) {
            if (i > 0)
                std::fputc('\n', stream);
            print_desc(stream, opt.desc, 0, wrap);
        } else if (opt.shortopt == PPOPTS_TEXT) {
            print_desc(stream, opt.desc, 0, wrap);
        } else {
            std::fprintf(stream, "-%c %-*s", opt.shortopt, w_arg, opt.argname);
            std::fprintf(stream, "  --%-*s %-*s", w_long, opt.longopt, w_arg, opt.argname);
            std::fprintf(stream, "%*s", 4, "");
            if (std::strchr(opt.desc, '\n'))
                print_desc_literal(stream, opt.desc);
            else
                print_desc(stream, opt.desc, desc_indent, wrap);
        }
        if (i != o->n - 1 && opt.shortopt != PPOPTS_HEADER)
            std::fputc('\n', stream);
    }
}

int ppopts_getopt(const ppopts *o, int argc, const char **argv)
{
    char shortopts[2 * max_entries + 1] = {};
    option longopts[max_entries + 1] = {};
    int n_short = 0, n_long = 0;
    for (int i = 0; i < o->n; ++i) {
        const ppopts_opt &opt = o->options[i];
        if (opt.shortopt > 127)
            continue;
        const bool has_arg = opt.argname[0] != '\0';
        shortopts[n_short++] = static_cast<char>(opt.shortopt);
        if (has_arg)
            shortopts[n_short++] = ':';
        longopts[n_long++] = {opt.longopt, has_arg ? required_argument : no_argument, nullptr,
                              opt.shortopt};
    }
    return getopt_long(argc, const_cast<char *const *>(argv), shortopts, longopts, nullptr);
}
