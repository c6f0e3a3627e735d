// Model directory files: the first byte of an input picks the file that the
// rest replaces in an otherwise valid model. A load either succeeds, with
// what it holds usable (finite codon scores, an alphabet of at most 20
// letters without its line end, 20 finite frequencies of at least 0), or
// fails with a report that names the file. The classifiers read the model
// through the library; the database builder reads alphabet and aa_probs.
#include "fuzz_stream.h"

#include "libzorva/error.h"
#include "libzorva/matrix.h"
#include "libzorva/model.h"
#include "makedb/model_files.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

enum class reader { library, alphabet, frequencies };

struct model_file {
    const char *name;
    reader read;
    int orf_thresh_level; // the level at which the library's loader reads it
};
constexpr model_file files[] = {{"substmat", reader::library, 0},     {"codon_scores", reader::library, 0},
                                {"orf_thresh_e1", reader::library, 1}, {"orf_thresh_e2", reader::library, 2},
                                {"alphabet", reader::alphabet, 0},     {"aa_probs", reader::frequencies, 0}};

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
    write(dir + "/alphabet", "ACDEFGHIKLMNPQRSTVWY\n");
    write(dir + "/aa_probs", matrix_text(20, 1, 0.05));
}

// Whether a failure's report names the file: "PATH: cause" as the library's
// loaders give it, or the builder's "no alphabet in PATH".
bool names_file(const std::string &msg, const std::string &path)
{
    return msg == path || msg.rfind(path + ": ", 0) == 0 || msg == "no alphabet in " + path;
}

// Loads the model as the library does. Whether it loaded.
bool load_library_model(const model_file &file)
{
    zorva_model *model = zorva_model_load(model_dir().c_str(), file.orf_thresh_level);
    if (!model)
        return false;
    const zorva_matrix *scores = zorva_model_codon_scores(model);
    for (unsigned long i = 0; i < 64; ++i)
        fuzz::require(std::isfinite(zorva_matrix_get(scores, 0, i)), "a codon score is not finite");
    zorva_model_destroy(model);
    return true;
}

bool load_alphabet_file()
{
    char alphabet[ZORVA_ALPHABET_SIZE + 1];
    std::memset(alphabet, 'x', sizeof alphabet);
    if (load_alphabet(model_dir().c_str(), alphabet) != 0)
        return false;
    const size_t len = strnlen(alphabet, sizeof alphabet);
    fuzz::require(len <= ZORVA_ALPHABET_SIZE, "the alphabet is not terminated within its 20 letters");
    fuzz::require(len == 0 || (alphabet[len - 1] != '\n' && alphabet[len - 1] != '\r'),
                  "the alphabet keeps its line end");
    return true;
}

bool load_frequencies_file()
{
    std::vector<double> probs;
    if (load_frequencies(model_dir().c_str(), &probs) != 0)
        return false;
    fuzz::require(probs.size() == ZORVA_ALPHABET_SIZE, "not 20 frequencies");
    for (const double p : probs)
        fuzz::require(std::isfinite(p) && p >= 0, "a frequency is negative or not finite");
    return true;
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
    bool loaded = false;
    switch (file.read) {
    case reader::library: loaded = load_library_model(file); break;
    case reader::alphabet: loaded = load_alphabet_file(); break;
    case reader::frequencies: loaded = load_frequencies_file(); break;
    }
    if (!loaded)
        fuzz::require(names_file(zorva_errmsg, path), "a failure does not name the file");
    return 0;
}
