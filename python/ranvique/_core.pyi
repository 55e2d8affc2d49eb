# Types of the compiled module. Paths arrive as bytes, already checked by the
# package; the package's own functions are the public interface. Every
# function takes its arguments by these names as keywords too.
from typing import Any, Dict, List, Optional, Sequence, Tuple, TypedDict, Union

# An image: bytes are a path; a one-dimensional buffer (a memoryview) holds
# an encoded image file ("<memory>"); a buffer of two or three dimensions
# (height, width[, channels]) of uint8 holds pixels ("<array>").
Image = Union[bytes, memoryview, Any]

version: str
has_dirs: bool
DEFAULT_MAX_PIXELS: int
MAX_JOBS: int
MAX_SHARDS: int  # only where has_dirs
MAX_SHIFT: int
def option_table() -> Tuple[Dict[str, Any], ...]: ...
# The difference image's colours as RRGGBB: differing (the default), ignored, antialiased, shifted.
DRAWN_COLOURS: Dict[str, str]
# The declarations of the records' fields: name, kind, null_when and help each.
def pair_fields() -> Tuple[Dict[str, str], ...]: ...
def item_fields() -> Tuple[Dict[str, str], ...]: ...
MAX_SIMILAR_DISTANCE: int
DEFAULT_SIMILAR_DISTANCE: int

def similarity(primary: bytes, secondary: bytes) -> float: ...
def stats(primary: bytes, secondary: bytes) -> Tuple[bool, float, int, int]: ...
def diff(primary: bytes, secondary: bytes, output: bytes) -> None: ...
def perceptual(first: bytes, second: bytes) -> float: ...
def phash(path: Image, max_pixels: int) -> int: ...
def write_png(output: bytes, image: Union[memoryview, Any], max_pixels: int) -> None: ...
def hash_distance(a: int, b: int) -> int: ...
CHROMIUM_CAPTURE_ARGS: Tuple[str, ...]
def format_score(value: float) -> str: ...
def format_extension(head: bytes) -> str: ...
def format_extensions() -> List[str]: ...
def helper_message(received: bytes, baseline: bytes, matched: bool, reasons: Sequence[str], size_mismatch: bool,
                   primary_size: Tuple[int, int], secondary_size: Tuple[int, int], similarity: Optional[float],
                   different_pixels: int, total_pixels: int, ignored_pixels: int, threshold: float, tolerance: int,
                   antialiasing: bool, antialiased_pixels: int, shift: int, shifted_pixels: int, padded: bool,
                   perceptual: Optional[float], received_file: bytes, diff_file: bytes) -> str: ...
# compare's record, field for field as pair_fields() declares it.
class PairFields(TypedDict):
    passed: bool
    reasons: Tuple[str, ...]
    identical: bool
    similarity: Optional[float]
    different_pixels: int
    total_pixels: int
    ignored_pixels: int
    perceptual: Optional[float]
    primary_hash: Optional[int]
    secondary_hash: Optional[int]
    perceptual_message: Optional[str]
    diff_written: bool
    size_mismatch: Optional[str]
    resampled: bool
    primary_size: Tuple[int, int]
    secondary_size: Tuple[int, int]
    decoded: bool
    antialiased_pixels: int
    shifted_pixels: int
    padded: bool
    region_count: Optional[int]
    regions: List[Tuple[int, int, int, int, int]]

# An item of compare_dirs' "items", as item_fields() declares it.
class ItemFields(TypedDict):
    path: str
    status: str
    allowed: bool
    baseline: str
    actual: str
    compared: bool
    identical: bool
    similarity: Optional[float]
    different_pixels: int
    total_pixels: int
    ignored_pixels: int
    perceptual: Optional[float]
    size_mismatch: Optional[str]
    reason: Optional[str]
    error: Optional[str]
    diff: Optional[str]
    baseline_image: Optional[str]
    actual_image: Optional[str]
    decoded: bool
    antialiased_pixels: int
    shifted_pixels: int
    padded: bool
    region_count: Optional[int]
    regions: List[Tuple[int, int, int, int, int]]

def compare(primary: Image, secondary: Image, diff: Optional[bytes], tolerance: int,
            ignore: Sequence[Tuple[int, int, int, int]], mask: Optional[bytes], size_policy: int,
            diff_style: int, diff_colour: Tuple[int, int, int], max_pixels: int,
            perceptual: bool, min_similarity: Optional[float], max_different_pixels: Optional[int],
            min_perceptual: Optional[float], diff_when: int, decode_identical: bool, threshold: float,
            antialiasing: bool, shift: int, regions: bool, max_regions: int,
            max_region_pixels: Optional[int]) -> PairFields: ...
def compare_dirs(baseline: bytes, actual: bytes, report: bytes, jobs: int, include: List[bytes],
                 exclude: List[bytes], mask_dir: bytes, tolerance: int,
                 ignore: Sequence[Tuple[int, int, int, int]], mask: Optional[bytes], size_policy: int,
                 diff_style: int, diff_colour: Tuple[int, int, int], max_pixels: int,
                 min_similarity: Optional[float], max_different_pixels: Optional[int],
                 min_perceptual: Optional[float], allow_new: bool, allow_deleted: bool, allow_empty: bool,
                 report_all: bool, update: bool, prune: bool, shard_index: int,
                 shard_count: int, decode_identical: bool, threshold: float, antialiasing: bool, shift: int,
                 regions: bool, max_regions: int, max_region_pixels: Optional[int]) -> Dict[str, Any]: ...
def hash_files(paths: List[bytes], max_pixels: int, jobs: int) -> List[Tuple[Optional[int], Optional[str]]]: ...
def check_similar_distance(max_distance: int) -> Optional[str]: ...
# hashes: a buffer of unsigned 64-bit integers (an array('Q')).
def find_similar(hashes: Any, max_distance: int, threads: int) -> List[Tuple[int, int, int]]: ...
def similar_bands(max_distance: int) -> List[Tuple[int, int]]: ...
def approve(report_dir: bytes, paths: List[bytes], all_changed: bool, run: bytes) -> Dict[str, Any]: ...
def baseline_target(folder: bytes, file: bytes) -> Tuple[Optional[bytes], Optional[str]]: ...
