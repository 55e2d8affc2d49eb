/** A path of an image file: a string or a file: URL. */
export type ImagePath = string | URL;

/**
 * An image to compare: a path, or an image file's bytes (PNG, JPEG, ... as
 * the file would hold them) in a Buffer or another Uint8Array (a view with a
 * byteOffset too). The bytes are read in place on the thread pool, not
 * copied: they must not change until the promise settles. Messages name such
 * an image '<memory>' ("Failed to load '<memory>': Corrupt PNG").
 */
export type ImageInput = ImagePath | Uint8Array;

/** An area of the primary image's canvas, in pixels from its top-left corner. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Errors. Every function returns a promise (hashDistance excepted) and
 * reports through its rejection:
 * - a bad argument or option: a TypeError (a value of the wrong kind) with
 *   code 'ERR_INVALID_ARG_TYPE', or a TypeError (a word or key that is not
 *   one of the choices) or RangeError (a number out of range) with code
 *   'ERR_INVALID_ARG_VALUE';
 * - a comparison, hash or folder run that fails (a missing or damaged file,
 *   a difference image that cannot or may not be written, a folder run that
 *   cannot be done): an Error with code 'ERR_RANVIQUE' and the library's
 *   message, whose stack names the caller's code.
 */
export type RanviqueErrorCode = 'ERR_RANVIQUE' | 'ERR_INVALID_ARG_TYPE' | 'ERR_INVALID_ARG_VALUE';

export interface RanviqueError extends Error {
  code: 'ERR_RANVIQUE';
}

/** Options of the comparison itself, taken by compare, compareDirs and the matcher. */
export interface ComparisonOptions {
  /** Largest channel difference (0 to 255) that still counts as matching. Default 2. Not together with threshold. */
  tolerance?: number;
  /** Areas of the primary's canvas left out of the comparison (clipped to the canvas). */
  ignore?: Rect[];
  /** Image of the primary's size: pixels with any of red, green, blue not 0 are ignored. */
  mask?: ImagePath;
  /** Another size is resampled onto the primary's canvas ('resample', the default; the matcher's default is 'fail'), fails the pair, with the reason in sizeMismatch ('fail'), or is padded ('pad'): both images on a canvas of the larger width and the larger height at its top-left corner, outside an image transparent black (0, 0, 0, 0); padded is then true and totalPixels the canvas. */
  sizePolicy?: 'resample' | 'fail' | 'pad';
  /** 'faded' (default): grey copy of the primary with differing pixels in the colour; 'mask': the differing pixels alone. */
  diffStyle?: 'faded' | 'mask';
  /** Colour of differing pixels: 'RRGGBB', '#RRGGBB' or [r, g, b]. Default red (FF0000). */
  diffColor?: [number, number, number] | string;
  /** Largest pixel count an image header may claim, checked before any pixel memory is allocated; default DEFAULT_MAX_PIXELS (100,000,000), 0 means no limit. */
  maxPixels?: number | bigint;
  /** Compute the perceptual hashes and score (default true; always with minPerceptual). */
  perceptual?: boolean;
  /** Decode and compare two files with the same bytes too, so that a damaged image on both sides rejects (default false: such a pair is identical from its header alone, decoded false). */
  decodeIdentical?: boolean;
  /**
   * Count a pixel as differing when its perceptual colour distance exceeds this (0 to 1; true: 0.1) instead of by the
   * tolerance, which may then not be given: colours blended over white, d = 0.5053 dY^2 + 0.299 dI^2 + 0.1957 dQ^2 in
   * YIQ, differing when d > 35215 * T^2. The similarity is unchanged. Default off.
   */
  threshold?: number | boolean;
  /** Do not count a differing pixel that is anti-aliased in either image (an edge's smoothing between a darker and a brighter neighbour, one of them on a flat area in both images); counted as antialiasedPixels, drawn yellow (FFFF00). Default false. */
  antialiasing?: boolean;
  /** Do not count a differing pixel whose colour is found within this many pixels (0 to 3) in the other image, both ways; counted as shiftedPixels, drawn cyan (00FFFF). Default 0. */
  shift?: number;
  /** List the changed regions (8-connected differing pixels): regionCount, and regions largest first. Default false. */
  regions?: boolean;
  /** List at most this many regions (1 to 10000, default 100); given alone, it lists them (as regions: true). */
  maxRegions?: number;
}

/** What a pair must reach to pass; a gate not given is not checked. */
export interface Gates {
  /** Similarity at least this (0 to 100). */
  minSimilarity?: number;
  /** At most this many pixels differ beyond the tolerance. */
  maxDifferentPixels?: number | bigint;
  /** No changed region (8-connected differing pixels) of more pixels than this; lists the regions. Scattered noise of a few pixels passes, a compact change does not: "a changed region of 120 pixels at 10,20 (30x8), more than the maximum 100". */
  maxRegionPixels?: number | bigint;
  /** Perceptual score at least this (0 to 100). */
  minPerceptual?: number;
}

export interface CompareOptions extends ComparisonOptions, Gates {
  /** Write the difference image here (PNG, or BMP/JPEG by the extension .bmp, .jpg, .jpeg; no other extension). Never one of the inputs. */
  diff?: ImagePath;
  /** When to write it: 'always' (default; not for sizes that differ under 'fail', which leave no canvas), 'changed' (some pixel differs beyond the tolerance, or the pair fails), 'failed' (the pair fails). */
  diffWhen?: 'always' | 'changed' | 'failed';
}

export interface Size {
  width: number;
  height: number;
}

/** A changed region: 8-connected counted differing pixels, its bounding box on the canvas and how many pixels it has. */
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
  pixels: number;
}

export interface Comparison {
  /** Whether the pair passes the gates; with no gate true, unless sizes differ under sizePolicy 'fail'. */
  passed: boolean;
  /** The former name of `passed`, kept for code written against it. */
  pass: boolean;
  /** Why it does not pass, one text per failed gate, e.g. "7 of 200 pixels differ"; empty when it passes. */
  reasons: string[];
  /** Same size, not resampled, every pixel that is not ignored equal byte for byte. */
  identical: boolean;
  /** 0 to 100, exactly the library's 32-bit float value; null when sizes differ under sizePolicy 'fail' (no pixel was compared). */
  similarity: number | null;
  differentPixels: number;
  totalPixels: number;
  ignoredPixels: number;
  /** Perceptual score 0 to 100; null when not asked for or an image has no pixels to sample. */
  perceptual: number | null;
  primaryHash: bigint | null;
  secondaryHash: bigint | null;
  /** Why there is no perceptual score, when there is none although one was asked for. */
  perceptualMessage: string | null;
  /** Path of the difference image written, or null. */
  diff: string | null;
  /** With sizePolicy 'fail' and two sizes: "Sizes differ: 1280x800 against 1280x720"; else null. */
  sizeMismatch: string | null;
  resampled: boolean;
  primarySize: Size;
  secondarySize: Size;
  /** false when the two images had the same bytes and the pair was answered from the header (every other field as a decoded identical pair's). */
  decoded: boolean;
  /** Differing pixels not counted as anti-aliased (option antialiasing); 0 when the option is off. */
  antialiasedPixels: number;
  /** Differing pixels not counted as shifted (option shift); 0 when the option is off. */
  shiftedPixels: number;
  /** Two sizes were padded onto one canvas (sizePolicy 'pad'). */
  padded: boolean;
  /** How many changed regions there are, when they were looked for (regions, or the gate maxRegionPixels) on a common canvas; else null. */
  regionCount: number | null;
  /** The largest changed regions, largest first (at most maxRegions); empty when not looked for. */
  regions: Region[];
}

/** Compares two images (files or bytes in memory) on libuv's thread pool and applies the gates. Rejects with a RanviqueError. */
export function compare(primary: ImageInput, secondary: ImageInput, options?: CompareOptions): Promise<Comparison>;

/** The pixel budget used when maxPixels is not given (100,000,000). */
export const DEFAULT_MAX_PIXELS: bigint;

/** The most pairs compareDirs compares at once: its jobs option takes 1 to MAX_JOBS (256). */
export const MAX_JOBS: number;

/** The 64-bit perceptual hash of an image (a file or bytes in memory; bit k worth 2^k). */
export function phash(image: ImageInput, options?: { maxPixels?: number | bigint }): Promise<bigint>;

/** Number of bits in which two hashes differ, 0 to 64. */
export function hashDistance(a: bigint, b: bigint): number;

export interface CompareDirsOptions extends ComparisonOptions, Gates {
  /** Globs narrowing the relative paths compared ('**' crosses folders). */
  include?: string[];
  exclude?: string[];
  /** Folder of masks at the same relative paths. */
  maskDir?: string;
  /** Pairs compared at once, 1 to MAX_JOBS; default the number of processors (at most MAX_JOBS). */
  jobs?: number;
  allowNew?: boolean;
  allowDeleted?: boolean;
  /** A run with no path to compare resolves (default false: it rejects). */
  allowEmpty?: boolean;
  /** Report folder (report.json, junit.xml, index.html and images). */
  report?: string;
  reportAll?: boolean;
  /** Make the baseline equal to the actual for changed and new paths. */
  update?: boolean;
  /** With update, also remove deleted paths from the baseline. */
  prune?: boolean;
  /** Compare only part K of N of the sorted paths: 'K/N' or [K, N], 1 <= K <= N (or shardIndex and shardCount). */
  shard?: string | [number, number];
  shardIndex?: number;
  shardCount?: number;
}

export type DirsStatus = 'passed' | 'changed' | 'new' | 'deleted' | 'error';

export interface DirsItem {
  path: string;
  status: DirsStatus;
  allowed: boolean;
  baseline: string;
  actual: string;
  compared: boolean;
  identical: boolean | null;
  similarity: number | null;
  differentPixels: number | null;
  totalPixels: number | null;
  ignoredPixels: number | null;
  perceptual: number | null;
  sizeMismatch: string | null;
  /** Why a changed path failed: the verdict's reasons joined with '; '. */
  reason: string | null;
  error: string | null;
  /** The report's images, relative to the report folder ("images/..."); null when not written. */
  diff: string | null;
  baselineImage: string | null;
  actualImage: string | null;
  /** false when the two files had the same bytes and the pair was answered from the header. */
  decoded: boolean;
  /** As compare's; null when the pair was not compared. */
  antialiasedPixels: number | null;
  shiftedPixels: number | null;
  padded: boolean | null;
  /** As compare's: null unless the regions were looked for on a common canvas. */
  regionCount: number | null;
  regions: Region[];
}

export interface DirsSummary {
  passed: number;
  changed: number;
  new: number;
  deleted: number;
  errors: number;
  total: number;
  /** The former place of the result's `outcome`, kept for code written against it. */
  outcome: 'ok' | 'failed' | 'error';
  report: string | null;
  notes: string[];
  /** The report's run identity (32 hexadecimal digits), null without a report: approve's run option. */
  run: string | null;
}

export interface DirsResult {
  /** 'ok', 'failed' or 'error' (as the command line's exit statuses 0, 1, 2). */
  outcome: 'ok' | 'failed' | 'error';
  summary: DirsSummary;
  items: DirsItem[];
}

/** The rejection of a folder run that could not be done, or whose report or update failed: result holds what was compared (no items when the run could not start). */
export interface DirsError extends RanviqueError {
  result?: DirsResult;
}

/** Compares two folders of images paired by relative path. Rejects with a DirsError when the run cannot be done. */
export function compareDirs(baseline: string, actual: string, options?: CompareDirsOptions): Promise<DirsResult>;

/** One path that approve made equal (or found equal) to the actual. */
export interface Approval {
  /** As the report names it: relative to the compared folders. */
  path: string;
  /** 'changed' or 'new': the actual file was copied over the baseline file; 'deleted': the baseline file was removed; 'passed': nothing to do. */
  status: 'passed' | 'changed' | 'new' | 'deleted';
  /** The command line's line: "approved changed: PATH", "approved new: PATH", "approved deleted: PATH", "already approved: PATH", "already passed: PATH". */
  text: string;
  /** True when the baseline already was the recorded actual (for a deleted path: gone), so nothing was written. */
  alreadyApproved: boolean;
}

export interface ApproveOptions {
  /** Approve every changed, new and deleted path of the report (paths null or absent then). */
  allChanged?: boolean;
  /** The report's run identity (summary.run, or the page's command): a report folder that a later run overwrote is refused. */
  run?: string | null;
}

/** The rejection of approve after a write failed midway: result holds the paths approved before it. */
export interface ApproveError extends RanviqueError {
  result?: Approval[];
}

/**
 * Makes the baseline equal to the actual for the given paths of the report in reportDir (written by
 * compareDirs with report, or `ranvique dirs --report`), as `ranvique approve` does: a changed or new path has
 * its actual file copied over its baseline file (whole or not at all), a deleted path has its baseline file
 * removed. The folders are the ones the report records, whatever the current folder; a path whose baseline
 * already is the recorded actual is "already approved"; a baseline that is a link is written through only when
 * the link leads inside the baseline folder. Resolves with what was done, in path order. Rejects with code ERR_RANVIQUE, writing nothing, for a
 * path not in the report or in error, for any file whose size or hash is not the one the report recorded, and
 * for a report too old to record them; and when a write fails midway (an ApproveError).
 */
export function approve(reportDir: string | URL, paths?: ReadonlyArray<string | URL> | null, options?: ApproveOptions): Promise<Approval[]>;

/** Largest radius of similar and similarGroups (16), and their default (4): the core's. */
export const MAX_SIMILAR_DISTANCE: number;
export const DEFAULT_SIMILAR_DISTANCE: number;

/**
 * An item of a look-alike search: a path (hashed with phash), or a [key, hash] pair whose hash is a
 * bigint (as phash gives it) or the 16 hexadecimal digits `ranvique hash` prints; the key may be anything.
 */
export type SimilarItem<K = unknown> = ImagePath | readonly [K, bigint | string];

export interface SimilarOptions {
  /** Largest number of differing bits, 0 to MAX_SIMILAR_DISTANCE (16); default DEFAULT_SIMILAR_DISTANCE (4). Out of range: a RangeError with the core's message. */
  maxDistance?: number;
  /** As phash's, for the paths hashed. */
  maxPixels?: number | bigint;
  /** A file that cannot be hashed: 'reject' (default: the first such file's error, code ERR_RANVIQUE) or 'skip' (left out). */
  errors?: 'reject' | 'skip';
}

/** Two look-alike items: their keys (paths as given), a before b in the items' order. */
export interface SimilarPair<K = unknown> {
  a: K;
  b: K;
  /** Bits in which the two hashes differ, 0 to maxDistance. */
  distance: number;
}

/** One item of a group of look-alikes. */
export interface SimilarMember<K = unknown> {
  /** The item's key (its path, as given). */
  path: K;
  hash: bigint;
  /** Bits in which its hash differs from the group's first member's (may exceed maxDistance: groups chain). */
  distance: number;
}

/**
 * Every pair of items whose perceptual hashes differ in at most maxDistance bits, exactly (none missed, none
 * beyond), sorted by the positions of a and then of b. Paths are hashed on libuv's thread pool, each file read once.
 */
export function similar<K = ImagePath>(items: Iterable<SimilarItem<K>>, options?: SimilarOptions): Promise<SimilarPair<K>[]>;

/**
 * The connected components of similar's pairs, each in the items' order, ordered by their first member's
 * position. Items alike to no other are in no group.
 */
export function similarGroups<K = ImagePath>(items: Iterable<SimilarItem<K>>, options?: SimilarOptions): Promise<SimilarMember<K>[][]>;

declare const ranvique: {
  compare: typeof compare;
  phash: typeof phash;
  hashDistance: typeof hashDistance;
  compareDirs: typeof compareDirs;
  approve: typeof approve;
  DEFAULT_MAX_PIXELS: typeof DEFAULT_MAX_PIXELS;
  MAX_JOBS: typeof MAX_JOBS;
  similar: typeof similar;
  similarGroups: typeof similarGroups;
  MAX_SIMILAR_DISTANCE: typeof MAX_SIMILAR_DISTANCE;
  DEFAULT_SIMILAR_DISTANCE: typeof DEFAULT_SIMILAR_DISTANCE;
};
export default ranvique;
