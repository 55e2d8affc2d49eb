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

/** The own members of interface `name` with their types as written: { member: 'number | null' }. */
export function declaredTypes(name) {
  const text = ['index.d.ts', 'matchers.d.ts'].map((f) => fs.readFileSync(path.join(lib, f), 'utf8')).join('\n');
  const m = new RegExp('^export interface ' + name + '(?:<[^>]*>)? \\{\\n([\\s\\S]*?)^\\}', 'm').exec(text);
  if (!m) throw new Error('no interface ' + name + ' in the declarations');
  return Object.fromEntries([...m[1].matchAll(/^ {2}(\w+)\??: (.+);$/gm)].map((x) => [x[1], x[2]]));
}

// The TypeScript type of each kind of the addon's declared fields
// (binding.pairFields(), binding.itemFields()).
const kindTypes = { flag: ['boolean'], count: ['number'], score: ['number'], text: ['string', 'DirsStatus'],
  size: ['Size'], hash: ['bigint'], texts: ['string[]'], regions: ['Region[]'] };

/** Whether a declared type fits a field of the addon's declaration; `never` is its nullWhen when never null. */
export function typeFits(type, field, never) {
  const nullable = field.nullWhen !== never;
  const bare = nullable ? type.replace(/ \| null$/, '') : type;
  return (nullable ? bare !== type : !/null/.test(type)) && kindTypes[field.kind].includes(bare);
}

/** Whether a value (not null) is of a declared field's kind. */
export function valueFits(value, field) {
  switch (field.kind) {
  case 'flag': return typeof value === 'boolean';
  case 'count': return Number.isInteger(value) && value >= 0;
  case 'score': return typeof value === 'number';
  case 'text': return typeof value === 'string';
  case 'hash': return typeof value === 'bigint';
  case 'size': return Number.isInteger(value.width) && Number.isInteger(value.height);
  case 'texts': return Array.isArray(value) && value.every((t) => typeof t === 'string');
  case 'regions': return Array.isArray(value) && value.every((r) => Number.isInteger(r.pixels));
  default: return false;
  }
}

/** The names of the first { a, b, ... } listing that `re` (its group 1) finds in the package's README. */
export function readmeListing(re) {
  const text = fs.readFileSync(path.join(lib, '..', 'README.md'), 'utf8');
  const found = re.exec(text);
  if (!found) throw new Error('no listing ' + re + ' in the README');
  const inner = /\{([^}]*)\}/.exec(found[1].replace(/\/\/ /g, ' '))[1];
  return inner.split(',').map((n) => n.trim());
}
