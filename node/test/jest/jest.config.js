// The matcher as a Jest user sets it up; run by ../matcher.test.mjs with the
// images' folder in RANVIQUE_MATCH_DIR.
module.exports = {
  rootDir: __dirname,
  testMatch: ['<rootDir>/*.jest.js'],
  setupFilesAfterEnv: ['<rootDir>/setup.js'],
  testEnvironment: 'node',
};
