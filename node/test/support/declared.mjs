// The members that the package's TypeScript declarations give an interface,
// read from the .d.ts files (members of the interfaces it extends included),
// to hold them against what the functions return and take at run time.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const lib = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'lib');

function interfaces() {
  const text = ['index.d.ts', 'matchers.d.ts'].map((f) => fs.readFileSync(path.join(lib, f), 'utf8')).join('\n');
  const found = {};
  const re = /^export interface (\w+)(?:<[^>]*>)?(?: extends ([^{]+))? \{\n([\s\S]*?)^\}/gm;
  for (let m; (m = re.exec(text));) {
    const members = [...m[3].matchAll(/^ {2}(\w+)\??:/gm)].map((x) => x[1]);
    found[m[1]] = { members, bases: m[2] ? m[2].split(',').map((b) => b.trim()) : [] };
  }
  return found;
}

/** The member names of interface `name`, sorted. */
export function declaredKeys(name) {
  const all = interfaces();
  const collect = (n) => {
    const i = all[n];
    if (!i) throw new Error('no interface ' + n + ' in the declarations');
    return i.members.concat(...i.bases.map(collect));
  };
  return [...new Set(collect(name))].sort();
}
