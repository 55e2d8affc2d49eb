// The matcher cases under Jest (see ../support/matcher-cases.cjs).
require('../support/matcher-cases.cjs')(test, expect);
