# Writes OUTPUT: a C++ unit holding the bytes of every file of FILES (a list of paths) under
# its file name, for the table declared in SoapWebFiles.h. Run with cmake -P.
set(entries "")
set(arrays "")
set(index 0)
list(SORT FILES)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from webadmin/ by SoapEmbedWebFiles.cmake: do not edit.\n"
  "#include \"server/remote/SoapWebFiles.h\"\n\nnamespace {\n${arrays}}  // namespace\n\n"
  "const std::vector<ShippedWebFile>& ShippedWebFiles() {\n"
  "    static const std::vector<ShippedWebFile> files = {\n${entries}    };\n"
  "    return files;\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
