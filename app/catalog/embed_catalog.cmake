# Writes a C++ source whose embedded_catalog_text() returns the catalog document.
# -DINPUT=catalog.json -DOUTPUT=embedded_catalog.cpp [-DMIRROR_BASE=https://...]
file(READ ${INPUT} text)
if(MIRROR_BASE)
  string(FIND "${text}" "\"mirrors\": []" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${INPUT}: no empty \"mirrors\" list to fill")
  endif()
  string(REPLACE "\"mirrors\": []" "\"mirrors\": [\"${MIRROR_BASE}\"]" text "${text}")
endif()
string(FIND "${text}" ")catalog_json\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "#include \"catalog/catalog_values.h\"\n\n"
  "namespace quorvel::catalog {\n\n"
  "std::string_view embedded_catalog_text() {\n"
  "  static constexpr char kText[] = R\"catalog_json(${text})catalog_json\";\n"
  "  return {kText, sizeof(kText) - 1};\n"
  "}\n\n"
  "}  // namespace quorvel::catalog\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
