# Writes OUTPUT, a C++ source that holds the files FILES (paths between "|") as
# byte arrays, for webAsset() in app/webui/assets.h. Run by the build with
# cmake -P, so the page's web files need no tool beyond CMake.
string(REPLACE "|" ";" FILES "${FILES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  # Sixteen bytes a line; a trailing zero so an empty file is still an array.
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", file${index}, sizeof file${index} - 1},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from app/webui/assets/ by app/webui/embed.cmake; edit those files.
#include \"app/webui/assets.h\"

#include <cstddef>

namespace {

${arrays}
struct Asset {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};
const Asset kAssets[] = {
${entries}};

}  // namespace

std::string_view webAsset(std::string_view name) {
    for (const Asset& asset : kAssets)
        if (name == asset.name) return {reinterpret_cast<const char*>(asset.bytes), asset.size};
    return {};
}
")
# Unchanged contents keep the old file, so nothing recompiles.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
