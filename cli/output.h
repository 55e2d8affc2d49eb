// Text output of the command-line host: scores, JSON fields, hashes.
#ifndef RANVIQUE_CLI_OUTPUT_H
#define RANVIQUE_CLI_OUTPUT_H

#include <cstdint>
#include <string>

#include "ranvique_core.h"

namespace cli {

// Shortest decimal text that reads back as the same float: the score itself,
// and a value that works unchanged as a gate threshold.
std::string format_score(float v);

// JSON string: quotes, backslashes and control characters escaped; valid
// UTF-8 kept; any other byte written as \udcXX (the surrogate-escape
// convention), so that a path that is not UTF-8 still gives valid JSON and
// can be turned back into its bytes.
std::string json_string(const std::string &s);

// The statistics fields of a comparison, without braces, as the library's
// statistics text has them (similarity with two decimals):
// "identical":false,"similarity":97.50,"different_pixels":7,"total_pixels":200
// then ,"ignored_pixels":N when with_ignored.
std::string stats_fields(const ranvique::compare_result &r, bool with_ignored);

// A perceptual hash as 16 upper-case hexadecimal digits.
std::string hash_hex(uint64_t hash);

}  // namespace cli

#endif  // RANVIQUE_CLI_OUTPUT_H
