// ranvique: the command-line host of the library's comparison core.
//
//   ranvique similarity|stats|perceptual A B [OPTIONS]
//   ranvique diff A B OUT [OPTIONS]
//   ranvique batch [LIST] [OPTIONS]
//   ranvique hash FILE... [OPTIONS]
//   ranvique dirs BASELINE ACTUAL [OPTIONS]
//   ranvique merge-reports OUT REPORT...
//   ranvique approve REPORT_DIR PATH... | --all-changed
//   ranvique similar PATH... [--hashes FILE] [--against PATH]
//
// Exit status: 0 pass, 1 a gate failed (or a comparison found a change), 2 an
// error (bad arguments, a file that cannot be read or decoded, an output that
// cannot be written).
//
// Files: options.cpp declares the commands and their options (CLI11) and
// reads the arguments, help.cpp lays out the help, pair.cpp makes a pair's
// job for the shared verdict, single.cpp runs the commands of one pair and
// hash, batch.cpp the batch, output.cpp the text formats, dirs_command.cpp
// the folder comparison and approving from its report, similar.cpp the
// look-alike search (similar_report.cpp its page).
#include <cstdio>
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "batch.h"
#include "dirs_command.h"
#include "options.h"
#include "similar.h"
#include "single.h"

namespace {

int run(const cli::arguments &a)
{
    if (a.command == "batch") return cli::run_batch(a);
    if (a.command == "hash") return cli::run_hash(a);
    if (a.command == "dirs") return cli::run_dirs(a);
    if (a.command == "merge-reports") return cli::run_merge_reports(a);
    if (a.command == "approve") return cli::run_approve(a);
    if (a.command == "similar") return cli::run_similar(a);
    return cli::run_single(a);
}

}  // namespace

// Every pair allocates and frees a few canvas-sized buffers. By default glibc
// maps large blocks afresh and trims the heap after each free, so every pair
// on a worker thread faults its pages in again: on two threads that kernel
// work took about as long as the decoding. Keeping blocks up to 32 MiB in the
// heap, and the heap's free top up to 64 MiB, reuses the pages instead.
static void keep_buffers_in_the_heap()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int main(int argc, char **argv)
{
    keep_buffers_in_the_heap();
    try {
        cli::arguments a;
        int status = cli::kError;
        if (!cli::read_command_line(argc, argv, &a, &status)) return status;
        return run(a);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ranvique: %s\n", e.what());
        return cli::kError;
    }
}
