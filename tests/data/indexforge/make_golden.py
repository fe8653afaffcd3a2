#!/usr/bin/env python3
"""Writes the expected index files of the fixture libraries of tests/zavik/json/, next to this script.

The expected indexes are written out by hand below, from the fixtures that the tests build, and
serialised by the language's own json module the way index files are written (sorted keys, compact
separators, ASCII only, no final newline). Run once when a fixture changes; the files are committed
and the tests read them without python3.
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, index):
    with open(os.path.join(HERE, name), "w") as out:
        out.write(json.dumps(index, sort_keys=True))


GIT_DEV = "https://git.example/dev/"
GIT_MAIN = "https://git.example/main/"


def parser(module, package, cls, uid, url, doc=None, schema=None):
    return {"module_name": module, "package": package, "class": cls, "doc": doc, "schema": schema,
            "uid": uid, "url": url}


SHOW_X_SCHEMA = "{\n'name': <class 'str'>,\nOptional('list'): [{'k': 'v'}],\nAny(): {\n  },\n}"
SHOW_X_URL = GIT_DEV + "lib/vrenn/qelvi/show_x.cpp#L13"

write("parsers.json", {
    "tokens": ["vrenn", "qelvi", "Tests", "merun"],
    "show top": dict(
        parser("show_top", "ixf.lib", "ShowTop", "show_top", GIT_DEV + "lib/show_top.cpp#L10",
               doc="Top parser.", schema="{\n'a': {\n  'b': 'x',\n  },\n'c': 'y',\n}"),
        merun=parser("show_m", "ixf.more", "ShowM", "show_top",
                     "https://bb.example/{x}/more/merun/show_m.cpp#7")),
    "show common": {"vrenn": parser("common", "ixf.lib", "ShowCommon", "show_common",
                                    GIT_DEV + "lib/vrenn/common.cpp#L3")},
    # ShowB inherits the commands and schema of ShowA and, later in name order, replaces it.
    "show a": {"vrenn": {"qelvi": parser("show_x", "ixf.lib", "ShowB", "show_a",
                                         GIT_DEV + "lib/vrenn/qelvi/show_x.cpp#L9",
                                         doc="B.\n  Indented.", schema="{\n'up': <class 'bool'>,\n}")}},
    "show x": {"vrenn": {"qelvi": parser("show_x", "ixf.lib", "ShowX", "show_x", SHOW_X_URL,
                                         schema=SHOW_X_SCHEMA)}},
    "show x {vrf} | include {word}": {"vrenn": {"qelvi": parser(
        "show_x", "ixf.lib", "ShowX", "show_x_vrf___include_word", SHOW_X_URL, schema=SHOW_X_SCHEMA)}},
    "show case": {"vrenn": {"qelvi": {"Tests": parser("show_case", "ixf.lib", "ShowCase", "show_case",
                                                      GIT_DEV + "/elsewhere/show_case.cpp#L2")}}},
})


def api(module, uid, url, doc=None):
    return {"module_name": module, "doc": doc, "uid": uid, "url": url}


BB = "https://bb.example/"
write("apis.json", {
    "tokens": ["com", "vrenn", "qelvi"],
    "get_a": {
        "com": api("utils", "get_a", GIT_MAIN + "api/utils.cpp#L4", doc="Common A.\n    Indented."),
        "vrenn": api("get", "get_a", BB + "api2/vrenn/get.cpp#2"),
    },
    "get_b": {"vrenn": dict(api("get", "get_b", BB + "api2/vrenn/get.cpp#6", doc="B."),
                            qelvi=api("platform.get", "get_b", BB + "api2/vrenn/qelvi/platform/get.cpp#8",
                                      doc="Platform B."))},
})

write("clean.json", {
    "tokens": ["com", "vrenn"],
    "stage_one": {
        "com": api("stages.stages", "stage_one", GIT_MAIN + "ixf.clean.stages.stages.cpp#L3", doc="One."),
        "vrenn": api("stages.stages", "stage_one", GIT_MAIN + "ixf.clean2.vrenn.stages.stages.cpp#L5"),
    },
})


def ops(module, name, url, doc=None):
    return {"module_name": module, "doc": doc, "uid": name.lower(), "class_name": name, "url": url}


BGP_EXTRA = ops("bgp.bgp", "BgpExtra", GIT_MAIN + "ops/bgp/ta/tb/bgp.cpp#L9")
write("ops.json", {
    "tokens": ["ta", "tb", "tc"],
    "bgp": {"ta": dict(BGP_EXTRA, tb=BGP_EXTRA)},
    # alpha sorts after Beta.
    "feat": {"tc": ops("x.feat", "alpha", GIT_MAIN + "ops2/x/tc/feat.cpp#L8", doc="Alpha.")},
    # Held as Alias and as Zed: Zed, later in name order, gives uid and class_name.
    "alias": {"tc": ops("x.alias", "Zed", GIT_MAIN + "ops2/x/tc/alias.cpp#L2", doc="Zed.")},
    "feat2": {},
})

ALL = ["acl", "arp", "bgp", "dot1x", "eigrp", "fdb", "hsrp", "igmp", "interface", "isis", "lisp", "lldp",
       "mcast", "mld", "msdp", "nd", "ntp", "ospf", "pim", "prefix_list", "rip", "route_policy", "routing",
       "static_routing", "stp", "vlan", "vrf", "vxlan"]
models = {}
for feature in ALL:
    models[feature] = {"file": f"_models/{feature}.pdf", "conf": f"A/dev/conf/{feature}",
                       "ops": f"B{{x}}/dev/ops/{feature}"}
for feature in ["l2vpn", "segment_routing"]:
    models[feature] = {"file": f"_models/{feature}.pdf", "conf": f"A/dev/conf/{feature}", "ops": ""}
for feature in ["lag", "platform"]:
    models[feature] = {"file": f"_models/{feature}.pdf", "conf": "", "ops": f"B{{x}}/dev/ops/{feature}"}
assert len(models) == 32
write("models.json", models)

# The trigger index of tests/zavik/json/indexforge_testcases_test.cpp; @SITE@ stands for the
# directory that holds the library.
SITE = "@SITE@"
BB = "https://bb.example/"
DEV = "?at=dev"
ALPHA_SOURCE = {"class": "ixf.sdk.triggers.alpha.alpha.TriggerAlpha"}
BETA_SOURCE = {"pkg": "ixf.sdk.triggers", "class": "beta.beta.TriggerBeta"}
TEMPLATE_SOURCE = {"class": "zavik.harness.base.Template"}


def beta_node(source, merun_groups):
    return {
        "top": {"doc": None, "source_old": SITE + "/ixf/sdk/contrib/beta.cpp", "contribute": True,
                "url": BB + "ixf/sdk/contrib/beta.cpp" + DEV, "schema": "{'n': <class 'int'>}",
                "source": source},
        "merun": {"doc": "Merun beta.", "source": source,
                  "url": BB + "ixf/sdk/triggers/beta/merun/beta.cpp" + DEV, "groups": merun_groups,
                  "edge": {"doc": None, "source": source,
                           "url": BB + "ixf/sdk/triggers/beta/merun/edge/beta.cpp" + DEV, "groups": []}},
    }


write("triggers.json", {
    "tokens": ["vrenn", "qelvi", "merun", "edge"],
    "testcases": ["TriggerAlpha", "TriggerBeta", "TemplateBeta", "TriggerOnlyVariants"],
    "TriggerAlpha": {
        "top": {"doc": "Alpha doc.", "source_old": SITE + "/ixf/sdk/triggers/alpha/alpha.cpp",
                "contribute": False, "url": BB + "ixf/sdk/triggers/alpha/alpha.cpp" + DEV,
                "source": ALPHA_SOURCE},
        "vrenn": {"doc": "Vrenn alpha.", "source": ALPHA_SOURCE, "schema": "None",
                  "url": BB + "ixf/sdk/triggers/alpha/vrenn/alpha.cpp" + DEV,
                  "groups": ["vrenn_group"], "extra_key": 1},
        # A platform below vrenn takes vrenn's place in its token path.
        "qelvi": {"doc": "Qelvi alpha.", "source": ALPHA_SOURCE, "schema": "{'a': 'x'}",
                  "url": BB + "ixf/sdk/triggers/alpha/vrenn/qelvi/alpha.cpp" + DEV, "groups": []},
        # No merun variant: the trigger entry of the extra datafile.
        "merun": {"doc": "Merun alpha.", "source": ALPHA_SOURCE,
                  "source_old": SITE + "/ixf/sdk/triggers/alpha/merun_alpha.cpp", "groups": [],
                  "contribute": False, "url": BB + "ixf/sdk/triggers/alpha/merun_alpha.cpp" + DEV},
    },
    "TriggerBeta": beta_node(BETA_SOURCE, ["b"]),
    "TemplateBeta": beta_node(TEMPLATE_SOURCE, []),
    "TriggerOnlyVariants": {
        "vrenn": {"doc": None, "source": {"class": "ixf.sdk.triggers.gamma.gamma.TriggerGamma"},
                  "url": BB + "ixf/sdk/triggers/gamma/vrenn/gamma.cpp" + DEV, "groups": []},
    },
})
