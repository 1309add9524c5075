# Writes OUTPUT, a C++ source that defines the std::string_view tovrel::NAME (declared in HEADER)
# as the bytes of INPUT, unchanged. Run with cmake -P at build time.
file(READ "${INPUT}" hex HEX)
# Sixteen bytes to a line, each as a character literal.
string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source_name} at build time; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace tovrel {\n\n"
  "namespace {\n"
  "constexpr char ${NAME}Bytes[] = {\n${bytes}\n};\n"
  "}  // namespace\n\n"
  "const std::string_view ${NAME}{${NAME}Bytes, sizeof ${NAME}Bytes};\n\n"
  "}  // namespace tovrel\n")
# Replacing only on change keeps the generated source from being rebuilt needlessly.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
