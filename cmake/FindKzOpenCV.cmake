# OpenCV core and imgproc as Debian's -dev packages ship them (no CMake package configuration), for
# differential tests and benchmarks only. Defines the target KzOpenCV::opencv.
find_path(KzOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(KzOpenCV_CORE_LIBRARY opencv_core)
find_library(KzOpenCV_IMGPROC_LIBRARY opencv_imgproc)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(KzOpenCV
  REQUIRED_VARS KzOpenCV_INCLUDE_DIR KzOpenCV_CORE_LIBRARY KzOpenCV_IMGPROC_LIBRARY)
if(KzOpenCV_FOUND AND NOT TARGET KzOpenCV::opencv)
  add_library(KzOpenCV::opencv INTERFACE IMPORTED)
  set_target_properties(KzOpenCV::opencv PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KzOpenCV_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${KzOpenCV_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${KzOpenCV_IMGPROC_LIBRARY};${KzOpenCV_CORE_LIBRARY}")
endif()
