# Turns a text file into a C++ function returning it as a string_view:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_text.cmake
# Bytes are written as a hex array, so no text can break the literal.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x..',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"#include \"mcp-bridge/offline_tools.h\"\n\nnamespace fm::bridge {\nnamespace {\n"
"constexpr char kText[${size} + 1] = {\n${bytes}'\\0'};\n}  // namespace\n\n"
"std::string_view ${FUNCTION}() { return {kText, ${size}}; }\n\n}  // namespace fm::bridge\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
