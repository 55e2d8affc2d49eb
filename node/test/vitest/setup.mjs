import { expect } from 'vitest';
import { setupMatchers } from 'quillmar-ranvique/matchers';

setupMatchers(expect);
