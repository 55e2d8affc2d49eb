// Loads the built module the way a host does (dlopen, dlsym by plain name)
// and hands out the seven exports.
#pragma once

#include <string>

#include "exports_table.h"

namespace host {

using api = ranvique_exports;

// The module named by RANVIQUE_LIBRARY (environment) or the one this test
// binary was built beside. Aborts the test run when it cannot be loaded.
const api &lib();

// The last-error text as a string (never null by contract; checked).
std::string error();

}  // namespace host
