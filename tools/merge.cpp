// zorva-merge: adds up per-input count tables (from the shards of one sample
// or from separate runs) into one table, summing columns of the same name.
//
// The programs list families of equal total in family-number order. Tables
// that name families carry no numbers, so the merge takes them from the
// database's family map (-d), from the labels themselves (-n), or, without
// either, from the order the tables show: every pair of neighbouring rows of
// equal total says which of the two families has the lower number. Tables
// whose evidence contradicts itself or the map come from different databases
// and are refused.
#include "common.h"
#include "count_table.h"
#include "ppopts.h"

#include "libzorva/idmap.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char *progname = "zorva-merge";
constexpr unsigned long no_number = ~0UL;
constexpr unsigned long max_family_number = 65534;

void make_opts(ppopts *opts, const char *invocation)
{
    start_options(opts, progname, invocation, "TABLE...");
    ppopts_add(opts, PPOPTS_TEXT, "", "",
               "Merges count tables written by zorva-dna -T or zorva-prot -T (or by zorva-merge) "
               "into one: columns of the same name are added up, other columns are kept side by "
               "side in the order they first appear. Tables may be gzip-compressed; - reads "
               "standard input. Rows are sorted as the programs sort them: by total count, then "
               "by family number.");
    ppopts_add(opts, PPOPTS_TEXT, "", "",
               "Tables whose rows show that they come from different databases are refused: two "
               "tables that list the same two families of equal count in opposite orders, or, "
               "with -d, a family the database does not have or an order its numbers contradict. "
               "What cannot be seen: tables of databases that share family names but not "
               "training sequences, tables written with different thresholds or read modes, and "
               "tables with -n numbers from different databases.");
    add_general_options(opts);
    add_output_options(opts);
    ppopts_add(opts, PPOPTS_HEADER, "", "", "FAMILY ORDER OPTIONS:");
    ppopts_add(opts, 'd', "database", "DBDIR",
               "Take the family numbers from the family map of the database in DBDIR and refuse "
               "families it does not have. Without -d (and -n), families of equal total are "
               "ordered as the tables order them, which matches the family numbers wherever the "
               "tables show it.");
    ppopts_add(opts, 'n', "numeric", "",
               "The tables name families by number (written with -n).");
}

[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "%s: %s\n", progname, why.c_str());
    std::exit(1);
}

// The family names of the database's map, in family-number order.
std::vector<std::string> load_family_names(const char *dbdir)
{
    zorva_idmap *map = zorva_idmap_load(ZORVA_IO_GZIP, "%s/idmap", dbdir);
    if (!map)
        std::exit(1); // reported by the handler already
    std::vector<std::string> names;
    for (size_t i = 0; i < zorva_idmap_size(map); ++i)
        names.emplace_back(zorva_idmap_str(map, static_cast<zorva_family>(i)));
    zorva_idmap_destroy(map);
    return names;
}

// A label as family_label writes a number: plain decimal, no leading zero.
unsigned long label_number(const std::string &label)
{
    if (label.empty() || label.size() > 5 || label.find_first_not_of("0123456789") != std::string::npos ||
        (label.size() > 1 && label[0] == '0'))
        return no_number;
    const unsigned long n = std::stoul(label);
    return n <= max_family_number ? n : no_number;
}

struct family {
    unsigned long number = no_number;
    std::vector<unsigned long> counts; // one per merged column
    std::vector<size_t> lower_than;    // families the tables put after this one at equal count
    size_t n_higher = 0;               // how many families the tables put before this one
};

// Ranks the families in an order that keeps every "lower than" the tables
// show; of the families free to come next, the one seen first. Refuses
// contradicting tables.
void rank_by_evidence(std::vector<family> &families, const std::vector<std::string> &names)
{
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    for (size_t i = 0; i < families.size(); ++i) {
        if (families[i].n_higher == 0)
            ready.push(i);
    }
    unsigned long rank = 0;
    while (!ready.empty()) {
        const size_t i = ready.top();
        ready.pop();
        families[i].number = rank++;
        for (size_t j : families[i].lower_than) {
            if (--families[j].n_higher == 0)
                ready.push(j);
        }
    }
    if (rank == families.size())
        return;
    std::string cycle;
    for (size_t i = 0; i < families.size(); ++i) {
        if (families[i].number == no_number)
            cycle += (cycle.empty() ? "" : ", ") + names[i];
    }
    refuse("the tables order families of equal counts in contradicting ways (among " + cycle +
           "): they come from different databases");
}

} // namespace

int main(int argc, char **argv)
{
    zorva_error_set_handler(errhandler_bail, nullptr);
    ppopts opts;
    make_opts(&opts, argv[0]);
    output_option output(true);
    const char *dbdir = nullptr;
    bool numeric = false;
    int c;
    while ((c = next_option(&opts, argc, argv, progname, 0)) != -1) {
        if (output.handle(c, optarg))
            continue;
        switch (c) {
        case 'd': dbdir = optarg; break;
        case 'n': numeric = true; break;
        default: return 1;
        }
    }
    require_operands(&opts, 0, argc, 1);
    zorva_io_stream *out = output.stream;
    std::vector<std::string> map_names;
    std::unordered_map<std::string, unsigned long> map_numbers;
    if (dbdir && !numeric)
        map_names = load_family_names(dbdir);
    for (size_t i = 0; i < map_names.size(); ++i)
        map_numbers.emplace(map_names[i], i);

    count_table merged;
    std::map<std::string, size_t> column_of;
    std::vector<family> families;
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> family_of;
    auto add_column = [&](const std::string &name) {
        auto [it, added] = column_of.emplace(name, merged.columns.size());
        if (added) {
            merged.columns.push_back(name);
            merged.unclassified.push_back(0);
            merged.total.push_back(0);
            for (family &f : families)
                f.counts.push_back(0);
        }
        return it->second;
    };
    auto add_family = [&](const std::string &name) {
        auto [it, added] = family_of.emplace(name, families.size());
        if (added) {
            families.push_back({no_number, std::vector<unsigned long>(merged.columns.size()), {}, 0});
            names.push_back(name);
        }
        return it->second;
    };

    for (int a = optind; a < argc; ++a) {
        zorva_io_stream *in = open_read(argv[a]);
        count_table table;
        const std::string why = read_count_table(in, table);
        if (!in->stdstream)
            zorva_io_close(in);
        if (!why.empty())
            refuse(std::string(argv[a]) + " is not a count table: " + why);
        std::vector<size_t> column(table.columns.size());
        for (size_t k = 0; k < table.columns.size(); ++k) {
            column[k] = add_column(table.columns[k]);
            merged.unclassified[column[k]] += table.unclassified[k];
            merged.total[column[k]] += table.total[k];
        }
        size_t previous = 0;
        for (size_t r = 0; r < table.rows.size(); ++r) {
            const count_table::row &row = table.rows[r];
            const size_t f = add_family(row.family);
            for (size_t k = 0; k < row.counts.size(); ++k)
                families[f].counts[column[k]] += row.counts[k];
            if (r > 0 && table.rows[r - 1].total() == row.total()) {
                families[previous].lower_than.push_back(f);
                ++families[f].n_higher;
            }
            previous = f;
        }
    }

    for (size_t i = 0; i < families.size(); ++i) {
        if (numeric) {
            families[i].number = label_number(names[i]);
            if (families[i].number == no_number)
                refuse("-n: family " + names[i] + " is not a family number");
        } else if (dbdir) {
            const auto it = map_numbers.find(names[i]);
            // A family the map has no name for is written as its number.
            const unsigned long n = label_number(names[i]);
            if (it != map_numbers.end())
                families[i].number = it->second;
            else if (n != no_number && n >= map_names.size())
                families[i].number = n;
            else if (n != no_number)
                refuse("family " + names[i] + " is named " + map_names[n] + " in the database " +
                       dbdir + ": merge tables written with -n with -n");
            else
                refuse("family " + names[i] + " is not in the database " + dbdir);
        }
    }
    if (numeric || dbdir) {
        for (size_t i = 0; i < families.size(); ++i) {
            for (size_t j : families[i].lower_than) {
                if (families[i].number > families[j].number)
                    refuse("a table lists family " + names[i] + " before " + names[j] +
                           " at equal counts, against their family numbers: it comes from "
                           "another database");
            }
        }
    } else {
        rank_by_evidence(families, names);
    }

    for (size_t i = 0; i < families.size(); ++i)
        merged.rows.push_back({names[i], families[i].number, std::move(families[i].counts)});
    sort_count_rows(merged.rows);
    bail_set_output(out);
    const bool written = write_count_table(merged, out) == 0;
    bail_set_output(nullptr);
    // A failed close has been reported by the handler, which ended the run.
    if (close_output(out) != 0 || !written) {
        std::fprintf(stderr, "%s: failed to write output\n", progname);
        return 1;
    }
    return 0;
}
