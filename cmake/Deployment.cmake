# The broadcaster's deployment settings. Placeholders on the reserved .example domain until the
# real values are known; override with -D on the cmake command line (tests and the demo do).
# The two service addresses default to the page's own defaults (www/js/Config.js), read by
# cmake/PageFacts.cmake.
include(${CMAKE_SOURCE_DIR}/cmake/PageFacts.cmake)
set(VELMORAN_APP_ID "com.velmoran.radio" CACHE STRING "Application identifier (names the per-user directory)")
set(VELMORAN_RADIO_API_URL "${VELMORAN_DEFAULT_RADIO_API_URL}" CACHE STRING "AzuraCast API base URL")
set(VELMORAN_MUSIC_API_URL "${VELMORAN_DEFAULT_MUSIC_API_URL}" CACHE STRING "Music server API base URL")
set(VELMORAN_SITE_URL "https://www.velmoran.example" CACHE STRING "Web site base URL (legal pages, fallback cover)")
set(VELMORAN_UPDATE_MANIFEST_URL "https://updates.velmoran.example/desktop/latest.json" CACHE STRING "Update manifest URL (https only)")
set(VELMORAN_UPDATE_PUBKEY "" CACHE STRING "minisign public key (base64 line) that update packages must be signed with")
set(VELMORAN_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Version this build reports to the update check")

configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.h.in ${CMAKE_BINARY_DIR}/generated/deployment.h @ONLY)
