# The tray picture, embedded in the executable: host/resources/tray-radio.png becomes the byte
# array of the generated header tray_icon_png.h (in the generated include directory). When the
# picture is missing the header says so and the tray uses a themed icon instead.
set(VELMORAN_TRAY_PNG "${CMAKE_CURRENT_LIST_DIR}/../host/resources/tray-radio.png")
get_filename_component(VELMORAN_TRAY_PNG "${VELMORAN_TRAY_PNG}" ABSOLUTE)
set(VELMORAN_TRAY_HEADER "${CMAKE_BINARY_DIR}/generated/tray_icon_png.h")

if(EXISTS "${VELMORAN_TRAY_PNG}")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORAN_TRAY_PNG}")
  file(READ "${VELMORAN_TRAY_PNG}" _tray_hex HEX)
  string(LENGTH "${_tray_hex}" _tray_hex_len)
  math(EXPR _tray_size "${_tray_hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _tray_bytes "${_tray_hex}")
  set(_tray_content "// Generated from host/resources/tray-radio.png; do not edit.
#pragma once
#include <cstddef>
namespace velmoran::tray_icon {
inline constexpr bool kAvailable = true;
inline constexpr unsigned char kPng[] = {
  ${_tray_bytes}
};
inline constexpr std::size_t kPngSize = ${_tray_size};
}  // namespace velmoran::tray_icon
")
else()
  message(WARNING "tray picture ${VELMORAN_TRAY_PNG} missing: the tray uses a themed icon")
  set(_tray_content "// Generated: the tray picture was missing at configure time.
#pragma once
#include <cstddef>
namespace velmoran::tray_icon {
inline constexpr bool kAvailable = false;
inline constexpr unsigned char kPng[] = {0};
inline constexpr std::size_t kPngSize = 0;
}  // namespace velmoran::tray_icon
")
endif()
file(CONFIGURE OUTPUT "${VELMORAN_TRAY_HEADER}" CONTENT "${_tray_content}" @ONLY)
