# The built-in content: every file of www/ that ships, brotli-compressed by tools/pack_content
# into one blob (embedded with .incbin) plus a generated, sorted index. The target
# velmoran_content holds both; host/core/content.cpp serves from it.
#
# Not shipped: www/tests/, dot files and dot folders, *.md, node files (node_modules/,
# package.json, package-lock.json).

set(VELMORAN_WWW_DIR ${CMAKE_SOURCE_DIR}/www)
set(VELMORAN_CONTENT_DIR ${CMAKE_BINARY_DIR}/generated/content)
file(MAKE_DIRECTORY ${VELMORAN_CONTENT_DIR})

# Re-globbed on every build, so added and removed files re-run the configure step.
file(GLOB_RECURSE _velmoran_www_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
  RELATIVE ${VELMORAN_WWW_DIR} ${VELMORAN_WWW_DIR}/*)
set(VELMORAN_CONTENT_FILES "")
set(_velmoran_content_deps "")
foreach(_rel IN LISTS _velmoran_www_files)
  if(_rel MATCHES "^tests/"
      OR _rel MATCHES "(^|/)\\."
      OR _rel MATCHES "\\.md$"
      OR _rel MATCHES "(^|/)node_modules/"
      OR _rel MATCHES "(^|/)package(-lock)?\\.json$")
    continue()
  endif()
  list(APPEND VELMORAN_CONTENT_FILES ${_rel})
  list(APPEND _velmoran_content_deps ${VELMORAN_WWW_DIR}/${_rel})
endforeach()
list(SORT VELMORAN_CONTENT_FILES)

# The list the packer reads; rewritten only when it changes.
list(JOIN VELMORAN_CONTENT_FILES "\n" _velmoran_content_list)
file(CONFIGURE OUTPUT ${VELMORAN_CONTENT_DIR}/files.txt CONTENT "${_velmoran_content_list}\n" @ONLY)

add_executable(pack_content tools/pack_content.cpp)
target_include_directories(pack_content PRIVATE ${CMAKE_SOURCE_DIR}/host/core)
target_compile_options(pack_content PRIVATE ${WARN_FLAGS})
target_link_libraries(pack_content PRIVATE PkgConfig::BROTLI Threads::Threads)

set(_velmoran_blob ${VELMORAN_CONTENT_DIR}/content.bin)
set(_velmoran_index ${VELMORAN_CONTENT_DIR}/content_index.cpp)
set(_velmoran_embed ${VELMORAN_CONTENT_DIR}/content_blob.S)
add_custom_command(
  OUTPUT ${_velmoran_blob} ${_velmoran_index} ${_velmoran_embed}
  COMMAND pack_content ${VELMORAN_WWW_DIR} ${VELMORAN_CONTENT_DIR}/files.txt
          ${_velmoran_blob} ${_velmoran_index} ${_velmoran_embed}
  DEPENDS pack_content ${VELMORAN_CONTENT_DIR}/files.txt ${_velmoran_content_deps}
  COMMENT "Packing the built-in content"
  VERBATIM)

add_library(velmoran_content STATIC ${_velmoran_index} ${_velmoran_embed})
# .incbin is invisible to dependency scanning: rebuild the object when the blob changes.
set_source_files_properties(${_velmoran_embed} PROPERTIES OBJECT_DEPENDS ${_velmoran_blob})
target_include_directories(velmoran_content PRIVATE ${CMAKE_SOURCE_DIR}/host/core)
set_target_properties(velmoran_content PROPERTIES POSITION_INDEPENDENT_CODE ON)
