# Every library the project uses comes from Debian packages installed by scripts/setup.sh.
find_package(Threads REQUIRED)
find_package(glog 0.6 CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system)
find_package(RapidJSON CONFIG REQUIRED)
find_package(tinyxml2 CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
find_library(B64_LIB b64 REQUIRED)
find_path(B64_INCLUDE b64/encode.h REQUIRED)

add_library(corvane_rapidjson INTERFACE)
target_include_directories(corvane_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
if(CORVANE_SANITIZE STREQUAL "fuzz")
  # RapidJSON 1.1.0 adds offsets to its stacks' null pointer before their first allocation
  # (harmless, but clang's pointer-overflow check stops every run on it).
  target_compile_options(corvane_rapidjson INTERFACE -fno-sanitize=pointer-overflow)
endif()
add_library(corvane_b64 INTERFACE)
target_include_directories(corvane_b64 SYSTEM INTERFACE ${B64_INCLUDE})
target_link_libraries(corvane_b64 INTERFACE ${B64_LIB})

if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVANE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Audio: FFTW in single precision behind the analysis FFT wrapper; libFLAC and libvorbisfile for
# the FLAC and Ogg Vorbis decoders.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)

# Peers that tests and benchmarks compare against; never linked into the product libraries.
if(CORVANE_BUILD_TESTS OR CORVANE_BUILD_BENCHMARKS)
  pkg_check_modules(MPG123 IMPORTED_TARGET libmpg123)
  pkg_check_modules(KISSFFT IMPORTED_TARGET kissfft-float)
  pkg_check_modules(RUBBERBAND IMPORTED_TARGET rubberband)
  pkg_check_modules(SAMPLERATE IMPORTED_TARGET samplerate)
  pkg_check_modules(SOXR IMPORTED_TARGET soxr)
endif()

# Networking: HTTP transfers over libcurl (OpenSSL build) and the usage-analytics store in SQLite.
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
# The data server's sockets: standalone asio (headers only).
find_path(ASIO_INCLUDE asio.hpp REQUIRED)
add_library(corvane_asio INTERFACE)
target_include_directories(corvane_asio SYSTEM INTERFACE ${ASIO_INCLUDE})
target_compile_definitions(corvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(corvane_asio INTERFACE Threads::Threads)

# Qt: the program's resources (Qt's resource compiler and reader).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
