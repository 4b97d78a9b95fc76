# Writes OUTPUT: a C++ source that holds the bytes of the .ico INPUT as icon resource ICON_ID.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT} at build time.\n#include \"ui/resources/templates.h\"\n\n"
  "namespace kalvex::ui {\nnamespace {\nconst unsigned char kIcon[] = {${bytes}};\n}\n\n"
  "const unsigned char* findIconResource(int id, std::size_t* size) {\n"
  "  if (id != ${ICON_ID}) return nullptr;\n  *size = sizeof kIcon;\n  return kIcon;\n}\n\n}  // namespace kalvex::ui\n")
