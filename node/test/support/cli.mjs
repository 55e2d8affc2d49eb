// The command-line host's answers for the same pairs, when RANVIQUE_CLI names it.
import { spawnSync } from 'node:child_process';

export const cliPath = process.env.RANVIQUE_CLI || null;

function run(args) {
  const r = spawnSync(cliPath, args, { encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout.trim(), stderr: r.stderr.trim() };
}

export function cliStats(a, b) {
  return run(['stats', a, b]);
}

export function cliPerceptual(a, b) {
  return run(['perceptual', a, b]);
}

// The library's "%.2f" of a float: its exact decimal value rounded half to even.
export function fixed2(value) {
  const exact = value.toFixed(40);
  const [int, frac] = exact.split('.');
  const kept = BigInt(int + frac.slice(0, 2));
  const rest = frac.slice(2);
  const half = '5' + '0'.repeat(rest.length - 1);
  let n = kept;
  if (rest > half || (rest === half && kept % 2n === 1n)) n += 1n;
  const s = n.toString().padStart(3, '0');
  return s.slice(0, -2) + '.' + s.slice(-2);
}
