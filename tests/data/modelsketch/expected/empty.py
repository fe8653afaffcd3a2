from zavik.extractor.util.schemaengine import Any

class Ops_structure:

    ops_schema = {
    }