# Third-party libraries, all from Debian packages.
add_library(velkar_deps INTERFACE)
add_library(velkar_platform_deps INTERFACE)
add_library(velkar_window_deps INTERFACE)

if(VELKAR_WINDOWS)
  # Header-only libraries come from the host's packages through a folder that holds
  # links to just their include directories, never the host's whole /usr/include.
  set(VELKAR_WIN_INCLUDE ${CMAKE_BINARY_DIR}/win-include)
  file(MAKE_DIRECTORY ${VELKAR_WIN_INCLUDE})
  foreach(dir nlohmann fmt)
    if(NOT EXISTS ${VELKAR_WIN_INCLUDE}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${VELKAR_WIN_INCLUDE}/${dir} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(velkar_deps SYSTEM INTERFACE ${VELKAR_WIN_INCLUDE})
  target_compile_definitions(velkar_deps INTERFACE FMT_HEADER_ONLY UNICODE _UNICODE
                             WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # libgpg-error's logging needs Winsock: name it after the archives that use it.
  target_link_libraries(velkar_deps INTERFACE
    ${CMAKE_FIND_ROOT_PATH}/lib/libgcrypt.a ${CMAKE_FIND_ROOT_PATH}/lib/libgpg-error.a ws2_32)
  target_link_libraries(velkar_platform_deps INTERFACE
    winhttp iphlpapi ws2_32 crypt32 bcrypt psapi advapi32 shell32 user32 gdi32 dwmapi ole32)
  target_link_options(velkar_deps INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  # HTTP: responses read by http-parser; TLS from libssl, which the transport
  # loads with dlopen at the first https request, so only OpenSSL's headers are
  # needed here and nothing links it.
  find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
  find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
  find_path(OPENSSL_HEADERS_DIR openssl/ssl.h REQUIRED)
  add_library(velkar_http_parser INTERFACE)
  target_include_directories(velkar_http_parser SYSTEM INTERFACE ${HTTP_PARSER_INCLUDE_DIR} ${OPENSSL_HEADERS_DIR})
  target_link_libraries(velkar_http_parser INTERFACE ${HTTP_PARSER_LIBRARY} ${CMAKE_DL_LIBS})
  pkg_check_modules(MNL REQUIRED IMPORTED_TARGET libmnl)
  target_link_libraries(velkar_deps INTERFACE nlohmann_json::nlohmann_json fmt::fmt
                        PkgConfig::GCRYPT Threads::Threads)
  # The window: an Xlib window (its input method too); cairo image surfaces; text
  # shaped by HarfBuzz and drawn from FreeType faces (cairo-ft), Thai words found
  # by libthai, the font files picked by fontconfig.
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft)
  pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz freetype2)
  pkg_check_modules(LIBTHAI REQUIRED IMPORTED_TARGET libthai)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  target_link_libraries(velkar_platform_deps INTERFACE velkar_http_parser PkgConfig::MNL)
  target_link_libraries(velkar_window_deps INTERFACE PkgConfig::CAIRO PkgConfig::HARFBUZZ PkgConfig::LIBTHAI
                        PkgConfig::X11 PkgConfig::FONTCONFIG)
endif()
