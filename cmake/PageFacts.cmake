# Facts the host shares with the page, kept in the page's own files and read from there at
# configure time, so that the two sides cannot drift:
#   the brand red        --brand-red in www/styles.css
#   the sleep timer      SLEEP_CHOICES in www/js/SleepTimer.js
#   default addresses    DEFAULT_RADIO_API_BASE, DEFAULT_MUSIC_API_BASE in www/js/Config.js
# The C++ side gets them from the generated page_facts.h (and deployment.h for the addresses).
# host/tests/page_facts_test.cpp holds the sources to one copy each.

# Sets `out` to the first group of `regex` in the source file `rel`; the configure step fails when
# the file has no such line, and runs again whenever the file changes.
function(velmoran_page_fact out rel regex)
  set(_path ${CMAKE_SOURCE_DIR}/${rel})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
  file(READ ${_path} _text)
  if(NOT _text MATCHES "${regex}")
    message(FATAL_ERROR "${rel}: no line matches ${regex} (cmake/PageFacts.cmake reads it from there)")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

velmoran_page_fact(VELMORAN_BRAND_RED www/styles.css "--brand-red: (#[0-9a-fA-F]+);")
velmoran_page_fact(_velmoran_sleep_choices www/js/SleepTimer.js
  "const SLEEP_CHOICES = Object\\.freeze\\(\\[([^)]*)\\]\\);")
string(REPLACE "'" "\"" VELMORAN_SLEEP_CHOICES "${_velmoran_sleep_choices}")
velmoran_page_fact(VELMORAN_DEFAULT_RADIO_API_URL www/js/Config.js "const DEFAULT_RADIO_API_BASE = '([^']*)';")
velmoran_page_fact(VELMORAN_DEFAULT_MUSIC_API_URL www/js/Config.js "const DEFAULT_MUSIC_API_BASE = '([^']*)';")

configure_file(${CMAKE_SOURCE_DIR}/cmake/page_facts.h.in ${CMAKE_BINARY_DIR}/generated/page_facts.h @ONLY)
