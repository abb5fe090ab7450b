# Every third-party library comes from Debian's packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system filesystem regex date_time)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(UTHASH_INCLUDE_DIR uthash.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/aes.h REQUIRED)

add_library(kv_thirdparty INTERFACE)
target_include_directories(kv_thirdparty SYSTEM INTERFACE
  ${RAPIDJSON_INCLUDE_DIR} ${UTHASH_INCLUDE_DIR} ${MBEDTLS_INCLUDE_DIR})
target_compile_definitions(kv_thirdparty INTERFACE
  BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL RAPIDJSON_HAS_STDSTRING=1)
target_link_libraries(kv_thirdparty INTERFACE
  Boost::system Boost::filesystem Boost::regex Boost::date_time
  OpenSSL::SSL OpenSSL::Crypto
  protobuf::libprotobuf-lite
  spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json
  PkgConfig::MAXMINDDB PkgConfig::RE2 ${MBEDCRYPTO_LIBRARY}
  Threads::Threads)
