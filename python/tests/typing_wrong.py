"""Wrong uses that mypy must refuse: each line marked `# error` gives one
error, and no other line does (test_typing.py, install.sh)."""

import ranvique

score: str = ranvique.similarity("a.png", "b.png")  # error
ranvique.compare("a.png", "b.png", tolerance="2")  # error
ranvique.phash(3)  # error
ranvique.compare(2.5, "b.png")  # error
ranvique.compare("a.png", ["b.png"])  # error
exact: float = ranvique.compare("a.png", "b.png").similarity  # error: None when the sizes differ
ranvique.compare("a.png", "b.png", max_different_pixels=1.5)  # error
ranvique.compare_dirs("a", "b", shard=1)  # error
reasons: str = ranvique.compare("a.png", "b.png").reasons  # error
ranvique.compare("a.png", "b.png", diff_color=0xFF0000)  # error
ranvique.compare("a.png", "b.png", threshold="0.1")  # error
count: int = ranvique.compare("a.png", "b.png").region_count  # error: None unless the regions were looked for
from ranvique.pytest_plugin import assert_image_matches  # noqa: E402
assert_image_matches("a.png", "b.png", min_perceptual="95")  # error
assert_image_matches("a.png", "b.png", max_region_pixels=2.5)  # error
ranvique.similar(["a.png"], max_distance="4")  # error
distance: str = ranvique.similar(["a.png"])[0].distance  # error
ranvique.similar([3])  # error
