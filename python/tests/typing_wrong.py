"""Wrong uses that mypy must refuse (install.sh expects exactly these errors)."""

import ranvique

score: str = ranvique.similarity("a.png", "b.png")
ranvique.compare("a.png", "b.png", tolerance="2")
ranvique.phash(3)
