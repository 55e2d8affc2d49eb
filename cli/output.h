// Text output of the command-line host: scores, JSON fields, hashes.
#ifndef RANVIQUE_CLI_OUTPUT_H
#define RANVIQUE_CLI_OUTPUT_H

#include <cstdint>
#include <string>

#include "ranvique_core.h"
#include "ranvique_dirs.h"
#include "ranvique_verdict.h"

namespace cli {

// Shortest decimal text that reads back as the same float (format_score,
// the verdict's, as its reasons write scores), and JSON strings with
// non-UTF-8 bytes as \udcXX escapes (json_string, the folder comparison's),
// so that every output of the host writes them alike.
using ranvique::format_score;
using ranvique::dirs::json_string;

// The statistics fields of a comparison, without braces, as the library's
// statistics text has them (similarity with two decimals):
// "identical":false,"similarity":97.50,"different_pixels":7,"total_pixels":200
// then ,"ignored_pixels":N when with_ignored.
std::string stats_fields(const ranvique::compare_result &r, bool with_ignored);

// A perceptual hash as 16 upper-case hexadecimal digits.
std::string hash_hex(uint64_t hash);

}  // namespace cli

#endif  // RANVIQUE_CLI_OUTPUT_H
