# Compile options shared by every target of the project, carried by the interface target
# zu_options.
add_library(zu_options INTERFACE)
target_compile_options(zu_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  -fvisibility=hidden -fvisibility-inlines-hidden
  # __FILE__ names sources relative to the project root, as exception texts expect.
  "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
target_compile_definitions(zu_options INTERFACE
  $<$<BOOL:${ZU_CRASH_HANDLER}>:ZU_WITH_CRASH_HANDLER=1>
  $<$<BOOL:${ZU_PLAIN_THREADS}>:ZU_PLAIN_THREADS=1>)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  # -Wno-psabi: the note that GCC 7.1 changed how some arguments are passed concerns mixing
  # objects built by compilers older than that; everything here is built by one compiler.
  target_compile_options(zu_options INTERFACE -march=armv7-a -mfpu=neon -mfloat-abi=hard
                         -Wno-psabi)
endif()

if(ZU_SANITIZE)
  set(_zu_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(zu_options INTERFACE ${_zu_san})
  target_link_options(zu_options INTERFACE ${_zu_san})
  target_compile_definitions(zu_options INTERFACE ZU_SANITIZER_BUILD=1)
endif()
if(ZU_TSAN)
  target_compile_options(zu_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zu_options INTERFACE -fsanitize=thread)
  target_compile_definitions(zu_options INTERFACE ZU_SANITIZER_BUILD=1)
endif()
