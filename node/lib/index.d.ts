/** A path of an image file: a string or a file: URL. */
export type ImagePath = string | URL;

/** An area of the primary image's canvas, in pixels from its top-left corner. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CompareOptions {
  /** Largest channel difference (0 to 255) that still counts as matching. Default 2. */
  tolerance?: number;
  /** Areas of the primary's canvas left out of the comparison (clipped to the canvas). */
  ignore?: Rect[];
  /** Image of the primary's size: pixels with any of red, green, blue not 0 are ignored. */
  mask?: ImagePath;
  /** Another size is resampled onto the primary's canvas ('resample', the default) or reported in sizeMismatch ('fail'). */
  sizePolicy?: 'resample' | 'fail';
  /** Write the difference image here (PNG, or BMP/JPEG by the extension). */
  diff?: ImagePath;
  /** 'faded' (default): grey copy of the primary with differing pixels in the colour; 'mask': the differing pixels alone. */
  diffStyle?: 'faded' | 'mask';
  /** Colour of differing pixels: [r, g, b] or '#RRGGBB'. Default red. */
  diffColor?: [number, number, number] | string;
  /** Largest pixel count an image header may claim, checked before any pixel memory is allocated; default DEFAULT_MAX_PIXELS (100,000,000), 0 means no limit. */
  maxPixels?: number | bigint;
  /** Compute the perceptual hashes and score (default true). */
  perceptual?: boolean;
}

export interface Size {
  width: number;
  height: number;
}

export interface Comparison {
  /** Same size, not resampled, every pixel that is not ignored equal byte for byte. */
  identical: boolean;
  /** 0 to 100, exactly the library's 32-bit float value. */
  similarity: number;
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
}

/** Compares two image files on libuv's thread pool. Rejects with the library's message. */
export function compare(primary: ImagePath, secondary: ImagePath, options?: CompareOptions): Promise<Comparison>;

/** The 64-bit perceptual hash of an image file (bit k worth 2^k). */
/** The pixel budget used when maxPixels is not given. */
export const DEFAULT_MAX_PIXELS: bigint;

export function phash(path: ImagePath, options?: { maxPixels?: number | bigint }): Promise<bigint>;

/** Number of bits in which two hashes differ, 0 to 64. */
export function hashDistance(a: bigint, b: bigint): number;

export interface CompareDirsOptions extends Omit<CompareOptions, 'diff'> {
  /** Globs narrowing the relative paths compared ('**' crosses folders). */
  include?: string[];
  exclude?: string[];
  /** Folder of masks at the same relative paths. */
  maskDir?: string;
  minSimilarity?: number;
  maxDifferentPixels?: number;
  minPerceptual?: number;
  /** Pairs compared at once; default the number of processors. */
  jobs?: number;
  allowNew?: boolean;
  allowDeleted?: boolean;
  /** Report folder (report.json, junit.xml, index.html and images). */
  report?: string;
  reportAll?: boolean;
  /** Make the baseline equal to the actual for changed and new paths. */
  update?: boolean;
  /** With update, also remove deleted paths from the baseline. */
  prune?: boolean;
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
  reason: string | null;
  error: string | null;
  diff: string | null;
}

export interface DirsSummary {
  passed: number;
  changed: number;
  new: number;
  deleted: number;
  errors: number;
  total: number;
  /** 'ok', 'failed' or 'error' (as the command line's exit statuses 0, 1, 2). */
  outcome: 'ok' | 'failed' | 'error';
  report: string | null;
  notes: string[];
}

/** Compares two folders of images paired by relative path. Rejects when the run cannot be done. */
export function compareDirs(baseline: string, actual: string, options?: CompareDirsOptions): Promise<{ summary: DirsSummary; items: DirsItem[] }>;

declare const ranvique: {
  compare: typeof compare;
  phash: typeof phash;
  hashDistance: typeof hashDistance;
  compareDirs: typeof compareDirs;
};
export default ranvique;
