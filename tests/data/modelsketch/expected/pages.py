from zavik.extractor.util.schemaengine import Any

class Ops_structure:

    ops_schema = {
        'bgp': {
            'info': {
                'instance': {
                    Any(): {
                        'bgp_id': Any(),
                        'vrf': {
                            Any(): {
                                'neighbor': {
                                    Any(): {
                                        'remote_as': Any(),
                                        'address_family': Any(), of str
                                    },
                                },
                            },
                        },
                    },
                },
            },
            'routes_per_peer': {
                'vrf': {
                    'x':{
                x: {
                Any(): {
            },
            'braces': {
                }, ,
                },},
                },
            },
            'table': {'a': Any(),
            'values': {
                'a': Any(),
                '
                'h': Any(),
                'nb': Any(), # kept
            },

            'lead': {
            },
             'spaced': Any(),
            'trail': {
            },
            

            'div': Any(),
            'unclosed': {
                'x': Any(),
            },
        },
    }