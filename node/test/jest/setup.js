const { setupMatchers } = require('quillmar-ranvique/matchers');

setupMatchers(expect);
