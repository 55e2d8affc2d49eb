// The batch's list of pairs: one pair a line, fields separated by tabs.
// Apart from the batch so that the fuzz target can drive the parser alone.
#ifndef RANVIQUE_CLI_BATCH_LIST_H
#define RANVIQUE_CLI_BATCH_LIST_H

#include <istream>
#include <string>
#include <vector>

namespace cli {

struct batch_pair {
    long line = 0;
    std::vector<std::string> fields;  // primary, secondary[, diff output[, mask]]
    std::string error;                // set when the pair is refused before it runs

    const std::string &field(size_t k) const
    {
        static const std::string none;
        return k < fields.size() ? fields[k] : none;
    }
};

// Reads the list: one pair a line, fields separated by tabs, a trailing CR
// dropped, empty lines skipped. A line with a NUL byte, or with fewer than 2
// or more than 4 fields, becomes a pair with an error. False when the stream
// failed (not at its end).
bool read_list(std::istream &in, std::vector<batch_pair> &pairs);

}  // namespace cli

#endif  // RANVIQUE_CLI_BATCH_LIST_H
