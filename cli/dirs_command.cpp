// `ranvique dirs` and `ranvique merge-reports`: map the arguments onto the
// folder comparison's options, run it, print what it found.
#include "dirs_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ranvique_dirs.h"

namespace cli {

namespace {

// Maps the folder run's outcome onto the host's exit codes; error, and any value the switch does
// not list, falls through to kError.
int exit_status(ranvique::dirs::outcome o)
{
    switch (o) {
    case ranvique::dirs::outcome::ok: return kPass;
    case ranvique::dirs::outcome::failed: return kGateFailed;
    case ranvique::dirs::outcome::error: break;
    }
    return kError;
}

// Prints the run's closing lines on standard error and gives its exit status.
int finish(const ranvique::dirs::result &r, bool stdout_failed)
{
    // A message with no items and zero counts is printed alone as the error, without the notes or
    // the summary.
    if (!r.message.empty() && r.items.empty() && r.counts.total() == 0) {
        std::fprintf(stderr, "ranvique: %s\n", r.message.c_str());
        return kError;
    }
    for (const std::string &note : r.notes) std::fprintf(stderr, "ranvique: %s\n", note.c_str());
    if (!r.message.empty()) std::fprintf(stderr, "ranvique: %s\n", r.message.c_str());
    std::fprintf(stderr, "ranvique: %s\n", ranvique::dirs::summary_text(r.counts).c_str());
    // A failed standard output turns any outcome, even a pass, into kError, after the summary has
    // been printed.
    if (stdout_failed) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    return exit_status(r.code);
}

}  // namespace

int run_dirs(const arguments &a)
{
    ranvique::dirs::options o;
    o.include = a.include;
    o.exclude = a.exclude;
    o.mask_dir = a.mask_dir;
    o.compare = core_options(a);
    o.gate = a.gate;
    o.decode_identical = a.decode_identical;
    o.regions = a.regions;
    o.max_regions = a.max_regions;
    o.jobs = static_cast<int>(jobs_of(a));
    o.allow_new = a.allow_new;
    o.allow_deleted = a.allow_deleted;
    o.allow_empty = a.allow_empty;
    o.report = a.report;
    o.report_all = a.report_all;
    o.update = a.update;
    o.prune = a.prune;
    // The command line's spellings of these two options are handed over along with their values.
    o.update_name = "--update";
    o.prune_name = "--prune";
    o.shard_index = a.shard_index;
    o.shard_count = a.shard_count;

    bool stdout_failed = false;
    // Items are streamed as JSON lines only when no report is asked for; with --report this
    // callback is not set.
    if (a.report.empty()) {
        o.on_item = [&stdout_failed](const ranvique::dirs::item &it) {
            std::string line = ranvique::dirs::json_line(it) + "\n";
            // Each line is flushed as it is written, so output appears during the run; a short
            // write or a failed flush only sets the flag, and the run goes on.
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
                stdout_failed = true;
        };
    }
    // Indexes positional[0] and [1] without a check, so the caller must supply at least two
    // positionals, BASELINE then ACTUAL.
    ranvique::dirs::result r = ranvique::dirs::run(a.positional[0], a.positional[1], o);
    int status = finish(r, stdout_failed);
    // The report note is printed only when the run left no message.
    if (!a.report.empty() && r.message.empty())
        std::fprintf(stderr, "ranvique: report written to %s\n", a.report.c_str());
    return status;
}

int run_merge_reports(const arguments &a)
{
    // positional[0] is OUT; every later positional is a shard report to merge.
    std::vector<std::string> inputs(a.positional.begin() + 1, a.positional.end());
    ranvique::dirs::merge_options o;
    o.allow_incomplete = a.allow_incomplete;
    ranvique::dirs::result r = ranvique::dirs::merge_reports(a.positional[0], inputs, o);
    int status = finish(r, false);
    if (r.message.empty()) std::fprintf(stderr, "ranvique: report written to %s\n", a.positional[0].c_str());
    return status;
}

int run_approve(const arguments &a)
{
    std::vector<std::string> paths(a.positional.begin() + 1, a.positional.end());
    // REPORT_DIR is positional[0], and the paths to approve follow it.
    const ranvique::dirs::approve_result r = ranvique::dirs::approve(a.positional[0], paths, a.all_changed, a.run);
    // What was done is printed even when a later write failed.
    bool stdout_failed = false;
    for (const ranvique::dirs::approval &done : r.actions) {
        const std::string line = done.text + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) stdout_failed = true;
    }
    if (std::fflush(stdout) != 0) stdout_failed = true;
    // A failed approval takes precedence over a standard output failure: its message is printed
    // and kError returned.
    if (!r.ok) {
        std::fprintf(stderr, "ranvique: %s\n", r.message.c_str());
        return kError;
    }
    // An empty action list is reported on standard error but still exits kPass, unless standard
    // output failed.
    if (r.actions.empty()) std::fprintf(stderr, "ranvique: nothing to approve: the report has no changed, new or deleted path\n");
    if (stdout_failed) {
        std::fprintf(stderr, "ranvique: cannot write standard output\n");
        return kError;
    }
    return kPass;
}

}  // namespace cli
