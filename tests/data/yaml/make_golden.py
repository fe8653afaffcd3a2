#!/usr/bin/env python3
"""Writes the expected dumper outputs under dump/: for each NAME.in.yaml and each option set,
NAME.VARIANT.out.yaml holds what the reference safe_dump writes for the loaded document.

Run once by hand when a case is added (python3 with its yaml module); the tests only read the files.
"""
import pathlib

import yaml

HERE = pathlib.Path(__file__).resolve().parent / "dump"

VARIANTS = {
    "default": {},
    "nosort-indent4": {"sort_keys": False, "indent": 4},
    "unicode-width40-start": {"allow_unicode": True, "width": 40, "explicit_start": True},
}

# Sets iterate in an order of the reference's own when not sorted; only sorted output is compared.
SORTED_ONLY = {"sets_pairs"}


def main():
    for source in sorted(HERE.glob("*.in.yaml")):
        name = source.name[: -len(".in.yaml")]
        with open(source, encoding="utf-8") as f:
            data = yaml.safe_load(f)
        for variant, options in VARIANTS.items():
            if name in SORTED_ONLY and options.get("sort_keys") is False:
                continue
            text = yaml.safe_dump(data, default_flow_style=False, **options)
            target = HERE / f"{name}.{variant}.out.yaml"
            target.write_text(text, encoding="utf-8", newline="")


if __name__ == "__main__":
    main()
