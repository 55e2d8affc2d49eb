/*
 * Builds a pair job from the parsed arguments, maps its outcome to an exit status, and prints a
 * failed verdict's reasons, with a prefix chosen by whether the sizes differed.
 */
#include "pair.h"

#include <cstdio>

namespace cli {

ranvique::pair_job pair_job_of(const arguments &a, const std::string &primary, const std::string &secondary,
                               const std::string &mask)
{
    ranvique::pair_job job;
    job.primary = primary;
    job.secondary = secondary;
    job.options = core_options(a);
    // The override points into mask's buffer, so mask must stay unchanged while the job lives.
    if (!mask.empty()) job.options.mask_path = mask.c_str();
    job.gate = a.gate;
    job.decode_identical = a.decode_identical;
    job.hashes = a.hashes;
    job.regions = a.regions;
    job.max_regions = a.max_regions;
    return job;
}

int outcome_status(const ranvique::pair_outcome &o)
{
    if (!o.compared) return kError;
    return o.decision.pass ? kPass : kGateFailed;
}

void print_reasons(const ranvique::compare_result &r, const ranvique::verdict &v)
{
    for (const std::string &reason : v.reasons) {
        // The size check belongs to the whole result, so every reason of one verdict gets the same
        // prefix.
        if (r.size_mismatch) std::fprintf(stderr, "ranvique: %s\n", reason.c_str());
        else std::fprintf(stderr, "ranvique: gate failed: %s\n", reason.c_str());
    }
}

}  // namespace cli
