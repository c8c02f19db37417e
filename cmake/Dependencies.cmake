find_package(PkgConfig REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Svg DBus Concurrent Multimedia Test
             WebEngineCore WebEngineWidgets WebChannel)
find_package(QCoro6 REQUIRED COMPONENTS Core Network DBus)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# Only Keccak-256 is taken from Crypto++: its static archive brings just those objects, kept
# out of the exported symbols, instead of loading the whole shared library (and resolving its
# thousands of symbols) at every start.
find_library(CRYPTOPP_ARCHIVE NAMES libcrypto++.a libcryptopp.a HINTS ${CRYPTOPP_LIBRARY_DIRS})
add_library(tavelin_cryptopp INTERFACE)
target_include_directories(tavelin_cryptopp INTERFACE ${CRYPTOPP_INCLUDE_DIRS})
if(CRYPTOPP_ARCHIVE)
  get_filename_component(CRYPTOPP_ARCHIVE_NAME ${CRYPTOPP_ARCHIVE} NAME)
  target_link_libraries(tavelin_cryptopp INTERFACE ${CRYPTOPP_ARCHIVE}
                        "-Wl,--exclude-libs,${CRYPTOPP_ARCHIVE_NAME}")
else()
  target_link_libraries(tavelin_cryptopp INTERFACE PkgConfig::CRYPTOPP)
endif()
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The Unicode emoji properties (Qt Core already loads the library).
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# One-to-one calls answer on webrtcbin.
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0
                  gstreamer-sdp-1.0 gstreamer-webrtc-1.0 gstreamer-video-1.0)
if(TAVELIN_BUILD_TESTS OR TAVELIN_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(TAVELIN_BUILD_TESTS)
  # Tests read drawn QR codes back with a decoder of their own.
  pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
endif()
if(TAVELIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
qcoro_enable_coroutines()
