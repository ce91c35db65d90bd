"""Prints the kept GGUF metadata of a file as JSON, read with the ggml release's own Python
GGUF reader: the outside reference the C++ reader is checked against."""
import json
import sys

from gguf import GGUFReader, GGUFValueType

FLAG_TYPES = {GGUFValueType.BOOL, GGUFValueType.UINT8, GGUFValueType.INT8, GGUFValueType.UINT32,
              GGUFValueType.INT32}


def text(field):
    if field is None or field.types[0] != GGUFValueType.STRING:
        return None
    return bytes(field.parts[field.data[0]]).decode("utf-8", errors="replace")


def languages(field):
    if field is None or field.types[0] != GGUFValueType.ARRAY:
        return None
    if field.data and field.types[1] != GGUFValueType.STRING:
        return None
    return [bytes(field.parts[i]).decode("utf-8", errors="replace") for i in field.data]


def flag(field):
    if field is None or field.types[0] not in FLAG_TYPES:
        return None
    return bool(field.parts[field.data[0]][0] != 0)


def main():
    fields = GGUFReader(sys.argv[1]).fields
    print(json.dumps({
        "name": text(fields.get("general.name")),
        "architecture": text(fields.get("general.architecture")),
        "variant": text(fields.get("stt.variant")),
        "languages": languages(fields.get("general.languages")),
        "streaming": flag(fields.get("stt.capability.streaming")),
        "translate": flag(fields.get("stt.capability.translate")),
        "lang_detect": flag(fields.get("stt.capability.lang_detect")),
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
