// The batch: pairs listed one a line, compared on a pool of threads, one JSON
// line each in input order.
#ifndef RANVIQUE_CLI_BATCH_H
#define RANVIQUE_CLI_BATCH_H

#include "options.h"

namespace cli {

int run_batch(const arguments &a);

}  // namespace cli

#endif  // RANVIQUE_CLI_BATCH_H
