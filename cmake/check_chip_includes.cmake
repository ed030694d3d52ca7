# Run as `cmake -DCHIPS=<folder> -P check_chip_includes.cmake`: every chip (a .h and its
# .cpp in <folder>) includes only its own header and headers of the C++ standard library,
# so that a chip stays a part that can be taken out and tested alone. Fails naming each
# include that breaks the rule.
if(NOT DEFINED CHIPS OR NOT IS_DIRECTORY "${CHIPS}")
  message(FATAL_ERROR "check_chip_includes: give -DCHIPS=<the chips' folder>")
endif()

set(standard
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
  cwctype deque exception execution expected filesystem format forward_list fstream functional
  future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale
  map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
  ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
  stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
  version)

file(GLOB sources LIST_DIRECTORIES false "${CHIPS}/*.h" "${CHIPS}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "check_chip_includes: no chip in ${CHIPS}")
endif()
get_filename_component(folder "${CHIPS}" NAME)
set(faults "")
foreach(source IN LISTS sources)
  get_filename_component(chip "${source}" NAME_WE)
  get_filename_component(name "${source}" NAME)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      list(FIND standard "${CMAKE_MATCH_1}" at)
      if(at LESS 0)
        string(APPEND faults "  ${name}: <${CMAKE_MATCH_1}> is not a standard library header\n")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      if(NOT CMAKE_MATCH_1 STREQUAL "platform/${folder}/${chip}.h")
        string(APPEND faults "  ${name}: \"${CMAKE_MATCH_1}\" is not the chip's own header "
                             "(platform/${folder}/${chip}.h)\n")
      endif()
    else()
      string(APPEND faults "  ${name}: an include the check cannot read: ${line}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "a chip includes only its own header and the standard library:\n"
                      "${faults}")
endif()
message(STATUS "chips: every include is the chip's own header or the standard library")
