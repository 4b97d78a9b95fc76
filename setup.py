"""The Python module's build for pip: the core's C++ sources, GMP, and the package's files,
from the tree as it is (see pyproject.toml)."""
import os
import re

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
    VERSION = re.search(r"project\(Kalvex VERSION ([0-9.]+)", f.read()).group(1)

# The package's __init__.py is a template CMake fills in; here the version is put in the same way.
BUILT = os.path.join(HERE, "build", "pip", "kalvex")
os.makedirs(os.path.join(HERE, "build", "pip"), exist_ok=True)
os.makedirs(BUILT, exist_ok=True)
with open(os.path.join(HERE, "python", "kalvex", "__init__.py.in"), encoding="utf-8") as f:
    init = f.read().replace("@PROJECT_VERSION@", VERSION)
with open(os.path.join(BUILT, "__init__.py"), "w", encoding="utf-8") as f:
    f.write(init)
for name in ("__init__.pyi", "py.typed"):
    with open(os.path.join(HERE, "python", "kalvex", name), encoding="utf-8") as src, \
            open(os.path.join(BUILT, name), "w", encoding="utf-8") as dst:
        dst.write(src.read())

SOURCES = ["python/kalvex_module.cpp", "python/combination_batches.cpp",
           "bigint/big_integer.cpp", "bigint/big_unsigned.cpp", "bigint/big_unsigned_in_a_base.cpp",
           "bigint/tagged_word.cpp",
           "combinatorics/combination_at_index.cpp", "combinatorics/combination_count.cpp",
           "combinatorics/combination_rank.cpp", "combinatorics/binomial_estimates.cpp", "combinatorics/exact_division.cpp",
           "combinatorics/position_block.cpp", "combinatorics/largest_below.cpp", "combinatorics/factorial.cpp", "combinatorics/factorial_texts.cpp",
           "combinatorics/range_product.cpp", "combinatorics/walk_checks.cpp",
           "engine/suffix_table.cpp", "platform/std/std_memory.cpp"]

setup(
    version=VERSION,
    packages=["kalvex"],
    package_dir={"kalvex": os.path.relpath(BUILT, HERE)},
    package_data={"kalvex": ["__init__.pyi", "py.typed"]},
    ext_modules=[Pybind11Extension("kalvex._core", SOURCES, include_dirs=[HERE], libraries=["gmp"],
                                   cxx_std=20, extra_compile_args=["-O2"])],
    cmdclass={"build_ext": build_ext},
    zip_safe=False,
)
