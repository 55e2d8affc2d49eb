// The matcher cases under Vitest (see ../support/matcher-cases.cjs).
import { expect, test } from 'vitest';
import matcherCases from '../support/matcher-cases.cjs';

matcherCases(test, expect);
