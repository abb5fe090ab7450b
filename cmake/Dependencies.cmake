# Every third-party library comes from Debian's packages (scripts/install-deps.sh). Each layer
# links only the ones it uses (helper/CMakeLists.txt); kv_thirdparty carries the settings that
# must be the same in every translation unit of ours.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# The packet filter's own library: the UDP listeners' sender filters (platform/netfilter/).
pkg_check_modules(NFTABLES REQUIRED IMPORTED_TARGET libnftables)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(UTHASH_INCLUDE_DIR uthash.h REQUIRED)

add_library(kv_thirdparty INTERFACE)
target_compile_definitions(kv_thirdparty INTERFACE
  BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL RAPIDJSON_HAS_STDSTRING=1)

add_library(kv_rapidjson INTERFACE)
target_include_directories(kv_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})

add_library(kv_uthash INTERFACE)
target_include_directories(kv_uthash SYSTEM INTERFACE ${UTHASH_INCLUDE_DIR})
