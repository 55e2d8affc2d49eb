// One pair through the core: the comparison, the gates and the difference
// image, all from one decode of each file.
#ifndef RANVIQUE_CLI_PAIR_H
#define RANVIQUE_CLI_PAIR_H

#include <string>
#include <vector>

#include "options.h"

namespace cli {

struct pair_request {
    std::string primary, secondary;
    std::string diff;  // empty: no difference image
    std::string mask;  // empty: the arguments' --mask, if any
    bool perceptual = true;         // the perceptual score is wanted (gates add it when needed)
    bool diff_only_changed = false;  // draw only when a pixel differs or a gate fails
    bool parallel_decode = false;
};

struct pair_outcome {
    bool failed = false;
    std::string error;  // the core's message when failed
    bool have_result = false;
    ranvique::compare_result result{};
    bool gate_failed = false;  // a gate failed, or the sizes differ under --size-policy fail
    std::vector<std::string> gate_messages;
    bool diff_written = false;
    bool ignores = false;  // areas were ignored for this pair
};

pair_outcome run_pair(const pair_request &request, const arguments &a);

// Exit status of an outcome: kError, kGateFailed or kPass.
int outcome_status(const pair_outcome &o);

}  // namespace cli

#endif  // RANVIQUE_CLI_PAIR_H
