// Loads the built module the way a host does (dlopen, dlsym by plain name)
// and hands out the seven exports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "exports_table.h"
#include "images.h"

namespace host {

using api = ranvique_exports;

// The module named by RANVIQUE_LIBRARY (environment) or the one this test
// binary was built beside. Aborts the test run when it cannot be loaded.
const api &lib();

// The last-error text as a string (never null by contract; checked).
std::string error();

// True when `file` decodes to exactly the pixels of `expected`: the library
// finds it byte-identical to a PNG of the expected RGBA raster.
::testing::AssertionResult decodes_to(const std::string &file, const fx::image &expected);

}  // namespace host
