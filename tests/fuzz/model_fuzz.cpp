// Model directory files: the first byte of an input picks the file that the
// rest replaces in an otherwise valid model. A load either succeeds, with
// finite codon scores, or fails with a report that names the file.
#include "fuzz_stream.h"

#include "libzorva/error.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct model_file {
    const char *name;
    int orf_thresh_level; // the level at which the loader reads it
};
constexpr model_file files[] = {
    {"substmat", 0}, {"codon_scores", 0}, {"orf_thresh_e1", 1}, {"orf_thresh_e2", 2}};

void write(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    fuzz::require(static_cast<bool>(out), "writing a model file failed");
}

std::string matrix_text(unsigned long rows, unsigned long cols, double value)
{
    std::string text = "[";
    text.append(std::to_string(rows)).append(", ").append(std::to_string(cols)).append("]\n");
    for (unsigned long i = 0; i < rows * cols; ++i)
        text.append(std::to_string(value)).append("\n");
    return text;
}

// A directory of its own for the model, made once per process and removed
// at its end.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/zorva-fuzz-XXXXXX";
        fuzz::require(mkdtemp(path.data()) != nullptr, "mkdtemp failed");
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
};

const std::string &model_dir()
{
    static const temp_dir dir;
    return dir.path;
}

void write_valid_model()
{
    const std::string &dir = model_dir();
    write(dir + "/substmat", matrix_text(12, 400, 1.0));
    write(dir + "/codon_scores", matrix_text(64, 1, -0.5));
    write(dir + "/orf_thresh_e1", matrix_text(101, 3, 2.0));
    write(dir + "/orf_thresh_e2", matrix_text(101, 3, 1.0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    write_valid_model();
    const model_file &file = files[data[0] % (sizeof files / sizeof *files)];
    const std::string path = model_dir() + "/" + file.name;
    write(path, std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    zorva_model *model = zorva_model_load(model_dir().c_str(), file.orf_thresh_level);
    if (!model) {
        const std::string msg = zorva_errmsg;
        fuzz::require(msg == path || msg.rfind(path + ": ", 0) == 0, "a failure does not name the file");
        return 0;
    }
    const zorva_matrix *scores = zorva_model_codon_scores(model);
    for (unsigned long i = 0; i < 64; ++i)
        fuzz::require(std::isfinite(zorva_matrix_get(scores, 0, i)), "a codon score is not finite");
    zorva_model_destroy(model);
    return 0;
}
