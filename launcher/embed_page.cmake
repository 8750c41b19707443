# Builds the one HTML document of the control page (style and script inline) and writes it
# into a C++ source as bytes. Run as: cmake -DPAGE_DIR=... -DOUTPUT=... -P embed_page.cmake
file(READ "${PAGE_DIR}/launcher.html" html)
file(READ "${PAGE_DIR}/launcher.css" css)
file(READ "${PAGE_DIR}/launcher.js" js)
string(FIND "${css}" "</style" css_close)
string(FIND "${js}" "</script" js_close)
if(NOT css_close EQUAL -1 OR NOT js_close EQUAL -1)
  message(FATAL_ERROR "the page's style or script would end its own element")
endif()
string(STRIP "${css}" css)
string(STRIP "${js}" js)
string(REPLACE "@LAUNCHER_CSS@" "${css}" html "${html}")
string(REPLACE "@LAUNCHER_JS@" "${js}" html "${html}")
file(WRITE "${OUTPUT}.html" "${html}")
file(READ "${OUTPUT}.html" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Made by launcher/embed_page.cmake from launcher/page/; edit those files instead.
#include <string_view>

#include \"launcher/page.hpp\"

namespace marovale::launcher {
namespace {
const unsigned char kPage[${size}] = {
${bytes}
};
}  // namespace

std::string_view launcher_page() { return {reinterpret_cast<const char*>(kPage), sizeof kPage}; }

}  // namespace marovale::launcher
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
