#!/usr/bin/env python3
"""Writes the expected JSON texts next to this script, using the language's own json module.

Run once when a case is added; the files are committed and the tests read them without python3.

encode_cases.jsonl  one case per line: [structure, options, expected], expected being
                    {"text": ...} or {"error": [kind, message]}
structures.jsonl    one structure per line: [name, tagged value]; containers are tagged
                    {"dict": [[key, value], ...]}, {"list": [...]}, {"tuple": [...]}, {"set": [...]}
decode_cases.jsonl  one case per line: [input, expected], the input a text or {"hex": bytes},
                    expected {"text": json.dumps(json.loads(input))} or {"error": [kind, message]}
files.jsonl         one file per line: [file name, options]
nested.*.json       whole files for the writer's main forms
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def interface(index, up):
    return {
        "description": "link to r%d é" % index,
        "enabled": up,
        "mtu": 1500 + index,
        "bandwidth": 10 ** (index + 3),
        "load": round(index / 7, 6),
        "counters": {"in_pkts": 2 ** 40 + index, "out_pkts": 0, "rate": 0.1 * index, "last_clear": None},
        "ipv4": {"192.0.2.%d/24" % index: {"ip": "192.0.2.%d" % index, "prefix_length": "24", "secondary": False}},
        "tags": ["core", "uplink"] if up else [],
    }


NESTED = {
    "device": "R1",
    "interfaces": {"GigabitEthernet0/%d" % i: interface(i, i % 2 == 0) for i in range(4)},
    "vrf": {"default": {"address_family": {"ipv4": {"routes": {}}, "ipv6": {}}}},
    "history": [[1, [2, [3, []]]], [{}], [[]], {"x": [{"y": {"z": []}}]}],
    "Zeta": 1,
    "_private": "x",
    "10": "ten",
    "9": "nine",
}

STRUCTURES = {
    "scalars": [None, True, False, 0, -1, 2 ** 63, -(2 ** 127), 2 ** 127 - 1, 0.1, 1e-05, 0.0001, 1e16,
                1e15, 1e300, -0.0, 0.0, 1.5, 123456789.125, 5e-324, 1.7976931348623157e308, 2.5e-10,
                float("inf"), float("-inf"), float("nan")],
    "texts": ["", "plain", 'quote " backslash \\ slash /', "\b\f\n\r\t\x00\x01\x1f\x7f", "é ü ß",
              "日本語", "😀 astral 𝄞", "\u2028\u2029\u0085\ufeff", "mixed é 😀 end"],
    "nested": NESTED,
    "empty": {"a": [], "b": {}, "c": [[], {}], "": ""},
    "empty_list": [],
    "empty_dict": {},
    "text_keys": {"b": 1, "a": 2, "B": 3, "_x": 4, "10": 5, "2": 6, "é": 7, "😀": 8, "": 9, "a b": 10},
    "number_keys": {10: "a", 2: "b", 1.5: "c", -3: "d", 1e20: "e", 2 ** 100: "f", float("inf"): "g", -0.5: "h"},
    "mixed_keys": {"a": 1, 2: 2, None: 3, False: 4, 0.5: 5, True: 6},
    "tuple_key": {"a": 1, (1, 2): "x", "b": 2},
    "only_tuple_key": {(1, 2): "x"},
    "tuples": ("a", (1, 2), [()], {"t": (None,)}),
    "set": {"a": {3, 1, 2}},
    "nan_values": {"x": [1.0, float("nan")]},
    "inf_key": {float("-inf"): 1},
    # Texts long enough for the sixteen-byte steps and for the writer's pieces of a few kilobytes,
    # with characters to escape just before, at and after sixteen-byte boundaries.
    "long_texts": ["a" * 15 + '"', "b" * 16 + "\\", "c" * 17 + "\n", "d" * 31 + "\x7f" + "e" * 16,
                   ("x" * 31 + "é") * 100, "a" + "日本" * 460, "abcd" + "😀abc" * 400, "z" * 2800 + "\x00" + "z" * 20,
                   ("q" * 40 + "\t") * 70],
    "top_text": "just text é\n",
    "top_int": 42,
    "top_float": 1e-07,
    "deep": [{"k": [{"k": [{"k": [{"k": [[[[[[["bottom"]]]]]]]}]}]}]}],
}

# Structures written with a few option sets only (their texts are long).
FEW_OPTIONS = {"long_texts": [{}, {"ensure_ascii": False}, {"indent": 2}]}

OPTIONS = [
    {},
    {"sort_keys": True},
    {"indent": 2},
    {"indent": 2, "sort_keys": True},
    {"indent": 4},
    {"indent": 0},
    {"indent": "\t"},
    {"ensure_ascii": False},
    {"indent": 2, "ensure_ascii": False, "sort_keys": True},
    {"separators": [",", ":"]},
    {"separators": [",", ":"], "sort_keys": True},
    {"indent": 2, "separators": [", ", " = "]},
    {"skipkeys": True},
    {"skipkeys": True, "indent": 2},
    {"allow_nan": False},
    {"allow_nan": False, "indent": 2},
    {"default": "sorted"},
    {"default": "sorted", "indent": 2, "sort_keys": True},
]

# Outputs that the tests compare as whole files.
FILES = {
    "nested.compact.json": {},
    "nested.compact_sorted.json": {"sort_keys": True},
    "nested.indent2_sorted.json": {"indent": 2, "sort_keys": True},
    "nested.indent4.json": {"indent": 4},
    "nested.tight_sorted.json": {"separators": [",", ":"], "sort_keys": True, "ensure_ascii": False},
}

DECODE_INPUTS = [
    # values
    "null", "true", "false", "0", "-0", "-0.0", "1", "-1", "123", "1.5", "1E5", "1e+5", "1e-5", "2.5E-3",
    "170141183460469231731687303715884105727", "-170141183460469231731687303715884105728",
    "12345678901234567890", "1e400", "-1e400", "1e-400", "4e-320", "0." + "0" * 400 + "1e400",
    "1" + "0" * 400 + ".0", "-0." + "0" * 400 + "1", "1e99999999999999999999", "-1e-99999999999999999999",
    "0.1", "3.141592653589793", "NaN", "Infinity", "-Infinity",
    '""', '"abc"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u00e9\\u65e5"', '"\\ud83d\\ude00"', '"\\uD83D\\uDE00"',
    '"é 日本 😀"', '"\x7f"',
    "[]", "{}", "[[]]", "[{}]", " [ 1 , 2 ] ", "\n\t[1,\r\n2]\n", '{"a": 1, "b": [true, false, null]}',
    '{"b": 1, "a": 2}', '{"a": 1, "b": 2, "a": 3}', '{"a": {"x": 1}, "a": {"y": 2}}',
    '{"": 0, " ": 1}', '[1, "two", 3.0, [4], {"5": 6}]', '{"k\\u00e9y": "v", "k\u00e9y": "w"}',
    "[" * 50 + "]" * 50,
    '"' + "a" * 40 + "\\n" + "b" * 20 + '"', '"' + "é" * 30 + '"', '"' + "a" * 17 + "\x7f" + "b" * 20 + '"',
    '"' + "x" * 15 + "\\u00e9" + "y" * 33 + '"', '{"' + "k" * 50 + '": "' + "v" * 70 + '"}',
    '"' + "a" * 20 + '\x01"', '"' + "a" * 33, '"' + "a" * 16 + "\\q" + '"',
    # errors
    "", " ", "[", "]", "[1", "[1,", "[1,]", "[1 2]", "{", '{"a"', '{"a":', '{"a":1', '{"a":1,', '{"a":1,}',
    "{1:2}", '{"a" 1}', '"abc', '"a\\x"', '"\\u12"', '"\\u12g4"', '"a\x01"', "1 2", "01", "-", "-a",
    "1.", "1.e5", "1e", "1e+", ".5", "+1", "nul", "nan", "-NaN", "tru", "[tru]", "\ufeff1", "\ufeff",
    "é x", '"é" x', '["日本", x]', "a\nb", "\n\n  x", "[1]\n\n x", '"\\', '"\\u', '"\\u1234', '"\\ud800\\u"',
    '"\\ud800\\uzzzz"', '{"a":1 "b":2}', '["a\nb"]', '"\t"', "[-]", "[1,,2]", "{,}", '{"a":1,,}',
    "nullx", "[1]]", "{}}", "truefalse", '{"a":[1,2}', '{"a":1]', "[1,{\"b\":}]",
    {"hex": "22e2"}, {"hex": "22e282"}, {"hex": "22e22822"}, {"hex": "22e2822822"}, {"hex": "22eda08022"},
    {"hex": "22f08022"}, {"hex": "22c08022"}, {"hex": "22ff22"}, {"hex": "22f4908080"}, {"hex": "2280"},
    {"hex": "5b2261f09f988022205d"}, {"hex": "22f09f98"},
]


def tag(v):
    if isinstance(v, dict):
        return {"dict": [[tag(k), tag(x)] for k, x in v.items()]}
    if isinstance(v, tuple):
        return {"tuple": [tag(x) for x in v]}
    if isinstance(v, list):
        return {"list": [tag(x) for x in v]}
    if isinstance(v, set):
        return {"set": [tag(x) for x in sorted(v)]}
    return v


def kwargs_of(options):
    kwargs = dict(options)
    if kwargs.get("default") == "sorted":
        kwargs["default"] = sorted
    if "separators" in kwargs:
        kwargs["separators"] = tuple(kwargs["separators"])
    return kwargs


def outcome(fn):
    try:
        return {"text": fn()}
    except Exception as e:  # the expected error, kind and text
        return {"error": [type(e).__name__, str(e)]}


def write_lines(name, rows):
    with open(os.path.join(HERE, name), "w", encoding="ascii", newline="\n") as f:
        for row in rows:
            f.write(json.dumps(row) + "\n")


def decode(entry):
    if isinstance(entry, dict):
        text = bytes.fromhex(entry["hex"]).decode("utf-8")
    else:
        text = entry
    return json.dumps(json.loads(text))


def main():
    write_lines("structures.jsonl", [[name, tag(v)] for name, v in STRUCTURES.items()])
    rows = []
    for name, value in STRUCTURES.items():
        for options in FEW_OPTIONS.get(name, OPTIONS):
            rows.append([name, options, outcome(lambda: json.dumps(value, **kwargs_of(options)))])
    write_lines("encode_cases.jsonl", rows)
    write_lines("decode_cases.jsonl", [[entry, outcome(lambda: decode(entry))] for entry in DECODE_INPUTS])
    write_lines("files.jsonl", [[file_name, options] for file_name, options in FILES.items()])
    for file_name, options in FILES.items():
        with open(os.path.join(HERE, file_name), "w", encoding="utf-8", newline="\n") as f:
            json.dump(NESTED, f, **kwargs_of(options))


if __name__ == "__main__":
    main()
