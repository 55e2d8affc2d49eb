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

// A bad command line: the message, then the usage text.
struct usage_error {
    std::string message;
};

// Every option of every command, as given. Each command refuses the ones
// that are not its own (check_only).
struct arguments {
    std::string command;
    std::vector<std::string> positional;
    std::vector<std::string> given;  // option names as given, for check_only

    ranvique::gates gate;
    // Comparison options: compare() fills a ranvique::compare_options from these.
    int tolerance = 2;
    std::vector<ranvique::ignore_rect> ignore;
    std::string mask;
    bool mask_set = false;
    ranvique::size_policy sizes = ranvique::SIZE_RESAMPLE;
    ranvique::diff_style style = ranvique::DIFF_STYLE_FADED;
    unsigned char diff_colour[3] = {255, 0, 0};
    uint64_t max_pixels = ranvique::k_default_max_pixels;

    unsigned jobs = 0;  // 0: ranvique::default_jobs()
    bool diff_only_changed = false;
    bool hashes = false;

    // dirs
    std::vector<std::string> include, exclude;
    std::string mask_dir;
    std::string report;
    bool report_all = false, allow_new = false, allow_deleted = false, allow_empty = false, update = false,
         prune = false;
    unsigned shard_index = 0, shard_count = 0;  // --shard K/N: 1-based K; 0/0 when not given
};

// Parses argv. Throws usage_error. Sets command "--help" or "--version" for those.
arguments parse_arguments(int argc, char **argv);

// Throws usage_error naming the first option given that `command` does not take.
void check_only(const arguments &a, const std::vector<std::string> &allowed);

// The core's options for these arguments. The rectangles and the mask path
// point into `a`, which must outlive the result.
ranvique::compare_options core_options(const arguments &a);

// The jobs asked for, or the host default.
unsigned jobs_of(const arguments &a);

// True when the arguments ignore areas (rectangles or a mask) for every pair.
bool ignores_areas(const arguments &a);

// The usage lines and the whole --help text.
extern const char kUsage[];
extern const char kHelp[];

}  // namespace cli

#endif  // RANVIQUE_CLI_OPTIONS_H
