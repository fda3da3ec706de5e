# Unicorn (Debian libunicorn-dev) for the execution harness; nasm is found on PATH at run time.
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h)
find_library(UNICORN_LIBRARY unicorn)
if(UNICORN_INCLUDE_DIR AND UNICORN_LIBRARY)
  set(I16C_HAVE_UNICORN ON)
else()
  set(I16C_HAVE_UNICORN OFF)
  message(WARNING "libunicorn-dev not found: the execution harness, i16c-run and the execution "
                  "tests are not built. Install with: apt-get install nasm libunicorn-dev")
endif()
