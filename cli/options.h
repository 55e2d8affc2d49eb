// Arguments and options of the ranvique command-line host.
#ifndef RANVIQUE_CLI_OPTIONS_H
#define RANVIQUE_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ranvique_core.h"
#include "ranvique_verdict.h"

namespace cli {

enum exit_status { kPass = 0, kGateFailed = 1, kError = 2 };

// The command and every option it was given. Options that the command does
// not take keep their defaults (the command line refuses them).
struct arguments {
    std::string command;
    std::vector<std::string> positional;

    ranvique::gates gate;
    // Comparison options: core_options() fills a ranvique::compare_options
    // from these. The command line sets their defaults from the option table.
    int tolerance = 2;
    double threshold = -1.0;  // below 0: not given
    bool antialiasing = false;
    int shift = 0;
    bool regions = false;
    size_t max_regions = ranvique::k_default_max_regions;
    std::vector<ranvique::ignore_rect> ignore;
    std::string mask;
    bool mask_set = false;
    ranvique::size_policy sizes = ranvique::SIZE_RESAMPLE;
    ranvique::diff_style style = ranvique::DIFF_STYLE_FADED;
    unsigned char diff_colour[3] = {ranvique::k_default_diff_colour[0], ranvique::k_default_diff_colour[1],
                                    ranvique::k_default_diff_colour[2]};
    uint64_t max_pixels = ranvique::k_default_max_pixels;

    unsigned jobs = 0;  // 0: ranvique::default_jobs()
    bool diff_only_changed = false;
    bool hashes = false;
    bool decode_identical = false;

    // dirs
    std::vector<std::string> include, exclude;
    std::string mask_dir;
    std::string report;
    bool report_all = false, allow_new = false, allow_deleted = false, allow_empty = false, update = false,
         prune = false;
    unsigned shard_index = 0, shard_count = 0;  // --shard K/N: 1-based K; 0/0 when not given
    // merge-reports
    bool allow_incomplete = false;
    // approve
    bool all_changed = false;
    std::string run;  // --run ID: the report's run the command was made for; empty: any
    // similar
    std::vector<std::string> hash_lists;     // --hashes FILE
    std::vector<std::string> against;        // --against PATH (folders and image files)
    std::vector<std::string> against_lists;  // --against-hashes FILE
    int max_distance = ranvique::k_default_similar_distance;
    bool pairs = false;
};

// Reads the command line into `a`. Help, the version, and what is wrong with
// a bad command line (with the usage) are printed here: the result is then
// false and *status the exit status (kPass or kError).
bool read_command_line(int argc, char **argv, arguments *a, int *status);

// The core's options for these arguments. The rectangles and the mask path
// point into `a`, which must outlive the result.
ranvique::compare_options core_options(const arguments &a);

// The jobs asked for, or the host default.
unsigned jobs_of(const arguments &a);

}  // namespace cli

#endif  // RANVIQUE_CLI_OPTIONS_H
