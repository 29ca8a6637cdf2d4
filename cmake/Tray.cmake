# The tray pictures, embedded in the executable: host/resources/tray-radio.png (the template
# picture, used for its alpha channel) and host/resources/tray-radio-symbolic.svg (the symbolic
# icon a panel recolours) become byte arrays of the generated header tray_icon_png.h (in the
# generated include directory). A missing picture is an empty array: the tray then uses a themed
# icon instead.
set(VELMORAN_TRAY_HEADER "${CMAKE_BINARY_DIR}/generated/tray_icon_png.h")

function(velmoran_embed_file file prefix out)
  get_filename_component(path "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../host/resources/${file}" ABSOLUTE)
  if(EXISTS "${path}")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  else()
    message(WARNING "tray picture ${path} missing: the tray uses a themed icon")
    set(bytes "0")
    set(size 0)
  endif()
  set(${out} "// From host/resources/${file}.
inline constexpr unsigned char k${prefix}[] = {
  ${bytes}
};
inline constexpr std::size_t k${prefix}Size = ${size};
" PARENT_SCOPE)
endfunction()

velmoran_embed_file(tray-radio.png Png _tray_png)
velmoran_embed_file(tray-radio-symbolic.svg Svg _tray_svg)
file(CONFIGURE OUTPUT "${VELMORAN_TRAY_HEADER}" CONTENT "// Generated; do not edit.
#pragma once
#include <cstddef>
namespace velmoran::tray_icon {
${_tray_png}
${_tray_svg}
inline constexpr bool kAvailable = kPngSize > 0;
}  // namespace velmoran::tray_icon
" @ONLY)
