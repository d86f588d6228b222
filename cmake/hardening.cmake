# Optimised builds of the program are hardened the way Debian builds its packages: checked
# buffer functions, a stack protector, a position-independent executable and a relocation
# table made read-only before main runs. Debug builds go without (the checked functions
# need an optimised build, and the sanitizers bring their own checks).
# Included by the top CMakeLists.txt before any target is made.

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(kestro_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${kestro_optimised}:-U_FORTIFY_SOURCE>"
                    "$<${kestro_optimised}:-D_FORTIFY_SOURCE=2>"
                    "$<${kestro_optimised}:-fstack-protector-strong>")
add_link_options("$<${kestro_optimised}:LINKER:-z,relro,-z,now>")
