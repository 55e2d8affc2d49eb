// One pair of the host's commands through the shared verdict: the job that
// the arguments describe, the exit status of its outcome, and its reasons as
// the host prints them.
#ifndef RANVIQUE_CLI_PAIR_H
#define RANVIQUE_CLI_PAIR_H

#include <string>

#include "options.h"
#include "ranvique_verdict.h"

namespace cli {

// The job of comparing primary with secondary under the arguments' options
// and gates. mask, when not empty, replaces the arguments' --mask; the job
// points into `a` and `mask`, which must outlive it.
ranvique::pair_job pair_job_of(const arguments &a, const std::string &primary, const std::string &secondary,
                               const std::string &mask = std::string());

// Exit status of an outcome: kError, kGateFailed or kPass.
int outcome_status(const ranvique::pair_outcome &o);

// Each reason of a failed verdict on standard error: "ranvique: <size
// message>" for sizes that differ, "ranvique: gate failed: <reason>" else.
void print_reasons(const ranvique::compare_result &r, const ranvique::verdict &v);

}  // namespace cli

#endif  // RANVIQUE_CLI_PAIR_H
