# Precompiled headers: the outside headers (standard library, Boost.Asio, RapidJSON) that most
# units of the engine's libraries parse, parsed once per target instead of once per unit. They
# are about half of a unit's compile time. Only outside headers go in, never our own, so an edit
# of ours never rebuilds a header, and every unit still names what it uses in its own includes.
# Clang only (the sanitizer builds): clang reads a precompiled header lazily and a unit compiles in
# three quarters of its time; GCC maps the whole 126 MB file into every unit and gains nothing.
# Not for the tests: a test may include the stack core's headers, whose TCP_MSS must come before
# the system's <netinet/tcp.h> (which Asio includes), not after it.
option(KV_PCH "Precompile the outside headers most units include (clang)" ON)

set(KV_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <unordered_map> <utility> <vector>)
set(KV_PCH_ASIO <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>)

# kv_precompile(<target> <header>...): the target's units start from those headers, compiled once.
function(kv_precompile target)
  if(KV_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # Without the headers' times in it, the same header list gives the same file in every clone,
    # so the compiler cache can reuse the units built on it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()
