// The commands of one pair (similarity, stats, perceptual, diff) and hash.
#ifndef RANVIQUE_CLI_SINGLE_H
#define RANVIQUE_CLI_SINGLE_H

#include "options.h"

namespace cli {

int run_single(const arguments &a);
int run_hash(const arguments &a);

// Writes text to standard output and flushes; false when it cannot.
bool print_out(const std::string &text);

}  // namespace cli

#endif  // RANVIQUE_CLI_SINGLE_H
