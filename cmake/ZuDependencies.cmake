# Third-party libraries, all from Debian packages (scripts/setup.sh installs them). Debian ships
# OpenCV's CMake package only with the full libopencv-dev, so the modules the engine uses are
# found one by one and given imported targets of their own (zu::opencv_<module>).
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)

find_path(ZU_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
# cvconfig.h lives in the architecture's own include folder on Debian.
find_path(ZU_OPENCV_ARCH_INCLUDE_DIR opencv2/cvconfig.h
  PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}
  PATH_SUFFIXES opencv4 NO_DEFAULT_PATH)

function(zu_find_opencv_module name required)
  find_library(ZU_OPENCV_${name}_LIBRARY opencv_${name})
  if(ZU_OPENCV_${name}_LIBRARY)
    add_library(zu::opencv_${name} UNKNOWN IMPORTED GLOBAL)
    set(_inc ${ZU_OPENCV_INCLUDE_DIR})
    if(ZU_OPENCV_ARCH_INCLUDE_DIR)
      list(APPEND _inc ${ZU_OPENCV_ARCH_INCLUDE_DIR})
    endif()
    set_target_properties(zu::opencv_${name} PROPERTIES
      IMPORTED_LOCATION "${ZU_OPENCV_${name}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
  elseif(required)
    message(FATAL_ERROR "OpenCV module ${name} not found: run scripts/setup.sh")
  endif()
endfunction()

foreach(_m core imgproc video)
  zu_find_opencv_module(${_m} TRUE)
endforeach()
foreach(_m videoio imgcodecs)
  zu_find_opencv_module(${_m} FALSE)
endforeach()
# Object detection: only the comparisons with OpenCV's own cascade classifier use it.
zu_find_opencv_module(objdetect FALSE)
# OpenCV's published frontal-face LBP cascade (opencv-data): the source of the built-in face
# cascade's tables, and the cascade the comparisons load.
find_file(ZU_LBP_FRONTALFACE_XML lbpcascade_frontalface.xml
  PATHS /usr/share/opencv4/lbpcascades /usr/share/opencv/lbpcascades NO_DEFAULT_PATH)

find_path(ZU_RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
find_library(ZU_OPENBLAS_LIBRARY openblas REQUIRED)
find_path(ZU_CBLAS_INCLUDE_DIR cblas.h
  PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} PATH_SUFFIXES openblas-pthread REQUIRED)
add_library(zu::openblas UNKNOWN IMPORTED GLOBAL)
set_target_properties(zu::openblas PROPERTIES
  IMPORTED_LOCATION "${ZU_OPENBLAS_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZU_CBLAS_INCLUDE_DIR}")
