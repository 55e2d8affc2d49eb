// The folder commands of the ranvique host: `dirs` and `merge-reports`.
#ifndef RANVIQUE_CLI_DIRS_COMMAND_H
#define RANVIQUE_CLI_DIRS_COMMAND_H

#include "options.h"

namespace cli {

// ranvique dirs BASELINE ACTUAL [options]: JSON lines on standard output
// (none with --report), the summary on standard error.
int run_dirs(const arguments &a);

// ranvique merge-reports OUT REPORT...: merges shard reports into OUT.
int run_merge_reports(const arguments &a);

// ranvique approve REPORT_DIR PATH... | --all-changed: one line per path
// approved on standard output, refusals and failures on standard error.
int run_approve(const arguments &a);

}  // namespace cli

#endif  // RANVIQUE_CLI_DIRS_COMMAND_H
