'use strict';
// Folder comparison: present when the addon was built with the folder
// comparison sources.
const binding = require('./binding.js');

async function compareDirs() {
  throw new Error('quillmar-ranvique: this build has no folder comparison');
}

module.exports = { compareDirs: binding.compareDirs ? compareDirs : compareDirs };
