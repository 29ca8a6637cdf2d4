# velmoran-radio-update-e2e: the program as built here, except that its update task trusts the
# test key in e2e/fixtures/update/ and asks a fixed loopback manifest. e2e/update.test.js runs a
# copy of it through a whole self-update. Never installed or packaged.
#
# Cheap on purpose: it links the objects and libraries of velmoran-radio and compiles only two
# translation units again, host/app/main.cpp and host/shell/updater.cpp. updater.cpp reads the
# manifest URL and the public key from "deployment.h"; this target puts a folder with a
# deployment.h of its own (the same settings, those two replaced) first on its include path, so
# that one object takes the test values. The linker then takes start_update_task from that object
# and leaves the library's updater object out.
#
# Include after the velmoran-radio target is defined.

option(VELMORAN_BUILD_UPDATE_E2E "Build velmoran-radio-update-e2e for the end-to-end self-update run"
  ${VELMORAN_BUILD_TESTS})

set(VELMORAN_UPDATE_E2E_MANIFEST_URL "https://127.0.0.1:47813/desktop/latest.json" CACHE STRING
  "Update manifest URL of velmoran-radio-update-e2e (a loopback server of the test)")

function(velmoran_add_update_e2e)
  set(key_file ${CMAKE_SOURCE_DIR}/e2e/fixtures/update/minisign.pub)
  file(STRINGS ${key_file} key_lines REGEX "^RW")
  list(LENGTH key_lines key_count)
  if(NOT key_count EQUAL 1)
    message(FATAL_ERROR "${key_file}: expected one key line")
  endif()

  # Function scope: these shadow the cache settings for this one header only.
  set(VELMORAN_UPDATE_PUBKEY ${key_lines})
  set(VELMORAN_UPDATE_MANIFEST_URL ${VELMORAN_UPDATE_E2E_MANIFEST_URL})
  set(header_dir ${CMAKE_BINARY_DIR}/generated/update-e2e)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.h.in ${header_dir}/deployment.h @ONLY)

  add_executable(velmoran-radio-update-e2e host/app/main.cpp host/shell/updater.cpp)
  target_include_directories(velmoran-radio-update-e2e BEFORE PRIVATE ${header_dir})
  target_compile_options(velmoran-radio-update-e2e PRIVATE ${WARN_FLAGS})
  target_link_libraries(velmoran-radio-update-e2e PRIVATE velmoran_shell)
endfunction()

if(VELMORAN_BUILD_UPDATE_E2E)
  velmoran_add_update_e2e()
endif()
